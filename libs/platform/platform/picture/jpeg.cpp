#include <limits>
#include <cstring>
#include <turbojpeg.h>

#include "platform/picture/decode.hpp"

namespace platform::picture {
namespace {

// The EXIF block of a JPEG: the first APP1 segment that starts with "Exif\0\0", without that
// mark. Walks the markers up to the start of the picture data. Empty when there is none.
std::span<const std::uint8_t> exif_segment(std::span<const std::uint8_t> bytes) {
    std::size_t at = 2;  // after SOI
    while (bytes.size() >= at + 4 && bytes[at] == 0xFF) {
        const std::uint8_t marker = bytes[at + 1];
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) break;  // picture data, or the end
        const std::size_t length = std::size_t{bytes[at + 2]} << 8 | bytes[at + 3];
        if (length < 2 || length > bytes.size() - at - 2) break;
        const auto body = bytes.subspan(at + 4, length - 2);
        if (marker == 0xE1 && body.size() >= 6 && std::memcmp(body.data(), "Exif\0\0", 6) == 0) return body.subspan(6);
        at += 2 + length;
    }
    return {};
}

struct Handle {
    tjhandle h = tjInitDecompress();
    ~Handle() {
        if (h) tjDestroy(h);
    }
};

// Adobe's CMYK JPEGs store the inks inverted, so a colour channel is ink × black / 255.
std::uint8_t from_inverted(std::uint8_t ink, std::uint8_t black) {
    return static_cast<std::uint8_t>((unsigned{ink} * black + 127) / 255);
}

}  // namespace

std::expected<Decoded, Failure> decode_jpeg(std::span<const std::uint8_t> bytes, Limits limits) {
    Handle tj;
    if (!tj.h || bytes.size() > std::numeric_limits<unsigned long>::max()) return std::unexpected(Failure::Unreadable);
    int w = 0, h = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(tj.h, bytes.data(), static_cast<unsigned long>(bytes.size()), &w, &h, &subsampling,
                            &colourspace) != 0 ||
        w <= 0 || h <= 0)
        return std::unexpected(Failure::Unreadable);
    const auto uw = static_cast<std::uint32_t>(w), uh = static_cast<std::uint32_t>(h);
    if (uw > limits.max_side || uh > limits.max_side || std::uint64_t{uw} * uh > limits.max_pixels)
        return std::unexpected(Failure::TooLarge);

    const bool cmyk = colourspace == TJCS_CMYK || colourspace == TJCS_YCCK;
    Decoded out;
    out.image.width = uw;
    out.image.height = uh;
    out.image.pixels.resize(std::size_t{uw} * uh * 4);
    // Warnings (a picture cut short, extra bytes) still give the pixels that were there; only
    // a fatal error refuses the file.
    if (tjDecompress2(tj.h, bytes.data(), static_cast<unsigned long>(bytes.size()), out.image.pixels.data(), w, 0, h,
                      cmyk ? TJPF_CMYK : TJPF_RGBA, TJFLAG_ACCURATEDCT) != 0 &&
        tjGetErrorCode(tj.h) == TJERR_FATAL)
        return std::unexpected(Failure::Unreadable);
    if (cmyk)
        for (std::size_t i = 0; i < out.image.pixels.size(); i += 4) {
            std::uint8_t* p = out.image.pixels.data() + i;
            const std::uint8_t k = p[3];
            p[0] = from_inverted(p[0], k);
            p[1] = from_inverted(p[1], k);
            p[2] = from_inverted(p[2], k);
            p[3] = 255;
        }
    if (const auto exif = exif_segment(bytes); !exif.empty()) out.orientation = exif_orientation(exif);
    return out;
}

}  // namespace platform::picture
