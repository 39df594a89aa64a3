/*
 * Works out the first and last due frames on the caller's thread, then leaves a detached thread to
 * poll the output clock and send each event as its time comes. The two threads share only the stop
 * and done flags and the feed's own handles.
 */
#include "korvane/player/play_file.hpp"

#include <chrono>
#include <thread>
#include <utility>

#include "korvane/player/frames.hpp"
#include "korvane/player/spawn.hpp"
#include "platform/thread.hpp"

namespace korvane::player {

std::uint64_t play_file(const Feed& feed, std::vector<korvane_core::midi::Event> events,
                        std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<std::atomic<bool>> done) {
    const double rate = feed.clock->rate();
    const std::uint64_t start = korvane_base::add_saturating(feed.clock->now(), feed.delay);
    const double last = events.empty() ? 0.0 : events.back().time;
    // With the clock at 48000, a delay of 960 and a last event at 2.0 s, a rate of 48000 gives
    // 48960 + 96000 = 144960; an empty list gives the start frame.
    const std::uint64_t end =
        korvane_base::add_saturating(start, korvane_base::saturating_cast<std::uint64_t>(last * rate));

    spawn([sender = feed.events, clock = feed.clock, delay = feed.delay, events = std::move(events), start, rate,
           stop = std::move(stop), done = std::move(done)] {
        platform::thread::set_name("file feeder");
        platform::thread::raise(platform::thread::Priority::High);
        for (const auto& e : events) {
            const std::uint64_t due = stamp_after(start, e.time, rate);
            while (korvane_base::add_saturating(clock->now(), delay) < due) {
                // The flag is read only while an event is still ahead of time; events already due
                // go out without a look at it.
                if (stop->load(std::memory_order_acquire)) {
                    done->store(true, std::memory_order_release);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            // A failed send leaves the loop rather than the function, so the store below still
            // raises the done flag.
            if (!sender.send({due, e.channel, e.kind})) break;
        }
        done->store(true, std::memory_order_release);
    }).detach();
    return end;
}

std::uint64_t play_file(const Player& player, std::vector<korvane_core::midi::Event> events,
                        std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<std::atomic<bool>> done) {
    return play_file(player.feed(), std::move(events), std::move(stop), std::move(done));
}

}  // namespace korvane::player
