#include "korvane/keytake/take_player.hpp"

#include <array>
#include <chrono>
#include <utility>

#include "korvane/keytake/held.hpp"
#include "korvane/player/frames.hpp"
#include "korvane/player/spawn.hpp"
#include "platform/thread.hpp"

namespace korvane::keytake {

namespace {

using korvane_core::midi::EventKind;
using Tag = EventKind::Tag;

// The bytes a thru port gets for `kind` on channel `ch`; none for kinds an instrument has no
// message for.
std::optional<std::array<std::uint8_t, 3>> port_message(EventKind kind, std::uint8_t ch) noexcept {
    ch &= 0x0F;
    switch (kind.tag()) {
        case Tag::NoteOn: return std::array<std::uint8_t, 3>{std::uint8_t(0x90 + ch), kind.key(), kind.velocity()};
        case Tag::NoteOff: return std::array<std::uint8_t, 3>{std::uint8_t(0x80 + ch), kind.key(), 0};
        case Tag::Sustain: return std::array<std::uint8_t, 3>{std::uint8_t(0xB0 + ch), 64, kind.value()};
        case Tag::Sostenuto: return std::array<std::uint8_t, 3>{std::uint8_t(0xB0 + ch), 66, kind.value()};
        case Tag::Soft: return std::array<std::uint8_t, 3>{std::uint8_t(0xB0 + ch), 67, kind.value()};
        default: return std::nullopt;
    }
}

class Replay {
public:
    Replay(player::Feed feed, std::shared_ptr<player::ThruPort> thru, std::shared_ptr<const FinishedTake> take,
           std::shared_ptr<TakeControls> controls)
        : feed_(std::move(feed)),
          thru_(std::move(thru)),
          take_(std::move(take)),
          controls_(std::move(controls)),
          // Taken when Play is pressed rather than when the thread first runs, so the take
          // starts where the caller saw the clock.
          start_(ahead()) {}

    void run() {
        platform::thread::set_name("take player");
        platform::thread::raise(platform::thread::Priority::High);
        const double rate = feed_.clock->rate();
        std::uint64_t start = start_;
        for (bool again = true; again;) {
            for (const auto& e : take_->events) {
                const std::uint64_t t = player::stamp_after(start, e.time, rate);
                if (!wait_for(t)) return end();
                held_.apply(e.kind);
                send(t, e.kind);
            }
            // The next pass begins exactly one take length after this one.
            start = player::stamp_after(start, take_->length, rate);
            if (!wait_for(start)) return end();
            again = controls_->loop.load(std::memory_order_relaxed);
        }
        end();
    }

private:
    std::uint64_t ahead() const noexcept { return korvane_base::add_saturating(feed_.clock->now(), feed_.delay); }

    // Waits until frame `t` is one delay away; false when the stop flag is seen first.
    bool wait_for(std::uint64_t t) const {
        for (;;) {
            if (controls_->stop.load(std::memory_order_acquire)) return false;
            if (ahead() >= t) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Failed sends are lost: a player or an instrument that has gone hears nothing more.
    void send(std::uint64_t t, EventKind kind) {
        const std::uint8_t ch = controls_->channel.load(std::memory_order_relaxed);
        if (thru_) {
            std::lock_guard lock(thru_->lock);
            if (thru_->port) {
                if (const auto bytes = port_message(kind, ch)) thru_->port->send_raw(*bytes);
                return;
            }
        }
        feed_.events.send({t, ch, kind});
    }

    // Releases whatever the take left down, all at one stamp, then says it is done.
    void end() {
        const std::uint64_t t = ahead();
        held_.releases([&](EventKind kind) { send(t, kind); });
        controls_->done.store(true, std::memory_order_release);
    }

    player::Feed feed_;
    std::shared_ptr<player::ThruPort> thru_;
    std::shared_ptr<const FinishedTake> take_;
    std::shared_ptr<TakeControls> controls_;
    std::uint64_t start_;
    Held held_;
};

}  // namespace

Playing play(const player::Feed& feed, std::shared_ptr<player::ThruPort> thru, std::shared_ptr<const FinishedTake> take,
             std::shared_ptr<TakeControls> controls) {
    auto thread = player::spawn([replay = Replay(feed, std::move(thru), std::move(take), controls)]() mutable { replay.run(); });
    std::shared_ptr<std::atomic<bool>> stop(controls, &controls->stop);
    return Playing(std::move(controls), player::OwnedThread(std::move(stop), std::move(thread)));
}

}  // namespace korvane::keytake
