#include "korvane/player/limit_band.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "korvane/player/limit_as_live.hpp"
#include "korvane_base/numeric.hpp"
#include "korvane_core/loudness/limiter.hpp"

namespace korvane::player {
namespace {

// The band's sum is made, limited and given back a block at a time: whole limiter runs, so the
// runs fall where they would over the whole sum, and small enough to stay in the cache.
constexpr std::size_t BLOCK = 32 * LIVE_RUN;

}  // namespace

float limit_band(std::vector<BandPart>& parts, double rate) {
    std::size_t frames = 0;
    for (const auto& p : parts) frames = std::max({frames, p.left.size(), p.right.size()});
    for (auto& p : parts) {
        p.left.resize(frames, 0.0f);
        p.right.resize(frames, 0.0f);
    }
    auto limiter = korvane_core::loudness::Limiter::live(rate);
    const std::size_t ahead = limiter.lookahead();
    // The sum runs on past the parts' end, in silence, until the limiter has let out their last frame.
    const std::size_t total = frames + ahead;

    std::vector<float> mix_left(BLOCK), mix_right(BLOCK), gains(BLOCK);
    float lowest = 1.0f;
    for (std::size_t at = 0; at < total; at += BLOCK) {
        const std::size_t n = std::min(BLOCK, total - at);
        // The parts summed at their band levels, in their order.
        const std::size_t sounding = at < frames ? std::min(n, frames - at) : 0;
        std::fill_n(mix_left.begin(), n, 0.0f);
        std::fill_n(mix_right.begin(), n, 0.0f);
        for (const auto& p : parts) {
            for (std::size_t k = 0; k < sounding; ++k) {
                mix_left[k] += p.left[at + k] * p.level;
                mix_right[k] += p.right[at + k] * p.level;
            }
        }
        const auto block = [n](std::vector<float>& v, std::size_t from) { return std::span(v).subspan(from, std::min(LIVE_RUN, n - from)); };
        for (std::size_t r = 0; r < n; r += LIVE_RUN) {
            lowest = korvane_base::nan_min(lowest, limiter.run(block(mix_left, r), block(mix_right, r), VOLUME_HEADROOM,
                                                               VOLUME_HEADROOM, block(gains, r)));
        }
        // The gain on output frame at + k is the one the limiter gave the parts' frame at + k -
        // ahead: put back onto every part at its level. That frame was summed already, in this
        // block or an earlier one, so the parts change only behind the sum.
        const std::size_t from = at < ahead ? ahead - at : 0;
        const std::size_t to = std::min(n, frames + ahead - at);
        for (auto& p : parts) {
            for (std::size_t k = from; k < to; ++k) {
                const float g = gains[k] * p.level;
                p.left[at + k - ahead] *= g;
                p.right[at + k - ahead] *= g;
            }
        }
    }
    return std::max(0.0f, -20.0f * std::log10(std::max(lowest, 1e-6f)));
}

}  // namespace korvane::player
