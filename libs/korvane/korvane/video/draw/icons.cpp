/*
 * Finds the table row with exactly the asked name and size, then the embedded file that row names,
 * and decodes its PNG anew on every call. An unknown pair, an absent file and a failed decode all
 * leave the loops and meet at the one fatal call.
 */
#include "korvane/video/draw/icons.hpp"

#include <span>

#include "korvane/embedded/video.hpp"
#include "korvane_base/fatal.hpp"
#include "platform/picture/decode.hpp"

namespace korvane::video::draw {
namespace {

struct BuiltIn {
    std::string_view name;
    std::uint32_t size;
    std::string_view file;  // as embedded from data/video
};

constexpr BuiltIn TABLE[] = {
    {"tessaly", 150, "tessaly-150.png"},
    {"tessaly", 130, "tessaly-130.png"},
};

}  // namespace

platform::picture::Rgba icon(std::string_view name, std::uint32_t size) {
    for (const auto& row : TABLE) {
        if (row.name != name || row.size != size) continue;
        for (const auto& f : korvane::embedded::video::files()) {
            if (f.name != row.file) continue;
            auto decoded = platform::picture::decode_png(
                std::span(reinterpret_cast<const std::uint8_t*>(f.bytes.data()), f.bytes.size()));
            // Callers place the icon by the size they asked for, so a picture of another size
            // counts as a failure.
            if (!decoded || decoded->image.width != size || decoded->image.height != size) break;
            return std::move(decoded->image);
        }
        break;
    }
    korvane_base::fatal("a built-in icon is missing or does not decode");
}

}  // namespace korvane::video::draw
