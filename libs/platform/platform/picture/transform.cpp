/*
 * Turns, premultiplies and rescales RGBA pictures held in memory. Scaling works in two passes:
 * taps lists, for each output column and row, which source pixels count and how much, then
 * scale_window blends across into a float buffer and down into bytes. It expects colours already
 * multiplied by alpha, as premultiply leaves them, and caps each colour at its alpha on that
 * basis.
 */
#include "platform/picture/transform.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "korvane_base/fatal.hpp"

namespace platform::picture {

Rgba upright(const Rgba& stored, std::uint16_t orientation) {
    if (orientation < 2 || orientation > 8) return stored;
    const std::uint32_t w = stored.width, h = stored.height;
    // Orientations 5 to 8 swap the axes, so the output takes its width from the stored height.
    const bool turned = orientation >= 5;
    Rgba out{turned ? h : w, turned ? w : h, std::vector<std::uint8_t>(stored.pixels.size())};
    for (std::uint32_t y = 0; y < out.height; ++y)
        for (std::uint32_t x = 0; x < out.width; ++x) {
            // Where the shown pixel (x, y) is stored.
            std::uint32_t sx = x, sy = y;
            // Works backwards from shown to stored, so each output pixel is filled once. With
            // orientation 6 and a stored 3 × 2 picture, the output is 2 × 3 and its top-left pixel
            // comes from stored (0, 1), the bottom-left.
            switch (orientation) {
                case 2: sx = w - 1 - x; break;
                case 3: sx = w - 1 - x; sy = h - 1 - y; break;
                case 4: sy = h - 1 - y; break;
                case 5: sx = y; sy = x; break;
                case 6: sx = y; sy = h - 1 - x; break;
                case 7: sx = w - 1 - y; sy = h - 1 - x; break;
                case 8: sx = w - 1 - y; sy = x; break;
            }
            std::memcpy(&out.pixels[(std::size_t{y} * out.width + x) * 4], &stored.pixels[(std::size_t{sy} * w + sx) * 4],
                        4);
        }
    return out;
}

void premultiply(Rgba& image) {
    // Adding 127 before dividing by 255 rounds to nearest: 200 at alpha 128 gives 25727 / 255 =
    // 100. Alpha itself stays as it was.
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        const unsigned a = image.pixels[i + 3];
        for (std::size_t c = 0; c < 3; ++c)
            image.pixels[i + c] = static_cast<std::uint8_t>((image.pixels[i + c] * a + 127) / 255);
    }
}

namespace {

// Weight by distance: 1 at 0, 0.5625 at 0.5, 0 at 1, -0.0625 at 1.5 and 0 from 2 on. The negative
// part sharpens edges but lets sums leave the 0 to 255 range.
double keys(double x) {
    constexpr double a = -0.5;
    x = std::abs(x);
    if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
    if (x < 2.0) return ((a * x - 5.0 * a) * x + 8.0 * a) * x - 4.0 * a;
    return 0.0;
}

// The taps of one output position along one direction: the first source index and the
// weights of the consecutive sources from it (indices clamped to the edges later).
struct Taps {
    std::int64_t first = 0;
    std::vector<float> weights;
};

// Positions count from the whole scaled picture's origin, not the window's, so a pixel gets the
// same weights whichever window holds it.
std::vector<Taps> taps(std::uint32_t source, std::uint32_t scaled, std::uint32_t from, std::uint32_t count) {
    const double scale = static_cast<double>(scaled) / static_cast<double>(source);
    const double widen = scale < 1.0 ? 1.0 / scale : 1.0;  // shrinking: the kernel spans more sources
    const double support = 2.0 * widen;
    std::vector<Taps> all(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Maps pixel centres, not corners. At half size, output 0 has its centre at source 0.5 and
        // a support of 4, so its taps run from -3 to 4.
        const double centre = (static_cast<double>(from + i) + 0.5) / scale - 0.5;
        const auto first = static_cast<std::int64_t>(std::floor(centre - support)) + 1;
        const auto last = static_cast<std::int64_t>(std::floor(centre + support));
        Taps& t = all[i];
        t.first = first;
        double sum = 0.0;
        // Dividing by this sum makes the weights add up to 1, so flat areas keep their value.
        for (std::int64_t k = first; k <= last; ++k) sum += keys((static_cast<double>(k) - centre) / widen);
        for (std::int64_t k = first; k <= last; ++k)
            t.weights.push_back(static_cast<float>(keys((static_cast<double>(k) - centre) / widen) / sum));
    }
    return all;
}

// Taps beyond an edge repeat the edge pixel. Needs n of at least 1.
std::size_t clamp_index(std::int64_t k, std::uint32_t n) {
    return static_cast<std::size_t>(std::clamp<std::int64_t>(k, 0, std::int64_t{n} - 1));
}

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)); }

}  // namespace

Rgba scale_window(const Rgba& source, std::uint32_t scaled_width, std::uint32_t scaled_height, std::uint32_t x,
                  std::uint32_t y, std::uint32_t width, std::uint32_t height) {
    // The sums are 64-bit so that a large offset cannot wrap round and pass.
    if (source.width == 0 || source.height == 0 || std::uint64_t{x} + width > scaled_width ||
        std::uint64_t{y} + height > scaled_height)
        korvane_base::fatal("scale_window: the window lies outside the scaled picture");
    const auto across = taps(source.width, scaled_width, x, width);
    const auto down = taps(source.height, scaled_height, y, height);

    // Rows first: only the source rows the window's columns need, as floats.
    const std::int64_t row_first = down.front().first;
    // Taps move only forward from one output row to the next, so the first and last entries bound
    // every row needed. The range may run past the picture's edges; clamping happens when a row is
    // read.
    const std::int64_t row_last = down.back().first + static_cast<std::int64_t>(down.back().weights.size()) - 1;
    const auto rows = static_cast<std::size_t>(row_last - row_first + 1);
    // Kept unrounded and unclamped, so overshoot from the first pass can still cancel out in the
    // second.
    std::vector<float> mid(rows * width * 4);
    for (std::size_t r = 0; r < rows; ++r) {
        const std::uint8_t* line = &source.pixels[clamp_index(row_first + static_cast<std::int64_t>(r), source.height) *
                                                  source.width * 4];
        float* out = &mid[r * width * 4];
        for (std::uint32_t i = 0; i < width; ++i) {
            float acc[4] = {0, 0, 0, 0};
            const Taps& t = across[i];
            for (std::size_t k = 0; k < t.weights.size(); ++k) {
                const std::uint8_t* p = line + clamp_index(t.first + static_cast<std::int64_t>(k), source.width) * 4;
                for (int c = 0; c < 4; ++c) acc[c] += t.weights[k] * static_cast<float>(p[c]);
            }
            std::memcpy(out + std::size_t{i} * 4, acc, sizeof acc);
        }
    }

    Rgba out{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    for (std::uint32_t j = 0; j < height; ++j) {
        const Taps& t = down[j];
        std::uint8_t* line = &out.pixels[std::size_t{j} * width * 4];
        for (std::uint32_t i = 0; i < width; ++i) {
            float acc[4] = {0, 0, 0, 0};
            for (std::size_t k = 0; k < t.weights.size(); ++k) {
                // Cannot go below zero, as row_first is the lowest tap of all.
                const auto r = static_cast<std::size_t>(t.first + static_cast<std::int64_t>(k) - row_first);
                const float* p = &mid[(r * width + i) * 4];
                for (int c = 0; c < 4; ++c) acc[c] += t.weights[k] * p[c];
            }
            // Premultiplied colour never exceeds its alpha.
            const std::uint8_t a = to_byte(acc[3]);
            for (int c = 0; c < 3; ++c) line[i * 4 + c] = std::min(to_byte(acc[c]), a);
            line[i * 4 + 3] = a;
        }
    }
    return out;
}

}  // namespace platform::picture
