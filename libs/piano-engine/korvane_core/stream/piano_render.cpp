// The adapter's render calls: pitch movements and timed releases before the piano engine runs,
// the amplifier, equaliser and gain after it.
#include <algorithm>
#include <cmath>

#include "korvane_core/stream/piano.hpp"

namespace korvane_core::stream::piano {

namespace {

constexpr double TWO_PI_4HZ = 25.132741228718345;  // a 4 Hz vibrato, in radians per second
// The mean of both channels is multiplied by this before the amplifier and divided by it after, so
// it changes how far the signal reaches into the amplifier's curve but not the level of whatever
// passes through unchanged: 0.5 and 0.3 enter as 0.4 x 0.74 = 0.296.
constexpr double MIX_LEVEL = 0.74;                   // how hard the mono sum drives the amplifier

// 0 below 0, 1 above 1, an S-curve between.
double smooth(double u) noexcept { return (3 - 2 * u) * u * u; }

}  // namespace

bool PianoStrings::pieces() { return true; }

void PianoStrings::process(std::span<float> left, std::span<float> right) noexcept {
    render(left, right, BLOCK_FRAMES, false);
}

void PianoStrings::process_piece(std::span<float> left, std::span<float> right) noexcept {
    render(left, right, std::min(left.size(), BLOCK_FRAMES), true);
}

void PianoStrings::render(std::span<float> left, std::span<float> right, std::size_t frames, bool piece) noexcept {
    require_frames(left, right, frames);
    // Bends and due note-offs must reach the engine before it runs, or they would miss these
    // frames.
    step(frames);
    synth_.run(left, right, frames, piece);
    finish(left.first(frames), right.first(frames));
}

bool PianoStrings::idle() noexcept { return synth_.idle() && (!amp_ || amp_->at_rest()); }

std::size_t PianoStrings::active_voices() noexcept { return synth_.voices().size(); }

void PianoStrings::step(std::size_t frames) noexcept {
    const double n = static_cast<double>(frames);
    // Taking the share from the elapsed time makes the glide independent of the block size; after
    // 20 ms about 63% of the distance is covered.
    const double c = 1 - std::exp(-(n / rate_) / 0.02);  // 20 ms smoothing of bend targets
    for (Moving& m : moves_) {
        m.current += (m.target - m.current) * c;
        const double o = static_cast<double>(m.elapsed) / rate_;
        double b = m.current;
        switch (m.art) {
            // Waits 0.25 s, then rises over half a second: at 0.5 s the curve is at one half,
            // which adds 100 x amount.
            case 7: b += smooth(std::clamp((o - 0.25) * 2, 0.0, 1.0)) * m.amount * 200; break;
            case 8: {
                // 1 - cos runs from 0 to 2, so the 0.5 here makes the swing reach 52 x amount on
                // one side of the pitch. The depth fades in over 0.1 s.
                const double depth = m.amount * 52 * std::min(o / 0.1, 1.0) * 0.5;
                b += (1 - std::cos(o * TWO_PI_4HZ)) * depth;
                break;
            }
            case 9: {
                // The vibrato stays still for the first third of the growing time and is full at
                // its end: with 0.9 s it starts at 0.3 s and is half deep at 0.6 s.
                const double u = std::clamp((o / std::max(vibrato_grow_, 0.05) - 1.0 / 3) / (2.0 / 3), 0.0, 1.0);
                b += (1 - std::cos(o * TWO_PI_4HZ)) * (m.amount * 52 * smooth(u) * 0.5);
                break;
            }
            default: break;
        }
        // A slide of 2 starts 200 away and is 100 away halfway through its time. The lower bound
        // keeps a zero slide time from dividing by zero.
        if (m.slide != 0) b += (1 - std::min(o / std::max(m.slide_time, 0.001), 1.0)) * m.slide * 100;
        // A plain note costs only these comparisons.
        if (m.art != 0 || m.target != 0 || b != 0) synth_.bend_key(m.key - 21u, b);
        m.elapsed += frames;
    }
    // A release 100 frames away survives a 64-frame step with 36 left and fires at offset 36 of
    // the next. One due exactly at the end of a step drops to 0 and fires at the start of the
    // following one.
    for (std::size_t i = 0; i < releases_.size();) {
        Release& r = releases_[i];
        if (r.frames >= frames) {
            r.frames -= frames;
            ++i;
            continue;
        }
        queue(std::min<std::uint64_t>(r.frames, BLOCK_FRAMES - 1), piano_engine::midi::EventKind::note_off(r.key));
        // The index stays put, since the next release has moved into this slot.
        releases_.erase(releases_.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void PianoStrings::finish(std::span<float> left, std::span<float> right) noexcept {
    if (amp_) {
        const std::size_t n = std::min(left.size(), right.size());
        mono_.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            mono_[i] = ((static_cast<double>(left[i]) + static_cast<double>(right[i])) * 0.5) * MIX_LEVEL;
        amp_->process(mono_);
        // The amplifier's output is mono, so both channels get the same sample and the stereo
        // image ends here.
        for (std::size_t i = 0; i < n; ++i) left[i] = right[i] = static_cast<float>(mono_[i] / MIX_LEVEL);
    }
    if (eq_) eq_->process(left, right);
    if (gain_ != 1.0f)
        for (std::size_t i = 0; i < left.size(); ++i) {
            left[i] *= gain_;
            right[i] *= gain_;
        }
}

}  // namespace korvane_core::stream::piano
