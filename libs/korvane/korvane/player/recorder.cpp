/*
 * Turns the rendered mix and the played events into a stream of reports: a start with the
 * pre-roll, then events and blocks, then an end with the frames to trim. A command arms or ends
 * it, a note-on while armed starts it, and silence, a fade or the length limit closes it in block.
 * The events of a block must come before its audio, because start counts back from the block's
 * first frame and block then adds that block's samples. Keys and pedals are tracked in every
 * state, so a take can open with pedals already down.
 */
#include "korvane/player/recorder.hpp"

#include <algorithm>
#include <cmath>

#include "korvane_base/numeric.hpp"

namespace korvane::player {

using korvane_core::midi::EventKind;
using Tag = EventKind::Tag;

namespace {

// Samples at or below this are silence for the end of a recording (about −90 dBFS).
constexpr float SILENCE = 3.2e-5f;

// Rounds down to whole frames: 0.25 s at 22050 Hz is 5512.5 and gives 5512.
std::uint64_t frames_of(double seconds, double rate) noexcept {
    return korvane_base::saturating_cast<std::uint64_t>(std::floor(seconds * rate));
}

}  // namespace

// The pre-roll holds two floats a frame, 96000 at 48000 Hz. Its size reads second_, which works
// because second_ is declared before it.
Recorder::Recorder(ReportSender reports, double rate, std::shared_ptr<Stats> stats)
    : reports_(std::move(reports)),
      rate_(rate),
      second_(frames_of(1.0, rate)),
      stats_(std::move(stats)),
      pre_roll_(2 * second_) {}

Recorder::State Recorder::state() const noexcept {
    return static_cast<State>(stats_->recording.load(std::memory_order_relaxed));
}

void Recorder::set_state(State s) noexcept { stats_->recording.store(s, std::memory_order_relaxed); }

// Arming works only from OFF and empties the pre-roll, so nothing heard before is kept. Ending a
// running take goes in two steps: the first command starts a 4 s countdown that block runs down, a
// second one ends it at once. While armed nothing has been reported yet, so no end is reported
// either.
void Recorder::command(std::optional<double> fade_after, bool on) noexcept {
    if (on) {
        if (state() != OFF) return;
        fade_after_ = fade_after ? std::optional(frames_of(*fade_after, rate_)) : std::nullopt;
        ending_ = false;
        pre_roll_start_ = 0;
        pre_roll_size_ = 0;
        set_state(ARMED);
        return;
    }
    switch (state()) {
        case RECORDING:
            if (!ending_) {
                ending_ = true;
                fade_left_ = frames_of(4.0, rate_);
            } else {
                end(0);
            }
            break;
        case ARMED: set_state(OFF); break;
        case OFF: break;
    }
}

void Recorder::end(std::uint64_t trim) noexcept {
    reports_.send_ended(trim);
    set_state(OFF);
}

// A refused event ends the take, so a caller that sends several must check the state after each.
void Recorder::report_event(std::uint64_t time, std::uint8_t channel, EventKind kind) noexcept {
    if (!reports_.send_event(time, channel, kind)) {
        end(0);
        return;
    }
    since_event_ = 0;
}

void Recorder::event(std::uint64_t time, std::uint8_t channel, EventKind kind, std::uint64_t rendered) noexcept {
    const std::uint8_t c = channel & 15;
    bool reportable = false;
    switch (kind.tag()) {
        case Tag::NoteOn:
            keys_[c].set(kind.key() & 127);
            // Starting here, before the state check below, lets the note that starts the take be
            // reported in it too.
            if (state() == ARMED) start(rendered);
            reportable = true;
            break;
        case Tag::NoteOff:
            // Read before the reset: a release counts only if its key was held, so a stray one is
            // not reported.
            reportable = keys_[c].test(kind.key() & 127);
            keys_[c].reset(kind.key() & 127);
            break;
        case Tag::Sustain:
        case Tag::Sostenuto:
        case Tag::Soft:
            pedals_[c][kind.tag_byte() - static_cast<std::uint8_t>(Tag::Sustain)] = kind.value();
            reportable = true;
            break;
        default: break;
    }
    if (state() != RECORDING || !reportable) return;
    // A late event is placed at the block's first frame. With start_ at 52352 and the block at
    // 100352, a note timed 100000 is reported at 48000, not 47648.
    const auto at = static_cast<std::int64_t>(std::max(time, rendered)) - start_;
    report_event(static_cast<std::uint64_t>(std::max<std::int64_t>(at, 0)), c, kind);
}

void Recorder::start(std::uint64_t rendered) noexcept {
    const std::size_t room = pre_roll_.size();
    // Zeros stand in for pre-roll not yet filled, so the lead-in always has the same length. Armed
    // for 0.5 s at 48000 Hz, 48000 floats are kept and 48000 zeros added, which makes 48000
    // frames.
    const std::size_t zeros = room - pre_roll_size_;
    // The pre-roll in order, oldest first: it may wrap around the end of its buffer.
    const std::size_t first = std::min(pre_roll_size_, room - pre_roll_start_);
    const std::span<const float> all(pre_roll_);
    bool sent = false;
    if (first == pre_roll_size_) {
        sent = reports_.send_started(all.subspan(pre_roll_start_, pre_roll_size_), zeros);
    } else {
        // Rotate in place so the pre-roll reads as one run (the buffer is only ours).
        std::rotate(pre_roll_.begin(), pre_roll_.begin() + static_cast<std::ptrdiff_t>(pre_roll_start_), pre_roll_.end());
        pre_roll_start_ = 0;
        sent = reports_.send_started(all.first(pre_roll_size_), zeros);
    }
    if (!sent) {
        // No room even to begin: the take is over before it started.
        set_state(OFF);
        return;
    }
    const std::uint64_t frames = (zeros + pre_roll_size_) / 2;
    start_ = static_cast<std::int64_t>(rendered) - static_cast<std::int64_t>(frames);
    frames_ = frames;
    silent_run_ = 0;
    since_event_ = 0;
    ending_ = false;
    set_state(RECORDING);
    // Pedals already down are reported at time 0, since their own events came before the take.
    for (std::uint8_t c = 0; c < 16; ++c) {
        for (std::size_t p = 0; p < 3; ++p) {
            const std::uint8_t v = pedals_[c][p];
            if (v == 0) continue;
            const auto kind = p == 0 ? EventKind::Sustain(v) : p == 1 ? EventKind::Sostenuto(v) : EventKind::Soft(v);
            report_event(0, c, kind);
            if (state() != RECORDING) return;
        }
    }
}

bool Recorder::any_key_held() const noexcept {
    return std::any_of(keys_.begin(), keys_.end(), [](const std::bitset<128>& k) { return k.any(); });
}

void Recorder::block(std::span<const float> left, std::span<const float> right) noexcept {
    const std::size_t n = left.size();
    const State s = state();
    if (s == ARMED) {
        const std::size_t room = pre_roll_.size();
        if (room == 0) return;
        for (std::size_t i = 0; i < n; ++i) {
            for (const float v : {left[i], right[i]}) {
                // Once the buffer is full this index is the oldest sample's, which is overwritten
                // before the start moves on by one.
                pre_roll_[(pre_roll_start_ + pre_roll_size_) % room] = v;
                if (pre_roll_size_ < room) {
                    ++pre_roll_size_;
                } else {
                    pre_roll_start_ = (pre_roll_start_ + 1) % room;
                }
            }
        }
        return;
    }
    if (s != RECORDING) return;
    if (!reports_.send_block(left, right.first(n))) {
        end(0);
        return;
    }
    frames_ += n;
    stats_->frames_recorded.store(frames_, std::memory_order_relaxed);
    const auto quiet = [](std::span<const float> x) {
        return std::all_of(x.begin(), x.end(), [](float v) { return std::fabs(v) <= SILENCE; });
    };
    // Silence is counted in whole blocks, and a held key resets it, so a long quiet note does not
    // end the take.
    silent_run_ = !any_key_held() && quiet(left) && quiet(right.first(n)) ? silent_run_ + n : 0;
    since_event_ += n;
    if (ending_) fade_left_ = fade_left_ > n ? fade_left_ - n : 0;
    // Ends after 3 s of silence but keeps 1.5 s of it. At 48000 Hz in blocks of 1024 the run
    // reaches 144384, and 144384 − 72000 = 72384 frames are trimmed.
    if (silent_run_ >= frames_of(3.0, rate_)) {
        end(silent_run_ - frames_of(1.5, rate_));
    } else if ((ending_ && fade_left_ == 0) || (fade_after_ && !any_key_held() && since_event_ >= *fade_after_) ||
               frames_ >= frames_of(3600.0, rate_)) {
        end(0);
    }
}

void Recorder::panic() noexcept {
    keys_ = {};
    pedals_ = {};
}

}  // namespace korvane::player
