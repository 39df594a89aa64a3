/*
 * Turns the microphone knobs into a mix: which mics take part, their filters, the ambient mic's
 * reflections and the gain of the sum. build adds a mic for each level knob above 0 and returns
 * nothing when the mix would leave the sound unchanged. The seed reaches only ambient_reflections,
 * so it matters only when the ambient mic is on.
 */
#include "piano_engine/stream/mics/build.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "korvane_base/numeric.hpp"
#include "korvane_base/splitmix.hpp"
#include "korvane_core/eq/section.hpp"
#include "piano_engine/params/table.hpp"

namespace piano_engine::stream::mics {
namespace {

using Design = korvane_core::eq::Section;

SectionPair pair(const Design& d) noexcept {
    const mics::Section s = mics::Section::of(d);
    return {s, s};
}

}  // namespace

Reflections ambient_reflections(double rate, std::uint64_t seed) {
    Reflections r;
    korvane_base::SplitMix64 g(seed ^ 0x9E3779B9956B02E4ULL);
    std::uint64_t longest = 0;
    for (int i = 0; i < 14; ++i) {
        // Separate declarations fix the order of the five draws, which one combined expression
        // might not.
        const double u1 = g.uniform(), u2 = g.uniform(), u3 = g.uniform(), u4 = g.uniform(), u5 = g.uniform();
        // Each tap falls at random inside its own slot of about 2.7 ms, so the taps come in
        // ascending order and span 7 to 45 ms.
        const double t = (i + u1) * 0.038 / 14.0 + 0.007;
        const double a = 0.42 * std::exp(-t / 0.03);
        double left = a * (0.6 + 0.8 * u3), right = a * (0.6 + 0.8 * u5);
        if (u2 < 0.5) left = -left;
        if (u4 < 0.5) right = -right;
        const Tap tap{korvane_base::saturating_cast<std::uint64_t>(t * rate), static_cast<float>(left),
                      static_cast<float>(right)};
        longest = std::max(longest, tap.delay);
        r.taps.push_back(tap);
    }
    // Longer than the longest delay, so that the tap reads a sample written before it.
    const std::uint64_t length = longest == UINT64_MAX ? longest : std::bit_ceil(longest + 1);
    // A longest delay of 2000 samples gives a line of 2048, while a delay of 2048 needs 4096.
    r.line.assign(length, 0.0f);
    r.position = 0;
    r.zero_run = length;  // silent from the start
    return r;
}

std::optional<Mics> build(std::span<const double> knobs, double rate, std::uint64_t seed) {
    const auto& t = params::knobs();
    const double inside = t.get(knobs, "mic_inside"), player = t.get(knobs, "mic_player");
    const double side = t.get(knobs, "mic_side"), ambient = t.get(knobs, "mic_ambient");
    const double width = t.get(knobs, "mic_width"), presence = t.get(knobs, "presence");
    // A side mic alone has no filter, and its level cancels against the gain: 0.5 x 1 / 0.5 = 1.
    // With side at 0 too, the mix is built and stays silent.
    if (inside == 0 && player == 0 && ambient == 0 && width == 1 && presence == 0 && side > 0) return std::nullopt;

    std::vector<Mic> mics;
    if (inside > 0)
        mics.push_back({{pair(Design::high_shelf(3000, 4, rate)), pair(Design::low_shelf(220, -3, rate))},
                        std::nullopt, static_cast<float>(inside), 0.4f, 2.0f, 1.4f, 1.4f});
    if (player > 0)
        mics.push_back({{pair(Design::high_shelf(4000, -1.5, rate)), pair(Design::peak(400, 1, 0.8, rate))},
                        std::nullopt, static_cast<float>(player) * 1.0715193f, 0.8f, 1.0f, 1.1f, 0.8f});
    if (side > 0) mics.push_back({{}, std::nullopt, static_cast<float>(side), 1.0f, 1.0f, 1.0f, 1.0f});
    if (ambient > 0)
        mics.push_back({{pair(Design::high_shelf(2500, -6, rate)), pair(Design::low_shelf(150, 1.5, rate))},
                        ambient_reflections(rate, seed), static_cast<float>(ambient) * 0.7852356f, 1.6f, 0.5f, 1.5f,
                        0.6f});
    std::optional<SectionPair> sum_filter;
    if (presence != 0) sum_filter = pair(Design::peak(2500, presence, 0.7, rate));
    const double total = inside + player + side + ambient;
    // The knob levels are shared out to a sum of 1: inside and side both at 1 give 0.5. With all
    // mics at 0 the gain is 0, which avoids a division by zero.
    const float gain = total > 0 ? static_cast<float>(1.0 / total) : 0.0f;
    return Mics(std::move(mics), sum_filter, gain, static_cast<float>(width));
}

}  // namespace piano_engine::stream::mics
