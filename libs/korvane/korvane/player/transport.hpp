#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "korvane/player/owned_thread.hpp"
#include "korvane/player/player.hpp"
#include "korvane_core/midi/event.hpp"

// The MIDI file transport: a loaded file played into the live player in real time, with a
// position the window shows, seeks, a stop that keeps where to resume, and a sound switch that
// the MIDI-out mode turns off while the same file plays on an output port.
//
// The application starts it and keeps the handle on its own thread; a clone serves the MIDI
// output follower's thread, which reads the position. Every shared cell is an atomic read and
// written whole, so nobody waits. Starting allocates the shared cells and the thread; the
// handle's calls allocate nothing.
namespace korvane::player {

class Transport {
public:
    // The seek request and resume point hold this while there is none.
    static constexpr std::uint64_t NONE = ~std::uint64_t{0};

    // Plays `events` (in time order) into the player behind `feed`, from one render-ahead delay
    // after the player's sample time now, on a thread owned by the returned handle.
    static Transport start(const Feed& feed, std::vector<korvane_core::midi::Event> events);
    // A file opened but not played: stopped at `at` seconds (held within 0 … length), with no
    // thread, so that the window can show the file, its length and its place before Play starts
    // a transport of its own.
    static Transport ready(std::shared_ptr<const OutputClock> clock, double length, double at = 0.0);

    // Another handle on the same shared cells; it owns no thread.
    Transport clone() const;

    // Dropping the handle that started the thread raises the stop flag and joins it.
    Transport(Transport&&) noexcept = default;
    Transport& operator=(Transport&&) noexcept = default;
    ~Transport() = default;

    // The position (s): the resume point after a stop; a pending seek's target; else where the
    // player's clock is in the file, never before the last seek target; within 0 … length.
    double position() const;
    // Moves the play point to `seconds` (held within 0 … length); the thread carries it out
    // within about 2 ms. A seek made while another is carried out is never lost.
    void seek(double seconds);
    // Keeps the current position as the resume point (unless one is kept), then stops the
    // thread. Playing again takes a new transport.
    void stop();

    // While off, the transport sends nothing to the player but keeps its place.
    void set_sound(bool on) noexcept { cells_->sound.store(on, std::memory_order_relaxed); }
    bool sound() const noexcept { return cells_->sound.load(std::memory_order_relaxed); }
    // Raised once the clock has passed the file's last event, and when the thread ends.
    bool ended() const noexcept { return cells_->ended.load(std::memory_order_acquire); }
    bool stopped() const noexcept { return cells_->stop.load(std::memory_order_acquire); }
    // Made by `start` to play, not by `ready`: together with `ended`, a file that played out.
    bool started() const noexcept { return started_; }
    // Samples from the file's start where a stop left it.
    std::optional<std::uint64_t> resume_point() const noexcept;
    void clear_resume_point() noexcept { cells_->resume.store(NONE, std::memory_order_relaxed); }
    bool seek_pending() const noexcept { return cells_->seek.load(std::memory_order_acquire) != NONE; }
    // The player's sample time at which the file's time 0 sounds; below 0 after a far seek made
    // soon after the player started.
    std::int64_t origin() const noexcept { return cells_->origin.load(std::memory_order_acquire); }
    std::uint64_t last_seek_target() const noexcept { return cells_->last_target.load(std::memory_order_acquire); }

    // The time (s) of the file's last event; 0 for a file without events.
    double length() const noexcept { return length_; }
    double rate() const noexcept { return clock_->rate(); }
    const std::shared_ptr<const OutputClock>& clock() const noexcept { return clock_; }
    // 1 from the start; the application may use it as it sees fit.
    std::uint8_t flag() const noexcept { return flag_; }
    void set_flag(std::uint8_t flag) noexcept { flag_ = flag; }

    struct Cells {
        std::atomic<std::int64_t> origin{0};
        std::atomic<std::uint64_t> seek{NONE};
        std::atomic<std::uint64_t> last_target{0};
        std::atomic<bool> sound{true};
        std::atomic<bool> stop{false};
        std::atomic<bool> ended{false};
        std::atomic<std::uint64_t> resume{NONE};
    };

    // The shared cells themselves, for readers on other threads (the follower's position).
    const Cells& cells() const noexcept { return *cells_; }

private:
    Transport(std::shared_ptr<Cells> cells, std::shared_ptr<const OutputClock> clock, double length) noexcept;
    void check_length() const;

    std::shared_ptr<Cells> cells_;
    std::shared_ptr<const OutputClock> clock_;
    double length_ = 0.0;
    std::uint8_t flag_ = 1;
    bool started_ = false;
    OwnedThread thread_;
};

}  // namespace korvane::player
