#include "png.hpp"

#include <zlib.h>

#include "korvane_base/fatal.hpp"

namespace korvane_tools::pictures {
namespace {

void put_u32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

void chunk(std::string& out, const char type[4], const std::string& data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.append(type, 4);
    out += data;
    const auto* bytes = reinterpret_cast<const Bytef*>(out.data() + start);
    put_u32(out, static_cast<std::uint32_t>(crc32(0, bytes, static_cast<uInt>(out.size() - start))));
}

}  // namespace

std::string png_file(std::uint32_t width, std::uint32_t height, bool alpha, const std::vector<std::uint8_t>& pixels) {
    const std::size_t channels = alpha ? 4 : 3;
    const std::size_t row = width * channels;
    if (pixels.size() != row * height) korvane_base::fatal("png_file: pixel count does not match the size");

    // Every row with the "Sub" filter: each byte minus the same channel of the pixel to its left,
    // which turns the pictures' smooth gradients into runs the compressor packs well.
    std::vector<std::uint8_t> filtered;
    filtered.reserve((row + 1) * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        filtered.push_back(1);
        const std::uint8_t* r = pixels.data() + y * row;
        for (std::size_t x = 0; x < row; ++x) {
            filtered.push_back(static_cast<std::uint8_t>(r[x] - (x >= channels ? r[x - channels] : 0)));
        }
    }
    uLongf packed_size = compressBound(static_cast<uLong>(filtered.size()));
    std::string packed(packed_size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, filtered.data(),
                  static_cast<uLong>(filtered.size()), 9) != Z_OK) {
        korvane_base::fatal("png_file: compression failed");
    }
    packed.resize(packed_size);

    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put_u32(header, width);
    put_u32(header, height);
    header += '\x08';                      // bits per channel
    header += alpha ? '\x06' : '\x02';     // RGBA or RGB
    header.append(3, '\0');                // deflate, adaptive filters, no interlace
    chunk(out, "IHDR", header);
    chunk(out, "IDAT", packed);
    chunk(out, "IEND", "");
    return out;
}

}  // namespace korvane_tools::pictures
