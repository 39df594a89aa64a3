#include "korvane/player/limit_band.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "korvane/player/limit_as_live.hpp"
#include "korvane_base/numeric.hpp"
#include "korvane_core/loudness/limiter.hpp"

namespace korvane::player {

float limit_band(std::vector<BandPart>& parts, double rate) {
    // The parts summed at their band levels, with room for the limiter to flush its look-ahead.
    std::size_t frames = 0;
    for (const auto& p : parts) frames = std::max({frames, p.left.size(), p.right.size()});
    auto limiter = korvane_core::loudness::Limiter::live(rate);
    const std::size_t ahead = limiter.lookahead();
    std::vector<float> mix_left(frames + ahead, 0.0f), mix_right(frames + ahead, 0.0f);
    for (auto& p : parts) {
        p.left.resize(frames, 0.0f);
        p.right.resize(frames, 0.0f);
        for (std::size_t i = 0; i < frames; ++i) {
            mix_left[i] += p.left[i] * p.level;
            mix_right[i] += p.right[i] * p.level;
        }
    }

    // One live limiter over the band; its gain for every output frame goes back onto each part.
    std::vector<float> gains(frames + ahead, 1.0f);
    float lowest = 1.0f;
    for (std::size_t at = 0; at < mix_left.size(); at += LIVE_RUN) {
        const std::size_t n = std::min(LIVE_RUN, mix_left.size() - at);
        lowest = korvane_base::nan_min(lowest, limiter.run(std::span(mix_left).subspan(at, n), std::span(mix_right).subspan(at, n),
                                                           VOLUME_HEADROOM, VOLUME_HEADROOM, std::span(gains).subspan(at, n)));
    }
    for (auto& p : parts) {
        for (std::size_t i = 0; i < frames; ++i) {
            const float g = gains[ahead + i] * p.level;
            p.left[i] *= g;
            p.right[i] *= g;
        }
    }
    return std::max(0.0f, -20.0f * std::log10(std::max(lowest, 1e-6f)));
}

}  // namespace korvane::player
