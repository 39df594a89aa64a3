#include "tessaly.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "png.hpp"

namespace korvane_tools::video_pictures {
namespace {

// Shapes are laid out on a unit square and measured in pixels at the icon's size, so the edges
// keep a one-pixel soft ramp at every size.
struct Canvas {
    double size;
    // Share of a pixel inside a shape whose signed distance (in unit-square units, negative
    // inside) is d.
    double inside(double d) const { return std::clamp(0.5 - d * size, 0.0, 1.0); }
};

double rounded_box(double x, double y, double cx, double cy, double half_w, double half_h, double radius) {
    const double qx = std::abs(x - cx) - (half_w - radius);
    const double qy = std::abs(y - cy) - (half_h - radius);
    return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - radius;
}

// A tilted ellipse, measured approximately (good enough for a soft one-pixel edge).
double note_head(double x, double y) {
    constexpr double cx = 0.43, cy = 0.68, a = 0.125, b = 0.085, tilt = -0.45;
    const double dx = x - cx, dy = y - cy;
    const double u = dx * std::cos(tilt) + dy * std::sin(tilt);
    const double v = -dx * std::sin(tilt) + dy * std::cos(tilt);
    const double k = std::hypot(u / a, v / b);
    return (k - 1.0) * std::min(a, b);
}

double stem(double x, double y) { return rounded_box(x, y, 0.535, 0.44, 0.022, 0.24, 0.01); }

// The flag: a band curving down and right from the stem's top.
double flag(double x, double y) {
    const double t = std::clamp((y - 0.2) / 0.26, 0.0, 1.0);
    const double centre = 0.535 + 0.16 * std::sin(t * 2.4);
    const double half = 0.045 * (1.0 - 0.7 * t);
    const double across = std::abs(x - centre) - half;
    const double along = std::max(0.2 - y, y - 0.46);
    return std::max(across, along);
}

std::uint8_t byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

std::string tessaly_png(std::uint32_t size) {
    const Canvas canvas{static_cast<double>(size)};
    const double indigo[3] = {52, 40, 128}, teal[3] = {18, 156, 150}, line[3] = {214, 232, 240},
                 ink[3] = {250, 250, 246};
    std::vector<std::uint8_t> px;
    px.reserve(std::size_t{size} * size * 4);
    for (std::uint32_t row = 0; row < size; ++row) {
        for (std::uint32_t col = 0; col < size; ++col) {
            const double x = (col + 0.5) / size, y = (row + 0.5) / size;
            const double shade = std::clamp((x + y) / 2.0, 0.0, 1.0);
            double c[3];
            for (int i = 0; i < 3; ++i) c[i] = indigo[i] + (teal[i] - indigo[i]) * shade;
            const auto paint = [&](const double colour[3], double share) {
                for (int i = 0; i < 3; ++i) c[i] += (colour[i] - c[i]) * share;
            };
            for (int s = 0; s < 5; ++s) {
                const double ly = 0.3 + 0.1 * s;
                paint(line, 0.45 * canvas.inside(std::max(std::abs(y - ly) - 0.008, std::abs(x - 0.5) - 0.34)));
            }
            paint(ink, canvas.inside(std::min({note_head(x, y), stem(x, y), flag(x, y)})));
            const double alpha = canvas.inside(rounded_box(x, y, 0.5, 0.5, 0.47, 0.47, 0.2)) * 255;
            px.insert(px.end(), {byte(c[0]), byte(c[1]), byte(c[2]), byte(alpha)});
        }
    }
    return pictures::png_file(size, size, true, px);
}

std::vector<Document> documents() {
    return {{"tessaly-150.png", tessaly_png(150)}, {"tessaly-130.png", tessaly_png(130)}};
}

}  // namespace korvane_tools::video_pictures
