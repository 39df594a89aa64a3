/*
 * Plays a list of timed MIDI events into the player in step with its sample clock. A `Walk` on its
 * own thread loops over two jobs, carrying out a pending seek and sending the next due event,
 * while `Transport` handles read or set the shared atomic cells. File time maps to the clock
 * through `origin`: an event sounds at `origin` plus its offset in frames, so a seek shifts
 * `origin` and picks the next event anew. The loop ends when the stop flag is up or a send fails.
 */
#include "korvane/player/transport.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <utility>

#include "korvane/player/frames.hpp"
#include "korvane/player/spawn.hpp"
#include "korvane_base/fatal.hpp"
#include "platform/thread.hpp"

namespace korvane::player {

namespace {

using korvane_core::midi::Event;
using korvane_core::midi::EventKind;
using Tag = EventKind::Tag;

constexpr auto LOOK = std::chrono::milliseconds(2);
// Lets the panic reach the engine and its releases start before the pedals come back.
constexpr auto AFTER_PANIC = std::chrono::milliseconds(30);

// The thread's own state: what it sends, to whom, and where it is in the file.
class Walk {
public:
    // Members are initialised in declaration order, so `feed_` and `rate_` must stay declared
    // ahead of what is computed from them; the parameter `feed` is already moved from by then.
    Walk(std::shared_ptr<Transport::Cells> cells, Feed feed, std::vector<Event> events, double length)
        : cells_(std::move(cells)),
          feed_(std::move(feed)),
          events_(std::move(events)),
          rate_(feed_.clock->rate()),
          delay_(feed_.delay),
          // The length in frames, truncated.
          length_frames_(signed_frames(korvane_base::saturating_cast<std::uint64_t>(length * rate_))) {}

    void run() {
        platform::thread::set_name("file transport");
        platform::thread::raise(platform::thread::Priority::High);
        while (!cells_->stop.load(std::memory_order_acquire)) {
            const std::uint64_t target = cells_->seek.load(std::memory_order_acquire);
            if (target != Transport::NONE && !carry_out(target)) break;
            if (!step()) break;
        }
        cells_->ended.store(true, std::memory_order_release);
    }

private:
    // Events are sent one delay before they sound: with a delay of 480, an event at 10000 goes out
    // once the clock reads 9520.
    std::int64_t ahead() const noexcept { return signed_frames(korvane_base::add_saturating(feed_.clock->now(), delay_)); }
    std::int64_t offset(const Event& e) const noexcept { return frames_of(e.time, rate_); }

    // Moves the play point to `target` frames into the file; false when the player is gone.
    bool carry_out(std::uint64_t target) {
        if (!feed_.commands.send(Cmd{Cmd::Panic{}})) return false;
        std::this_thread::sleep_for(AFTER_PANIC);
        // Read after the sleep; a time taken before it would put the play point 30 ms past the
        // target at once.
        const std::int64_t now = ahead();
        const std::int64_t t = signed_frames(target);
        // With `now` at 100480 and a target of 48000 the origin becomes 52480, so an event at
        // 48000 falls due at 100480.
        cells_->origin.store(add_frames(now, -t), std::memory_order_release);
        cells_->last_target.store(target, std::memory_order_release);
        next_ = static_cast<std::size_t>(
            std::partition_point(events_.begin(), events_.end(), [&](const Event& e) { return offset(e) < t; }) -
            events_.begin());
        if (cells_->sound.load(std::memory_order_relaxed) && !restore_pedals(static_cast<std::uint64_t>(now))) return false;
        // A file that had played out counts as playing again; the thread stays alive past the last
        // event for this.
        cells_->ended.store(false, std::memory_order_release);
        std::uint64_t expected = target;
        // Clears the request only if it is still this target; a newer one stays, and the next
        // round of `run` takes it. As this follows the store to `origin`, `position` reads the new
        // origin once it sees no pending seek.
        cells_->seek.compare_exchange_strong(expected, Transport::NONE, std::memory_order_acq_rel);
        return true;
    }

    // Sends again, at `now`, the last value each channel's pedals had before the play point:
    // channel by channel, sustain, sostenuto, soft.
    bool restore_pedals(std::uint64_t now) {
        constexpr std::size_t NONE = ~std::size_t{0};
        std::array<std::array<std::size_t, 3>, 16> last{};
        for (auto& ch : last) ch.fill(NONE);
        for (std::size_t i = next_; i-- > 0;) {
            const Event& e = events_[i];
            const auto tag = e.kind.tag();
            if (e.channel >= 16 || (tag != Tag::Sustain && tag != Tag::Sostenuto && tag != Tag::Soft)) continue;
            // The index is the distance from `Sustain`, so the tags for sustain, sostenuto and
            // soft must stay consecutive and in that order.
            auto& slot = last[e.channel][static_cast<std::size_t>(tag) - static_cast<std::size_t>(Tag::Sustain)];
            if (slot == NONE) slot = i;
        }
        for (std::uint8_t ch = 0; ch < 16; ++ch)
            for (const std::size_t i : last[ch])
                if (i != NONE && !feed_.events.send({now, ch, events_[i].kind})) return false;
        return true;
    }

    // One look at the clock: sends the next event when it is due, else waits 2 ms. False when
    // the player is gone.
    bool step() {
        const std::int64_t origin = cells_->origin.load(std::memory_order_acquire);
        if (next_ == events_.size()) {
            // Measured without the delay: the last event was sent early and may still have to
            // sound.
            if (signed_frames(feed_.clock->now()) >= add_frames(origin, length_frames_))
                cells_->ended.store(true, std::memory_order_release);
            std::this_thread::sleep_for(LOOK);
            return true;
        }
        const Event& e = events_[next_];
        const std::int64_t s = add_frames(origin, offset(e));
        if (ahead() < s) {
            std::this_thread::sleep_for(LOOK);
            return true;
        }
        if (cells_->sound.load(std::memory_order_relaxed)) {
            EventKind kind = e.kind;
            // A note-on with velocity 0 is a note-off in MIDI, so the curve must not touch it.
            if (kind.tag() == Tag::NoteOn && kind.velocity() > 0 && feed_.velocities->curve_on())
                kind = EventKind::NoteOn(kind.key(), feed_.velocities->map_note_on(kind.velocity()));
            const auto stamp = static_cast<std::uint64_t>(std::max<std::int64_t>(s, 0));
            if (!feed_.events.send({stamp, e.channel, kind})) return false;
        }
        // Advances with the sound off as well, which keeps the place. No sleep follows, so the
        // notes of a chord go out in a row.
        ++next_;
        return true;
    }

    std::shared_ptr<Transport::Cells> cells_;
    Feed feed_;
    std::vector<Event> events_;
    double rate_;
    std::uint64_t delay_;
    std::int64_t length_frames_;
    std::size_t next_ = 0;
};

double length_of(const std::vector<Event>& events) noexcept { return events.empty() ? 0.0 : events.back().time; }

}  // namespace

Transport::Transport(std::shared_ptr<Cells> cells, std::shared_ptr<const OutputClock> clock, double length) noexcept
    : cells_(std::move(cells)), clock_(std::move(clock)), length_(length) {}

Transport Transport::start(const Feed& feed, std::vector<Event> events) {
    const double length = length_of(events);
    auto cells = std::make_shared<Cells>();
    cells->origin.store(signed_frames(korvane_base::add_saturating(feed.clock->now(), feed.delay)));
    Transport handle(cells, feed.clock, length);
    handle.started_ = true;
    // This pointer refers to the stop flag but shares ownership of all the cells, so the flag
    // lives as long as the pointer does.
    handle.thread_ = OwnedThread(std::shared_ptr<std::atomic<bool>>(cells, &cells->stop),
                                 spawn([walk = Walk(cells, feed, std::move(events), length)]() mutable { walk.run(); }));
    return handle;
}

Transport Transport::ready(std::shared_ptr<const OutputClock> clock, double length, double at) {
    auto cells = std::make_shared<Cells>();
    cells->stop.store(true);
    cells->ended.store(true);
    // `clamp` would let a NaN through, so it is replaced first; a negative length would give
    // bounds in the wrong order.
    const double held = std::clamp(std::isnan(at) ? 0.0 : at, 0.0, std::max(length, 0.0));
    cells->resume.store(korvane_base::saturating_cast<std::uint64_t>(std::round(held * clock->rate())));
    return Transport(std::move(cells), std::move(clock), length);
}

Transport Transport::clone() const {
    Transport other(cells_, clock_, length_);
    other.flag_ = flag_;
    other.started_ = started_;
    return other;
}

void Transport::check_length() const {
    if (std::isnan(length_)) korvane_base::fatal("transport: a length that is not a number");
}

std::optional<std::uint64_t> Transport::resume_point() const noexcept {
    const std::uint64_t r = cells_->resume.load(std::memory_order_relaxed);
    if (r == NONE) return std::nullopt;
    return r;
}

double Transport::position() const {
    check_length();
    const double rate = clock_->rate();
    double seconds = 0.0;
    if (const std::uint64_t r = cells_->resume.load(std::memory_order_relaxed); r != NONE) {
        seconds = static_cast<double>(r) / rate;
    } else if (const std::uint64_t s = cells_->seek.load(std::memory_order_acquire); s != NONE) {
        seconds = static_cast<double>(s) / rate;
    } else {
        const std::int64_t since = add_frames(signed_frames(clock_->now()), -origin());
        // Just after a seek the clock is still one delay short of the target, so the position
        // stands at the target until the sound catches up.
        const std::int64_t at = std::max(since, signed_frames(last_seek_target()));
        seconds = static_cast<double>(at) / rate;
    }
    return std::clamp(seconds, 0.0, length_);
}

void Transport::seek(double seconds) {
    check_length();
    const double held = std::clamp(std::isnan(seconds) ? 0.0 : seconds, 0.0, length_);
    cells_->seek.store(korvane_base::saturating_cast<std::uint64_t>(held * clock_->rate()), std::memory_order_release);
}

void Transport::stop() {
    if (cells_->resume.load(std::memory_order_relaxed) == NONE) {
        const double at = std::round(position() * clock_->rate());
        cells_->resume.store(korvane_base::saturating_cast<std::uint64_t>(at), std::memory_order_relaxed);
    }
    // Raised after the resume point is stored, so a thread that sees the flag up sees the point as
    // well.
    cells_->stop.store(true, std::memory_order_release);
}

}  // namespace korvane::player
