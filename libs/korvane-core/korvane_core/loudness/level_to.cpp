#include "korvane_core/loudness/level_to.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include <fmt/format.h>

#include "korvane_base/fatal.hpp"
#include "korvane_core/loudness/integrated.hpp"
#include "korvane_core/loudness/limiter.hpp"
#include "korvane_core/loudness/report_numbers.hpp"
#include "korvane_core/loudness/true_peak.hpp"

namespace korvane_core::loudness {
namespace {

// The true peak a levelled file may reach: 1 dB of room for lossy encoders downstream.
constexpr double CEILING_DB = -1.0;
// How far above that ceiling the gain may push the take's own peaks into the limiter.
constexpr double PUSH_INTO_LIMITER_DB = 12.0;
constexpr std::size_t STEP = 256;
constexpr float LIMITED = 0.99f;
constexpr double DEPTH_FLOOR = 1e-6;
constexpr double TOLERANCE_LU = 0.05;
constexpr double CEILING_MARGIN_DB = 0.02;
constexpr int PASSES = 8;
// Reductions under this round to 0.0 dB in the report: nothing worth calling limiting.
constexpr double SHOWN_DEPTH_DB = 0.05;

float factor(double db) { return static_cast<float>(std::pow(10.0, db / 20.0)); }

struct Pass {
    std::vector<float> left, right;
    double lufs = 0.0;
    double peak_db = 0.0;
    double limit_db = 0.0;
    double limited_share = 0.0;
};

// One pass from the take as given: the gain into a fresh limiter, run in 256-frame steps over
// copies padded with the look-ahead, the delay then dropped so the copies line up with the take.
Pass limited(const std::vector<float>& left, const std::vector<float>& right, double rate, double gain_db,
             double ceiling_db) {
    const float gain = factor(gain_db);
    Limiter limiter = Limiter::with_ceiling(rate, factor(ceiling_db));
    const std::size_t delay = limiter.lookahead();

    Pass pass;
    pass.left.reserve(left.size() + delay);
    pass.right.reserve(right.size() + delay);
    pass.left.assign(left.begin(), left.end());
    pass.right.assign(right.begin(), right.end());
    pass.left.resize(left.size() + delay, 0.0f);
    pass.right.resize(right.size() + delay, 0.0f);

    const std::size_t frames = std::min(pass.left.size(), pass.right.size());
    const std::size_t steps = (frames + STEP - 1) / STEP;
    float lowest = 1.0f;
    std::size_t counted = 0;
    for (std::size_t s = 0; s < steps; ++s) {
        const std::size_t at = s * STEP;
        const std::size_t n = std::min(STEP, frames - at);
        const float g = limiter.run(std::span(pass.left).subspan(at, n), std::span(pass.right).subspan(at, n), gain, gain);
        if (std::isnan(g)) continue;
        lowest = std::min(lowest, g);
        if (g < LIMITED) ++counted;
    }
    pass.limit_db = -20.0 * std::log10(std::max(static_cast<double>(lowest), DEPTH_FLOOR));
    pass.limited_share = steps == 0 ? 0.0 : static_cast<double>(counted) / static_cast<double>(steps);

    pass.left.erase(pass.left.begin(), pass.left.begin() + static_cast<std::ptrdiff_t>(delay));
    pass.right.erase(pass.right.begin(), pass.right.begin() + static_cast<std::ptrdiff_t>(delay));
    pass.lufs = integrated(pass.left, pass.right, rate);
    pass.peak_db = true_peak_db(pass.left, pass.right);
    return pass;
}

}  // namespace

std::string Levelled::says() const {
    // A depth that is not a number counts as limiting: better to show it than to hide it.
    const std::string limiting =
        limit_db < SHOWN_DEPTH_DB
            ? std::string("no limiting")
            : fmt::format("limiter up to {} dB, at work {}% of the time", one_decimal(limit_db),
                          no_decimals(limited_share * 100.0));
    return fmt::format("{} LUFS, true peak {} dB ({} dB from {} LUFS; {}){}", one_decimal(after_lufs),
                       signed_one_decimal(peak_db), signed_one_decimal(gain_db), one_decimal(before_lufs), limiting,
                       at_most ? " (as loud as it goes with its peaks held to the limiter's most)" : "");
}

std::optional<Levelled> level_to(std::vector<float>& left, std::vector<float>& right, double rate, double target) {
    if (left.size() != right.size()) korvane_base::fatal("level_to: left and right channels differ in length");
    const double before = integrated(left, right, rate);
    if (!std::isfinite(before)) return std::nullopt;

    const double cap = CEILING_DB - true_peak_db(left, right) + PUSH_INTO_LIMITER_DB;
    double gain = std::isnan(cap) ? target - before : std::min(target - before, cap);
    double ceiling = CEILING_DB;
    bool at_most = false;

    Pass kept;
    double kept_gain = gain;
    for (int p = 0; p < PASSES; ++p) {
        kept = limited(left, right, rate, gain, ceiling);
        kept_gain = gain;
        const double diff = target - kept.lufs;
        const double over = kept.peak_db - CEILING_DB;
        if (std::abs(diff) < TOLERANCE_LU && over <= 0.0) break;
        const double raised = gain + diff;
        const bool out_of_reach = diff > 0.0 && raised > cap;
        if (out_of_reach) {
            at_most = true;
            if (over <= 0.0) break;
        } else {
            gain = raised;
        }
        if (over > 0.0) ceiling -= over + CEILING_MARGIN_DB;
    }

    Levelled out;
    out.before_lufs = before;
    out.gain_db = kept_gain;
    out.limit_db = kept.limit_db;
    out.limited_share = kept.limited_share;
    out.at_most = at_most;
    if (kept.peak_db > CEILING_DB) {
        const float trim = factor(CEILING_DB - kept.peak_db);
        for (float& v : kept.left) v *= trim;
        for (float& v : kept.right) v *= trim;
        out.after_lufs = kept.lufs - (kept.peak_db - CEILING_DB);
        out.peak_db = CEILING_DB;
    } else {
        out.after_lufs = kept.lufs;
        out.peak_db = kept.peak_db;
    }
    left = std::move(kept.left);
    right = std::move(kept.right);
    return out;
}

}  // namespace korvane_core::loudness
