/*
 * Stops a running output recording through the player's command queue, then waits briefly before
 * collecting the take.
 */
#include "korvane/live/gui/shut_down.hpp"

#include <chrono>
#include <thread>

#include "korvane/player/cmd.hpp"
#include "korvane/player/stats.hpp"

namespace korvane::live::gui {

void end_recording(App& app) {
    constexpr std::uint8_t RECORDING = 2;
    // Without a player, or in any other recording state, it returns before the pause.
    if (!app.player || app.player->stats()->recording.load(std::memory_order_acquire) != RECORDING) return;
    for (int i = 0; i < 2; ++i)
        (void)app.player->commands().send(player::Cmd{player::Cmd::Record{std::nullopt, false}});
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    app.collect_takes(true);
}

}  // namespace korvane::live::gui
