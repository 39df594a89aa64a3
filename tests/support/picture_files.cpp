/*
 * Makes and alters small PNG and JPEG files for tests. Only jpeg_of encodes pixels, through
 * TurboJPEG; the other functions assemble or patch bytes at the places the formats fix. The PNG
 * editors expect a file that starts with the 8-byte signature and the 25-byte header chunk, which
 * is where their offset 33 comes from.
 */
#include "support/picture_files.hpp"

#include <array>
#include <turbojpeg.h>

namespace korvane_test {
namespace {

void be32(Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

// The CRC that PNG uses, worked out bit by bit without a table. Subtracting the low bit from zero
// gives a mask of all ones or all zeros, so the polynomial is applied only when that bit is set.
std::uint32_t crc32(std::span<const std::uint8_t> data) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (const std::uint8_t byte : data) {
        c ^= byte;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

}  // namespace

Bytes exif_tiff(std::uint16_t orientation, bool big_endian) {
    auto put16 = [&](Bytes& b, std::uint16_t v) {
        if (big_endian) {
            b.push_back(static_cast<std::uint8_t>(v >> 8));
            b.push_back(static_cast<std::uint8_t>(v));
        } else {
            b.push_back(static_cast<std::uint8_t>(v));
            b.push_back(static_cast<std::uint8_t>(v >> 8));
        }
    };
    auto put32 = [&](Bytes& b, std::uint32_t v) {
        if (big_endian) {
            put16(b, static_cast<std::uint16_t>(v >> 16));
            put16(b, static_cast<std::uint16_t>(v));
        } else {
            put16(b, static_cast<std::uint16_t>(v));
            put16(b, static_cast<std::uint16_t>(v >> 16));
        }
    };
    Bytes t = big_endian ? Bytes{'M', 'M'} : Bytes{'I', 'I'};
    put16(t, 42);
    put32(t, 8);    // IFD0 right after the header
    put16(t, 1);    // one entry
    put16(t, 274);  // orientation
    put16(t, 3);    // SHORT
    put32(t, 1);
    put16(t, orientation);
    // The value field is four bytes wide; a SHORT fills the first two in either byte order and the
    // rest is padding.
    put16(t, 0);
    put32(t, 0);  // no next IFD
    return t;
}

Bytes png_chunk(std::string_view type, std::span<const std::uint8_t> data) {
    Bytes c;
    be32(c, static_cast<std::uint32_t>(data.size()));
    c.insert(c.end(), type.begin(), type.end());
    c.insert(c.end(), data.begin(), data.end());
    // The CRC covers the type and the data but not the four length bytes.
    be32(c, crc32(std::span(c).subspan(4)));
    return c;
}

Bytes png_with_chunk(const Bytes& png, const Bytes& chunk) {
    Bytes out(png.begin(), png.begin() + 33);  // signature and header chunk
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), png.begin() + 33, png.end());
    return out;
}

Bytes png_resized(const Bytes& png, std::uint32_t width, std::uint32_t height) {
    // The 13 data bytes of the header chunk: the first eight, width and height, are replaced,
    // while bit depth, colour type and the rest stay. Going through png_chunk gives the new header
    // a matching CRC.
    Bytes data(png.begin() + 16, png.begin() + 29);
    Bytes size;
    be32(size, width);
    be32(size, height);
    std::copy(size.begin(), size.end(), data.begin());
    const Bytes header = png_chunk("IHDR", data);
    Bytes out(png.begin(), png.begin() + 8);
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), png.begin() + 33, png.end());
    return out;
}

// rgb must hold width * height * 3 bytes, with no padding between rows (the pitch of 0). The
// library allocates the output, so it is copied out and released with tjFree. A failed compression
// gives empty bytes.
Bytes jpeg_of(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgb) {
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    Bytes bytes;
    if (tjCompress2(tj, rgb.data(), static_cast<int>(width), 0, static_cast<int>(height), TJPF_RGB, &out, &size,
                    TJSAMP_444, 95, 0) == 0)
        bytes.assign(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return bytes;
}

Bytes jpeg_with_exif(const Bytes& jpeg, const Bytes& tiff) {
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    // The segment length counts its own two bytes and the six of the Exif name, but not the
    // marker: a 26-byte TIFF block gives 34. It is a 16-bit field, so the block can have at most
    // 65527 bytes.
    const std::size_t length = tiff.size() + 8;
    out.insert(out.end(), {0xFF, 0xE1, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
    out.insert(out.end(), {'E', 'x', 'i', 'f', 0, 0});
    out.insert(out.end(), tiff.begin(), tiff.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

Bytes jpeg_resized(const Bytes& jpeg, std::uint16_t width, std::uint16_t height) {
    Bytes out = jpeg;
    // Looks past the start marker for the first baseline (C0) or progressive (C2) frame header.
    // Marker, length and precision take five bytes, then come height and width, in that order.
    // Without such a header the copy is returned unchanged.
    for (std::size_t i = 2; i + 9 < out.size(); ++i)
        if (out[i] == 0xFF && (out[i + 1] == 0xC0 || out[i + 1] == 0xC2)) {
            out[i + 5] = static_cast<std::uint8_t>(height >> 8);
            out[i + 6] = static_cast<std::uint8_t>(height);
            out[i + 7] = static_cast<std::uint8_t>(width >> 8);
            out[i + 8] = static_cast<std::uint8_t>(width);
            break;
        }
    return out;
}

}  // namespace korvane_test
