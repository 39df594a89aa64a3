#include "korvane_core/loudness/level_to.hpp"

#include <algorithm>
#include <array>
#include <optional>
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

// Frames the limiter is run over at a time, and the step in which its depth is counted.
using Block = std::array<float, STEP>;

// What a pass gives: its result's loudness and true peak, and how hard its limiter worked.
struct Pass {
    double lufs = 0.0;
    double peak_db = 0.0;
    double limit_db = 0.0;
    double limited_share = 0.0;
};

// One pass of the take as given: the gain into a fresh limiter, run in 256-frame steps over the
// take followed by the look-ahead's length of silence, each step read into a small block of its
// own. The limiter's output is the take delayed by the look-ahead, so the output's first frames
// are dropped and the rest lines up with the take; each step's goes to `sink` (its frames' place
// in the take, then both channels). The take itself is only read.
template <class Sink>
Pass run_pass(std::span<const float> left, std::span<const float> right, double rate, double gain_db, double ceiling_db,
              Sink&& sink) {
    const float gain = factor(gain_db);
    Limiter limiter = Limiter::with_ceiling(rate, factor(ceiling_db));
    const std::size_t delay = limiter.lookahead();
    const std::size_t length = left.size();
    const std::size_t frames = length + delay;
    const std::size_t steps = (frames + STEP - 1) / STEP;

    Block block_left{}, block_right{};
    float lowest = 1.0f;
    std::size_t counted = 0;
    for (std::size_t s = 0; s < steps; ++s) {
        const std::size_t at = s * STEP;
        const std::size_t n = std::min(STEP, frames - at);
        const std::size_t given = at < length ? std::min(n, length - at) : 0;
        std::copy_n(left.begin() + static_cast<std::ptrdiff_t>(at), given, block_left.begin());
        std::copy_n(right.begin() + static_cast<std::ptrdiff_t>(at), given, block_right.begin());
        std::fill(block_left.begin() + static_cast<std::ptrdiff_t>(given), block_left.begin() + static_cast<std::ptrdiff_t>(n), 0.0f);
        std::fill(block_right.begin() + static_cast<std::ptrdiff_t>(given), block_right.begin() + static_cast<std::ptrdiff_t>(n), 0.0f);
        // The output frames that line up with the take: from `delay` on.
        const std::size_t skip = at + n <= delay ? n : (at < delay ? delay - at : 0);
        const float g = limiter.run(std::span(block_left).first(n), std::span(block_right).first(n), gain, gain);
        if (!std::isnan(g)) {
            lowest = std::min(lowest, g);
            if (g < LIMITED) ++counted;
        }
        if (skip < n) {
            sink(at + skip - delay, std::span<const float>(block_left).subspan(skip, n - skip),
                 std::span<const float>(block_right).subspan(skip, n - skip));
        }
    }
    Pass pass;
    pass.limit_db = -20.0 * std::log10(std::max(static_cast<double>(lowest), DEPTH_FLOOR));
    pass.limited_share = steps == 0 ? 0.0 : static_cast<double>(counted) / static_cast<double>(steps);
    return pass;
}

// A pass measured: its result goes step by step through the loudness and true-peak meters, and is
// then let go. The meters run over each step after the limiter, each in a loop of its own that
// holds its filters' state in registers; fed frame by frame from inside the limiter's loop, the
// loudness filters' state lived in memory, and each frame's recurrences waited on stores and loads.
Pass measured(std::span<const float> left, std::span<const float> right, double rate, double gain_db, double ceiling_db) {
    IntegratedMeter loudness(rate);
    TruePeakMeter peak;
    Pass pass = run_pass(left, right, rate, gain_db, ceiling_db,
                         [&](std::size_t, std::span<const float> l, std::span<const float> r) {
                             loudness.add(l, r);
                             peak.add(l, r);
                         });
    pass.lufs = loudness.lufs();
    pass.peak_db = peak.db();
    return pass;
}

// The pass that was kept, run once more with its result written over the take, trimmed by
// `trim`. Each step's output lands behind the frames already read into the limiter's block, so
// nothing the pass still needs is overwritten.
void written_over(std::span<float> left, std::span<float> right, double rate, double gain_db, double ceiling_db,
                  std::optional<float> trim) {
    run_pass(
        left, right, rate, gain_db, ceiling_db,
        [&](std::size_t at, std::span<const float> l, std::span<const float> r) {
            for (std::size_t i = 0; i < l.size(); ++i) {
                left[at + i] = trim ? l[i] * *trim : l[i];
                right[at + i] = trim ? r[i] * *trim : r[i];
            }
        });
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

std::optional<Levelled> level_to(std::span<float> left, std::span<float> right, double rate, double target) {
    if (left.size() != right.size()) korvane_base::fatal("level_to: left and right channels differ in length");
    const double before = integrated(left, right, rate);
    if (!std::isfinite(before)) return std::nullopt;

    const double cap = CEILING_DB - true_peak_db(left, right) + PUSH_INTO_LIMITER_DB;
    double gain = std::isnan(cap) ? target - before : std::min(target - before, cap);
    double ceiling = CEILING_DB;
    bool at_most = false;

    // Every pass starts from the take as given; only the last one run is kept.
    Pass kept;
    double kept_gain = gain;
    double kept_ceiling = ceiling;
    for (int p = 0; p < PASSES; ++p) {
        kept = measured(left, right, rate, gain, ceiling);
        kept_gain = gain;
        kept_ceiling = ceiling;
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
    std::optional<float> trim;
    if (kept.peak_db > CEILING_DB) {
        trim = factor(CEILING_DB - kept.peak_db);
        out.after_lufs = kept.lufs - (kept.peak_db - CEILING_DB);
        out.peak_db = CEILING_DB;
    } else {
        out.after_lufs = kept.lufs;
        out.peak_db = kept.peak_db;
    }
    written_over(left, right, rate, kept_gain, kept_ceiling, trim);
    return out;
}

}  // namespace korvane_core::loudness
