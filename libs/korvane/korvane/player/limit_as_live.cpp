/*
 * Pads a stereo take with silence, runs it through one limiter in short steps that carry its state
 * along, then trims the front and scales the result back down.
 */
#include "korvane/player/limit_as_live.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "korvane_base/numeric.hpp"
#include "korvane_core/loudness/limiter.hpp"

namespace korvane::player {

float limit_as_live(std::vector<float>& left, std::vector<float>& right, float level_db, double rate) {
    auto limiter = korvane_core::loudness::Limiter::live(rate);
    const std::size_t lookahead = limiter.lookahead();
    // Decibels to a factor: a level of -6 gives about 0.501, and times the headroom that is about
    // 1.0.
    const float gain = static_cast<float>(std::pow(10.0, static_cast<double>(level_db) / 20.0)) * VOLUME_HEADROOM;

    // Flush the delay line with the look-ahead's length of silence past the end.
    const std::size_t frames = std::max(left.size(), right.size());
    left.resize(frames + lookahead, 0.0f);
    right.resize(frames + lookahead, 0.0f);

    float lowest = 1.0f;
    for (std::size_t at = 0; at < left.size(); at += LIVE_RUN) {
        const std::size_t n = std::min(LIVE_RUN, left.size() - at);
        lowest = korvane_base::nan_min(lowest, limiter.run(std::span(left).subspan(at, n), std::span(right).subspan(at, n), gain, gain));
    }

    left.erase(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(lookahead));
    right.erase(right.begin(), right.begin() + static_cast<std::ptrdiff_t>(lookahead));
    for (float& s : left) s *= HEADROOM_BACK;
    for (float& s : right) s *= HEADROOM_BACK;

    // A lowest gain of 0.5 gives about 6.02 dB; the 1e-6 floor keeps the logarithm finite and caps
    // the result at 120 dB.
    return std::max(0.0f, -20.0f * std::log10(std::max(lowest, 1e-6f)));
}

}  // namespace korvane::player
