#include <cstring>
#include <png.h>

#include "platform/picture/decode.hpp"

namespace platform::picture {
namespace {

std::uint32_t be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// The eXIf chunk's bytes, found by walking the chunk list (libpng's simplified reader, which
// keeps the error exits to itself, does not hand it out). Empty when there is none.
std::span<const std::uint8_t> exif_chunk(std::span<const std::uint8_t> bytes) {
    std::size_t at = 8;
    while (bytes.size() >= at + 12) {
        const std::uint32_t length = be32(bytes.data() + at);
        if (length > bytes.size() - at - 12) break;
        const std::uint8_t* type = bytes.data() + at + 4;
        if (std::memcmp(type, "eXIf", 4) == 0) return bytes.subspan(at + 8, length);
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) break;
        at += 12 + static_cast<std::size_t>(length);
    }
    return {};
}

struct Image {
    png_image image;
    Image() {
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
    }
    ~Image() { png_image_free(&image); }
};

}  // namespace

std::expected<Decoded, Failure> decode_png(std::span<const std::uint8_t> bytes, Limits limits) {
    Image png;
    if (!png_image_begin_read_from_memory(&png.image, bytes.data(), bytes.size()))
        return std::unexpected(Failure::Unreadable);
    const std::uint32_t w = png.image.width, h = png.image.height;
    if (w == 0 || h == 0) return std::unexpected(Failure::Unreadable);
    if (w > limits.max_side || h > limits.max_side || std::uint64_t{w} * h > limits.max_pixels)
        return std::unexpected(Failure::TooLarge);
    // 16-bit files are taken as sRGB like 8-bit ones, so their channels are only scaled down
    // (with rounding), never re-encoded as if they were linear light.
    png.image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    png.image.format = PNG_FORMAT_RGBA;
    Decoded out;
    out.image.width = w;
    out.image.height = h;
    out.image.pixels.resize(PNG_IMAGE_SIZE(png.image));
    if (!png_image_finish_read(&png.image, nullptr, out.image.pixels.data(), 0, nullptr))
        return std::unexpected(Failure::Unreadable);
    if (const auto exif = exif_chunk(bytes); !exif.empty()) out.orientation = exif_orientation(exif);
    return out;
}

}  // namespace platform::picture
