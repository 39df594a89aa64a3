/*
 * Polls the player's limiting every 100 ms until the stop signal, and sends it, in tenths of a dB,
 * when the filter lets it through.
 */
#include "korvane/osc/limiting_report.hpp"

#include <array>
#include <cmath>

#include "korvane/osc/wire.hpp"
#include "platform/thread.hpp"

namespace korvane::osc {

std::optional<float> LimitingReports::next(float db, bool has_target) noexcept {
    if (!has_target) {
        // Forgotten, so that a later target gets no closing report for limiting it was never told
        // of.
        last_ = 0.0f;
        return std::nullopt;
    }
    const float r = std::round(db * 10.0f) / 10.0f;
    // With 0.26 then 0.04 twice, 0.3 goes out, then one 0.0, then nothing.
    if (!(r >= 0.1f || last_ >= 0.1f)) return std::nullopt;
    last_ = r;
    return r;
}

void run_limiting_report(StopSignal& stop, const PlayerLink& player, const LimitingTarget& target,
                         const platform::udp::Socket& socket, const std::string& name) {
    platform::thread::set_name("limiting report");
    LimitingReports reports;
    while (!stop.wait_for(std::chrono::milliseconds(100))) {
        const float db = player.stats()->take_reply_limiting();
        const auto to = target.get();
        if (const auto r = reports.next(db, to.has_value())) {
            const std::array<Arg, 2> args{Float{*r}, Str{name}};
            (void)socket.send_to(encode("/qx/limiting_db", args), *to);
        }
    }
}

}  // namespace korvane::osc
