#include "korvane_core/audio/resample.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "korvane_base/numeric.hpp"

namespace korvane_core::audio {

Channels resample(std::span<const float> interleaved, std::uint32_t file_rate, double rate) {
    const double target = std::trunc(korvane_base::limit(rate, 0.0, 4294967295.0));
    const std::size_t frames = interleaved.size() / 2;
    Channels out;
    if (static_cast<double>(file_rate) == target) {
        out.left.resize(frames);
        out.right.resize(frames);
        for (std::size_t k = 0; k < frames; ++k) {
            out.left[k] = interleaved[2 * k];
            out.right[k] = interleaved[2 * k + 1];
        }
        return out;
    }
    if (file_rate == 0 || !(target > 0.0)) return out;

    const double from = static_cast<double>(file_rate);
    const double step = from / target;
    const double inner = frames > 2 ? static_cast<double>(frames - 2) : 0.0;
    // The second bound keeps frames i + 1 and i + 2 inside the file for every output frame, so
    // only the first frame's left neighbour ever needs holding at the edge.
    const std::size_t count = std::min(
        korvane_base::saturating_cast<std::size_t>(std::floor(static_cast<double>(frames) * target / from)),
        korvane_base::saturating_cast<std::size_t>(std::floor(inner / step)));
    out.left.resize(count);
    out.right.resize(count);
    const float* s = interleaved.data();
    const std::size_t last = frames - 1;  // count > 0 only when frames > 2
    for (std::size_t k = 0; k < count; ++k) {
        const double x = static_cast<double>(k) * step;
        const double fi = std::floor(x);
        const double t = x - fi;
        const std::size_t i = static_cast<std::size_t>(fi);
        // Every neighbour held within the file; by the count's bound only the first frame's left
        // one is ever moved, but rounding of k * step at extreme rate ratios must not read past
        // the end either.
        const auto at = [&](std::size_t j) { return s + 2 * std::min(j, last); };
        const float* p0 = at(i == 0 ? 0 : i - 1);
        const float* p1 = at(i);
        const float* p2 = at(i + 1);
        const float* p3 = at(i + 2);
        for (std::size_t c = 0; c < 2; ++c) {
            const double a = p0[c], b = p1[c], d = p2[c], e = p3[c];
            const double c1 = 0.5 * (d - a);
            const double c2 = a - 2.5 * b + 2.0 * d - 0.5 * e;
            const double c3 = -0.5 * a + 1.5 * b - 1.5 * d + 0.5 * e;
            const float v = static_cast<float>(((c3 * t + c2) * t + c1) * t + b);
            (c == 0 ? out.left : out.right)[k] = v;
        }
    }
    return out;
}

}  // namespace korvane_core::audio
