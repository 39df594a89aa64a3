/*
 * Levels a finished take by the chosen kind and sums up the outcome in one line of text. apply
 * first insists on equal channel lengths, then branches: the engine-level and peak kinds are
 * handled by helpers here, while the loudness kind goes to level_to with the stored target.
 */
#include "korvane_core/loudness/file_level.hpp"

#include <cmath>

#include <fmt/format.h>

#include "korvane_base/fatal.hpp"
#include "korvane_core/loudness/integrated.hpp"
#include "korvane_core/loudness/level_to.hpp"
#include "korvane_core/loudness/report_numbers.hpp"
#include "korvane_core/loudness/true_peak.hpp"

namespace korvane_core::loudness {
namespace {

// The true peak a peak-levelled file is given: a little under full scale, so that decoders
// and sample-rate converters downstream do not clip.
constexpr double PEAK_TARGET_DB = -1.0;

// Only measures: the samples stay as they are, and a true peak above 0 dB adds the clipping
// notice.
std::string at_engine_level(const std::vector<float>& left, const std::vector<float>& right, double rate) {
    const double peak = true_peak_db(left, right);
    const double lufs = integrated(left, right, rate);
    return fmt::format("{} LUFS, true peak {} dB, at its own level{}", one_decimal(lufs), signed_one_decimal(peak),
                       peak > 0.0 ? " CLIPPED: lower the levels (gain, or the layers')" : "");
}

std::string to_peak(std::vector<float>& left, std::vector<float>& right, double rate) {
    const double peak = true_peak_db(left, right);
    // A peak that is not finite gives no usable gain, so the take is left untouched.
    if (!std::isfinite(peak)) return "silence";
    const double gain = PEAK_TARGET_DB - peak;
    // A peak of -7 dB needs a gain of 6 dB, a factor of about 1.995. Both channels get the same
    // factor, which keeps the stereo balance.
    const auto factor = static_cast<float>(std::pow(10.0, gain / 20.0));
    for (float& v : left) v *= factor;
    for (float& v : right) v *= factor;
    // Loudness is measured after scaling, so the report gives the new level.
    const double lufs = integrated(left, right, rate);
    return fmt::format("{} LUFS, true peak {} dB ({} dB, no limiting)", one_decimal(lufs),
                       signed_one_decimal(PEAK_TARGET_DB), signed_one_decimal(gain));
}

}  // namespace

std::string FileLevel::apply(std::vector<float>& left, std::vector<float>& right, double rate) const {
    if (left.size() != right.size()) korvane_base::fatal("file level: left and right channels differ in length");
    switch (kind_) {
        case Kind::EngineLevel:
            return at_engine_level(left, right, rate);
        case Kind::Peak:
            return to_peak(left, right, rate);
        case Kind::Lufs:
            break;
    }
    const auto levelled = level_to(left, right, rate, target_);
    // No result from level_to is reported as silence.
    return levelled ? levelled->says() : "silence";
}

}  // namespace korvane_core::loudness
