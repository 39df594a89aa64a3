#pragma once
#include <cstdint>
#include <expected>
#include <span>

#include "platform/picture/image.hpp"

namespace platform::picture {

// Why a picture was not decoded: its bytes are not a picture of the expected kind (or are
// damaged), or its size passes the caller's limits.
enum class Failure : std::uint8_t { Unreadable, TooLarge };

// The largest picture a caller accepts, checked on the size in the file's header before any
// pixel is decoded.
struct Limits {
    std::uint32_t max_side = 20000;
    std::uint64_t max_pixels = 100'000'000;
};

struct Decoded {
    Rgba image;                   // as stored, not yet turned upright
    std::uint16_t orientation = 1;  // the EXIF orientation tag, 1 when there is none
};

// Decoders of whole files held in memory, to 8-bit straight RGBA: a 16-bit PNG channel is
// scaled to 8 bits with rounding, palettes and grey expand, a picture without alpha is opaque;
// a CMYK JPEG is converted by the inverted-CMYK rule of Adobe's files. The EXIF orientation is
// read from a JPEG's APP1 segment or a PNG's eXIf chunk. The libraries' error exits stay inside
// them: damaged input of any kind gives Failure::Unreadable. Safe on any thread; they allocate
// the picture.
std::expected<Decoded, Failure> decode_png(std::span<const std::uint8_t> bytes, Limits limits = {});
std::expected<Decoded, Failure> decode_jpeg(std::span<const std::uint8_t> bytes, Limits limits = {});

// The orientation tag (1 to 8; 1 for none or an unreadable block) of an EXIF block that starts
// with the TIFF header ("II" or "MM").
std::uint16_t exif_orientation(std::span<const std::uint8_t> tiff);

}  // namespace platform::picture
