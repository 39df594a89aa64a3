#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <string>

namespace korvane_core::stream {
class Engine;
}

namespace korvane::video::make {

// What a running video job shares with its owner. The job writes `permille` and
// `seconds_left` and reads `cancel`; the owner does the reverse. Each field stands alone, so
// relaxed atomics suffice. Held through std::shared_ptr by both sides.
struct Progress {
    // When the job was started.
    std::atomic<std::chrono::steady_clock::time_point> started{std::chrono::steady_clock::now()};
    // Thousandths done: 0 to 250 while the sound renders, 250 to 1000 while frames are
    // encoded, 1000 once the video is saved.
    std::atomic<std::uint32_t> permille{0};
    // Estimated seconds of encoding left; UNKNOWN until the first estimate.
    std::atomic<std::uint32_t> seconds_left{UNKNOWN};
    // Set by the owner to stop the job at its next check.
    std::atomic<bool> cancel{false};

    static constexpr std::uint32_t UNKNOWN = std::numeric_limits<std::uint32_t>::max();
};

// A fresh record: started now, nothing done, nothing known, not cancelled.
inline std::shared_ptr<Progress> new_progress() { return std::make_shared<Progress>(); }

// Builds the engine a video's sound is played through, for the sample rate it is given. The
// front end decides what it builds (the tool its sound options, the desktop its current
// sound); the job calls it once, on the job's thread.
using EngineMaker =
    std::move_only_function<std::expected<std::unique_ptr<korvane_core::stream::Engine>, std::string>(double rate)>;

// The one text by which a cancelled job is recognised all along its road.
inline constexpr const char* CANCELLED = "The video was cancelled. Nothing was saved.";

}  // namespace korvane::video::make
