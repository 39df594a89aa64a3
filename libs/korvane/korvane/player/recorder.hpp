#pragma once
#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "korvane/player/report.hpp"
#include "korvane/player/stats.hpp"
#include "korvane_core/midi/event_kind.hpp"

namespace korvane::player {

// The output recording, inside the renderer on the audio thread: keeps the last second of
// output while armed, starts at the first note-on, reports every block and every played note,
// and decides where the recording ends. It writes no file. The recording state (0 off, 1 armed,
// 2 recording) lives in the statistics so the window can show it.
//
// Made off the audio path (the pre-roll's room is allocated here); afterwards nothing allocates,
// frees or waits. When the reports no longer fit (the owner is not reading), the recording is
// cut short with `Rec::Ended` (trim 0), never silently holed.
class Recorder {
public:
    Recorder(ReportSender reports, double rate, std::shared_ptr<Stats> stats);

    // `Cmd::Record`: arm (on) or end; `fade_after` in seconds.
    void command(std::optional<double> fade_after, bool on) noexcept;
    // A due event, before it goes to the engines; `rendered` is the block's first frame.
    void event(std::uint64_t time, std::uint8_t channel, korvane_core::midi::EventKind kind,
               std::uint64_t rendered) noexcept;
    // The block's mix before the output gain and the limiter.
    void block(std::span<const float> left, std::span<const float> right) noexcept;
    // `Cmd::Panic`: held keys and pedals forgotten; a running recording goes on.
    void panic() noexcept;

    // The value of pedal `p` (0 sustain, 1 sostenuto, 2 soft) held on `channel`.
    std::uint8_t pedal(std::uint8_t channel, std::size_t p) const noexcept { return pedals_[channel & 15][p]; }

private:
    enum State : std::uint8_t { OFF = 0, ARMED = 1, RECORDING = 2 };

    State state() const noexcept;
    void set_state(State s) noexcept;
    void start(std::uint64_t rendered) noexcept;
    void end(std::uint64_t trim) noexcept;
    bool any_key_held() const noexcept;
    void report_event(std::uint64_t time, std::uint8_t channel, korvane_core::midi::EventKind kind) noexcept;

    ReportSender reports_;
    const double rate_;
    const std::uint64_t second_;  // ⌊rate⌋ frames
    std::shared_ptr<Stats> stats_;

    std::optional<std::uint64_t> fade_after_;
    bool ending_ = false;
    std::uint64_t fade_left_ = 0;
    // The last second while armed, interleaved stereo, as a circular buffer.
    std::vector<float> pre_roll_;
    std::size_t pre_roll_start_ = 0;
    std::size_t pre_roll_size_ = 0;
    std::array<std::bitset<128>, 16> keys_{};
    std::array<std::array<std::uint8_t, 3>, 16> pedals_{};
    // Signed: a recording that starts within the first second begins before frame 0.
    std::int64_t start_ = 0;
    std::uint64_t frames_ = 0;
    std::uint64_t silent_run_ = 0;
    std::uint64_t since_event_ = 0;
};

}  // namespace korvane::player
