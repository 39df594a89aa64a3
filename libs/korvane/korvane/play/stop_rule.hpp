#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

// When the play command's run ends, decided once a second from what the player shows. Plain
// values on the command's thread; nothing here allocates or waits.
namespace korvane::play {

// What one look at the player saw.
struct Look {
    std::uint64_t frames = 0;  // frames played so far
    std::uint64_t voices = 0;  // engine voices sounding
    double seconds = 0.0;      // wall time of the look, s from any fixed instant
};

class StopRule {
public:
    // `limit`: frames after which the run ends (from --duration). `file_end`: the frame of the
    // fed file's last event, when a file plays; `delay`: the render-ahead in frames.
    StopRule(std::optional<std::uint64_t> limit, std::optional<std::uint64_t> file_end, std::uint64_t delay) noexcept
        : limit_(limit), file_end_(file_end), delay_(delay) {}

    // Whether the run ends at this look. A file ends its run once it has all been handed over
    // and played, and both channels have stayed quiet, with no voice sounding, for more than two
    // seconds. `file_done` tells whether the feeder is done; `take_peaks` takes the left and
    // right peaks since the previous take (only when the file is over, so they then cover
    // everything since the last quiet look).
    bool check(const Look& look, bool file_done, const std::function<std::pair<float, float>()>& take_peaks);

private:
    std::optional<std::uint64_t> limit_;
    std::optional<std::uint64_t> file_end_;
    std::uint64_t delay_;
    std::optional<double> quiet_since_;
};

}  // namespace korvane::play
