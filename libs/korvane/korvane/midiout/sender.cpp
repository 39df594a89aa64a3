/*
 * Runs a Follower on a thread of its own. The thread's function owns the follower, and through it
 * the song and the sink, so only the stop flag is shared with the handle.
 */
#include "korvane/midiout/sender.hpp"

#include <chrono>

#include "korvane/player/spawn.hpp"
#include "platform/thread.hpp"

namespace korvane::midiout {

Sender Sender::start(Song song, std::unique_ptr<Sink> sink, PositionSource position) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // The thread sees the flag through a raw pointer, so OwnedThread must keep it alive until the
    // join.
    auto thread = player::spawn([follower = Follower(std::move(song), std::move(sink)), position = std::move(position),
                                 stop = stop.get()]() mutable {
        platform::thread::set_name("midi out");
        platform::thread::raise(platform::thread::Priority::High);
        const auto start = std::chrono::steady_clock::now();
        while (!stop->load(std::memory_order_acquire)) {
            const auto at = position();
            const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
            follower.step(at.has_value(), at.value_or(0.0), wall.count());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Silencing here, after the last step, needs no lock.
        follower.silence();
    });
    return Sender(player::OwnedThread(std::move(stop), std::move(thread)));
}

}  // namespace korvane::midiout
