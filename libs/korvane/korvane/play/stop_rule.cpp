#include "korvane/play/stop_rule.hpp"

#include "korvane_base/numeric.hpp"

namespace korvane::play {

namespace {

// Below this on both channels the output counts as silent.
constexpr float QUIET = 0.00001f;
constexpr double QUIET_FOR = 2.0;

}  // namespace

bool StopRule::check(const Look& look, bool file_done, const std::function<std::pair<float, float>()>& take_peaks) {
    if (limit_ && look.frames >= *limit_) return true;
    if (!file_end_ || !file_done || look.frames <= korvane_base::add_saturating(delay_, *file_end_)) return false;
    if (look.voices > 0) {
        quiet_since_.reset();
        return false;
    }
    // A tail that sounds on one side only still sounds: both channels count.
    const auto [left, right] = take_peaks();
    if (!(left < QUIET) || !(right < QUIET)) {
        quiet_since_.reset();
        return false;
    }
    if (!quiet_since_) {
        quiet_since_ = look.seconds;
        return false;
    }
    return look.seconds - *quiet_since_ > QUIET_FOR;
}

}  // namespace korvane::play
