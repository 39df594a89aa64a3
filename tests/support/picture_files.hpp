#pragma once
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace korvane_test {

// Picture files made in tests: a PNG with a chunk put in before its pixel data or with its
// header's size changed, a JPEG from pixels with an EXIF block or a changed size.
using Bytes = std::vector<std::uint8_t>;

// The TIFF block of an EXIF segment holding only the orientation tag, little- or big-endian.
Bytes exif_tiff(std::uint16_t orientation, bool big_endian = false);

// A PNG chunk (length, type, data, CRC).
Bytes png_chunk(std::string_view type, std::span<const std::uint8_t> data);
// The PNG with `chunk` placed straight after its header chunk.
Bytes png_with_chunk(const Bytes& png, const Bytes& chunk);
// The PNG with its header claiming another size (the pixel data left as it is).
Bytes png_resized(const Bytes& png, std::uint32_t width, std::uint32_t height);

// A baseline JPEG of RGB pixels at quality 95.
Bytes jpeg_of(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgb);
// The JPEG with an APP1 EXIF segment (holding `tiff`) straight after its start marker.
Bytes jpeg_with_exif(const Bytes& jpeg, const Bytes& tiff);
// The JPEG with its frame header claiming another size.
Bytes jpeg_resized(const Bytes& jpeg, std::uint16_t width, std::uint16_t height);

}  // namespace korvane_test
