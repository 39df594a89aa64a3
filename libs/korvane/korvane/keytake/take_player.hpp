#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "korvane/keytake/finished_take.hpp"
#include "korvane/player/midi_input.hpp"
#include "korvane/player/owned_thread.hpp"

// The take player: a finished keyboard take played again in real time, once or over and over,
// into the player or, when a MIDI thru port is set, out to the instrument on that port.
namespace korvane::keytake {

// What the application may change while a take plays; the thread reads each afresh.
struct TakeControls {
    std::atomic<bool> stop{false};
    std::atomic<bool> loop{false};
    // The MIDI channel (0 to 15) every event goes out on.
    std::atomic<std::uint8_t> channel{0};
    // Raised by the thread as its last act.
    std::atomic<bool> done{false};
};

// The application's handle of a playing take. Dropping it raises the stop flag and joins the
// thread (within about 2 ms), so nothing plays on after a plug-in is unloaded.
class Playing {
public:
    const std::shared_ptr<TakeControls>& controls() const noexcept { return controls_; }

private:
    friend Playing play(const player::Feed&, std::shared_ptr<player::ThruPort>, std::shared_ptr<const FinishedTake>,
                        std::shared_ptr<TakeControls>);
    Playing(std::shared_ptr<TakeControls> controls, player::OwnedThread thread) noexcept
        : controls_(std::move(controls)), thread_(std::move(thread)) {}

    std::shared_ptr<TakeControls> controls_;
    player::OwnedThread thread_;
};

// Starts playing `take` from one render-ahead delay after the player's sample time now: each
// event leaves when it is due (looking every 2 ms) stamped with its exact frame, as live input
// would. With a thru port set (`thru` not null and holding a port, whatever its pass flag) the
// notes and pedals go to the port on the playing channel and nothing reaches the player; else
// every event goes to the player's event channel. The thread ends after a pass with the loop
// flag down, or at the stop flag, and always releases the notes and pedals it left down.
// Called on the application's thread; allocates the thread.
Playing play(const player::Feed& feed, std::shared_ptr<player::ThruPort> thru, std::shared_ptr<const FinishedTake> take,
             std::shared_ptr<TakeControls> controls);

}  // namespace korvane::keytake
