#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "korvane/osc/player_link.hpp"
#include "korvane/osc/stop_signal.hpp"
#include "platform/udp.hpp"

// The limiting report: every 100 ms, while the composing program asks for it ("/qx/limiting" 1),
// how far the player's limiter pulled the sound down, so the composer can show it. Runs on the
// OSC server's thread "limiting report".
namespace korvane::osc {

// Who asked for the reports: set and cleared by the receive thread, read by the report thread.
class LimitingTarget {
public:
    void set(std::optional<platform::udp::Address> to) {
        std::lock_guard guard(lock_);
        to_ = to;
    }
    std::optional<platform::udp::Address> get() const {
        std::lock_guard guard(lock_);
        return to_;
    }

private:
    mutable std::mutex lock_;
    std::optional<platform::udp::Address> to_;
};

// Which reports go out: the limiting in tenths of a dB while it reaches a tenth, and one more
// (below a tenth) when it stops. Pure; the report thread holds one.
class LimitingReports {
public:
    // The value to report for the largest limiting `db` of the last 100 ms, or nothing. Without
    // a target nothing is sent and the last report is forgotten.
    std::optional<float> next(float db, bool has_target) noexcept;

private:
    float last_ = 0.0f;
};

// The report thread's body: until `stop` is raised, every 100 ms takes the reply limiting of the
// player in place and sends "/qx/limiting_db" (the value, `name`) to the target from `socket`.
void run_limiting_report(StopSignal& stop, const PlayerLink& player, const LimitingTarget& target,
                         const platform::udp::Socket& socket, const std::string& name);

}  // namespace korvane::osc
