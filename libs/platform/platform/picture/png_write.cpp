/*
 * Encodes raw pixels as a PNG in memory through libpng's simplified API, calling the writer twice:
 * once for the size, once for the bytes.
 */
#include "platform/picture/png_write.hpp"

#include <cstring>
#include <png.h>

namespace platform::picture {

std::vector<std::uint8_t> encode_png(std::uint32_t width, std::uint32_t height, int channels,
                                     std::span<const std::uint8_t> pixels) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    // A 3 × 2 RGB picture must bring exactly 18 bytes, since libpng reads that many without
    // knowing the span's length.
    if (pixels.size() != PNG_IMAGE_SIZE(image)) return {};
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) return {};
    std::vector<std::uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr)) return {};
    out.resize(size);
    return out;
}

}  // namespace platform::picture
