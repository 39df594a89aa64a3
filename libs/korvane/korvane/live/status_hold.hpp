#pragma once
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "korvane/live/services.hpp"

// Messages on the status line that must be read: a failure the user would otherwise only find
// on standard error, or news that the next operation's own sentence would replace at once (a
// take saved by a restart, a busy OSC port at start-up). Each holds the line for NOTICE_HOLD
// from the first frame that shows it on the screen, so that one given before the window's first frame, or
// just before a long stall, is still seen for that long; whatever else writes the line
// meanwhile is shown once the hold ends, and further notices wait their turn in order. The App
// owns one and uses it on the window's thread only; it allocates for the texts it keeps.
namespace korvane::live {

inline constexpr std::chrono::seconds NOTICE_HOLD{6};

class StatusHold {
public:
    // Puts `message` on `status` now, or after the notices before it. A message already shown
    // or waiting is not queued twice (a failure met again every second stays one notice).
    void add(std::string& status, std::string message);

    // Once a frame, after everything else wrote the line: a notice that was replaced comes
    // back (the replacing text waits for the hold to end); a message appended to it after a
    // space stays with it; when its time is up the next notice, else the waiting text, shows.
    // A clock that went backwards holds the notice longer, never shorter.
    void settle(std::string& status, Instant now);
    // A frame showing the line as `shown` reached the screen: the notice starts its time if it
    // has not yet and that frame showed it (not one that came after it was drawn).
    void drawn(Instant now, std::string_view shown);

    bool holding() const { return shown_.has_value(); }

private:
    std::optional<std::string> shown_;
    std::optional<Instant> until_;  // none until a frame has drawn the notice
    std::optional<std::string> after_;  // what the line said last while the notice held it
    std::deque<std::string> waiting_;
};

}  // namespace korvane::live
