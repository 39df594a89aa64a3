#include "pictures.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "png.hpp"

namespace korvane_tools::pictures {
namespace {

struct Rgb {
    double r, g, b;
};

Rgb mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

std::uint8_t byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Share of a pixel on the near side of an edge at signed distance d (negative inside): a one-pixel
// ramp, enough to keep the shapes' edges smooth.
double cover(double d) { return std::clamp(0.5 - d, 0.0, 1.0); }

constexpr int ICON = 256;

// Signed distance to a rounded square filling the icon with a small margin.
double rounded_square(double x, double y) {
    constexpr double half = 120, radius = 44, centre = ICON / 2.0;
    const double qx = std::abs(x - centre) - (half - radius);
    const double qy = std::abs(y - centre) - (half - radius);
    const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
    return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

}  // namespace

std::string icon_png() {
    const Rgb wood_top{176, 112, 58}, wood_bottom{118, 66, 30}, hole{26, 18, 14}, rosette{232, 204, 150},
        string{240, 238, 228};
    std::vector<std::uint8_t> px;
    px.reserve(ICON * ICON * 4);
    for (int y = 0; y < ICON; ++y) {
        for (int x = 0; x < ICON; ++x) {
            const double cx = x + 0.5, cy = y + 0.5;
            Rgb c = mix(wood_top, wood_bottom, cy / ICON);
            const double r = std::hypot(cx - 128, cy - 128);
            c = mix(c, rosette, cover(std::abs(r - 72) - 5));
            c = mix(c, hole, cover(r - 60));
            // Six strings across the hole, the bass ones thicker.
            for (int s = 0; s < 6; ++s) {
                const double sx = 98 + 12 * s, width = 3.2 - 0.35 * s;
                c = mix(c, string, cover(std::abs(cx - sx) - width / 2) * cover(std::abs(cy - 128) - 104));
            }
            const double alpha = cover(rounded_square(cx, cy)) * 255;
            px.insert(px.end(), {byte(c.r), byte(c.g), byte(c.b), byte(alpha)});
        }
    }
    return png_file(ICON, ICON, true, px);
}

std::string banner_png() {
    constexpr int W = 2079, H = 756;
    const Rgb sky_top{18, 22, 46}, sky_bottom{196, 104, 62}, sun{250, 214, 150}, string{236, 226, 204};
    std::vector<std::uint8_t> px;
    px.reserve(static_cast<std::size_t>(W) * H * 3);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const double cx = x + 0.5, cy = y + 0.5;
            Rgb c = mix(sky_top, sky_bottom, std::pow(cy / H, 1.4));
            const double r = std::hypot(cx - 1560, cy - 470);
            c = mix(c, sun, cover(r - 150) * 0.9);
            c = mix(c, sun, std::exp(-std::max(r - 150, 0.0) / 90) * 0.25);
            // Six strings running across, fanning out slightly toward the right as on a headstock.
            for (int s = 0; s < 6; ++s) {
                const double sy = 300 + 34 * s + (s - 2.5) * 18 * cx / W, width = 1.4 + 0.5 * (5 - s);
                c = mix(c, string, cover(std::abs(cy - sy) - width / 2) * 0.85);
            }
            px.insert(px.end(), {byte(c.r), byte(c.g), byte(c.b)});
        }
    }
    return png_file(W, H, false, px);
}

}  // namespace korvane_tools::pictures
