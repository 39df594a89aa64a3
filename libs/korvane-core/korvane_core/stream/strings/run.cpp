// The engine's rendering of one block or piece: events at their samples, the voices between them,
// then body, amplifier, equaliser, room and output gain.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <utility>

#include "korvane_base/denormals.hpp"
#include "korvane_base/fatal.hpp"
#include "korvane_base/numeric.hpp"
#include "korvane_core/stream/room.hpp"
#include "korvane_core/stream/strings/engine.hpp"

namespace korvane_core::stream::strings {

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t nanoseconds(Clock::time_point from, Clock::time_point to) noexcept {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count());
}

// A note-on with velocity 0 counts as a note-off, as MIDI has it, so the queue's ordering treats
// both alike.
bool is_note_off(const midi::EventKind& kind) noexcept {
    using Tag = midi::EventKind::Tag;
    return kind.tag() == Tag::NoteOff || (kind.tag() == Tag::NoteOn && kind.velocity() == 0);
}

// Whether a voice has fallen 100 dB under its start: the sum of its oscillators' magnitudes
// below 1e-5 of the sum they started with. The sum stops early once it is loud enough.
bool faded_out(const Voice& v) noexcept {
    // A voice with no oscillators left sums to 0 and counts as faded, since start() sets level_ref
    // to at least 1e-12.
    const double floor = 1e-5 * v.level_ref;
    double sum = 0.0;
    const auto re = v.oscs.re(), im = v.oscs.im();
    for (std::size_t i = 0; i < re.size(); ++i) {
        sum += std::sqrt(re[i] * re[i] + im[i] * im[i]);
        if (sum >= floor) return false;
    }
    return sum < floor;
}

std::uint64_t oscillators_of(const std::vector<Voice>& voices) noexcept {
    std::uint64_t n = 0;
    for (const auto& v : voices) n += v.oscs.size();
    return n;
}

}  // namespace

// The loop cuts the n samples into segments in which nothing changes from outside, and the later
// stages then work on the whole sum at once. Event offsets count from the start of this call,
// while strikes and trills carry absolute sample times, compared through block_start_.
void StringEngine::run(std::span<float> left, std::span<float> right, std::size_t n, bool pieces) noexcept {
    require_frames(left, right, n);
    // A piece of no frames has no sample to apply the queued events at: they wait for the next.
    if (n == 0) return;
    korvane_base::FlushDenormals flush;
    // Read once, so that a switch in mid-run cannot pair a real end time with an empty start time.
    const bool measuring = MEASURING.load(std::memory_order_relaxed);
    const Clock::time_point start = measuring ? Clock::now() : Clock::time_point{};
    // Voices and oscillators are counted here and again after the loop, before the quiet ones go;
    // the larger count is reported.
    std::uint64_t most_voices = voices_.size();
    std::uint64_t most_oscillators = oscillators_of(voices_);
    segments_ = 0;
    note_starts_ = 0;

    std::fill_n(voice_sum_.begin(), n, 0.0);

    // Take the whole queue; at one offset note-offs go first, otherwise arrival order stands.
    // An in-place stable insertion sort: the library's stable sort may allocate.
    std::swap(queue_, taken_);
    queue_.clear();
    // An event past the end is applied at the last sample rather than lost. The early return for n
    // == 0 keeps n - 1 from wrapping.
    for (auto& q : taken_) q.offset = std::min(q.offset, n - 1);
    const auto before = [](const Queued& a, const Queued& b) noexcept {
        // Whatever is not a note-off counts as "on" here, so a note-on and any other kind at one
        // offset keep their arrival order.
        const bool a_on = !is_note_off(a.kind), b_on = !is_note_off(b.kind);
        return a.offset < b.offset || (a.offset == b.offset && !a_on && b_on);
    };
    for (std::size_t i = 1; i < taken_.size(); ++i) {
        Queued item = taken_[i];
        std::size_t j = i;
        for (; j > 0 && before(item, taken_[j - 1]); --j) taken_[j] = taken_[j - 1];
        taken_[j] = item;
    }

    std::size_t next = 0;
    std::size_t p = 0;
    while (p < n) {
        current_offset_ = p;
        for (; next < taken_.size() && taken_[next].offset <= p; ++next) apply(taken_[next].kind);
        current_offset_ = p;
        perform();
        play_due_strikes();
        step_trills();
        // The segment runs to whatever happens next: an event, a strike, a trill's change.
        std::size_t e = n;
        // With n = 256, an event at 100 and a strike 40 samples after block_start_, the segments
        // are 0-40, 40-100 and 100-256. An absolute time already past gives 0 instead of wrapping
        // below zero.
        if (next < taken_.size()) e = std::min(e, taken_[next].offset);
        if (!strikes_.empty())
            e = std::min<std::uint64_t>(e, strikes_.front().time > block_start_ ? strikes_.front().time - block_start_ : 0);
        for (const auto& t : trills_)
            e = std::min<std::uint64_t>(e, t.next_change > block_start_ ? t.next_change - block_start_ : 0);
        // Everything due at p has been handled, so the next thing lies beyond it.
        e = std::max(e, p + 1);
        render_voices(p, e);
        ++segments_;
        p = e;
    }
    taken_.clear();
    // These bursts join before the body stage and so pass through all that follows; body_bursts_
    // go only into the convolvers' input and miss the dry share of the mix.
    string_bursts_.take_into(std::span<double>(voice_sum_.data(), n));

    most_voices = std::max<std::uint64_t>(most_voices, voices_.size());
    most_oscillators = std::max(most_oscillators, oscillators_of(voices_));
    // Moved on only after the loop, which measures strikes and trills against the old start.
    block_start_ += n;
    remove_quiet_voices();
    const Clock::time_point voices_done = measuring ? Clock::now() : Clock::time_point{};

    body_stage(n, pieces);
    if (amp_) {
        const std::span<double> sum(voice_sum_.data(), n);
        for (double& x : sum) x *= kAmpInputGain;
        amp_->process(sum);
        for (double& x : sum) x /= kAmpInputGain;
    }
    const Clock::time_point body_done = measuring ? Clock::now() : Clock::time_point{};

    for (std::size_t k = 0; k < n; ++k) {
        left[k] = static_cast<float>(voice_sum_[k]);
        right[k] = body_second_ ? static_cast<float>(right_sum_[k]) : left[k];
    }
    const std::span<float> l = left.first(n), r = right.first(n);
    if (eq_) eq_->process(l, r);
    const Clock::time_point eq_done = measuring ? Clock::now() : Clock::time_point{};

    // Once the room is handed over, the output gain is left out along with it, and the signal
    // leaves as the equaliser made it.
    if (!room_handed_over_) {
        if (room_) room_->run(l, r, pieces);
        for (std::size_t k = 0; k < n; ++k) {
            l[k] *= output_gain_;
            r[k] *= output_gain_;
        }
    }

    if (measuring) {
        const Clock::time_point room_done = Clock::now();
        StageCosts piece;
        piece.voices_ns = nanoseconds(start, voices_done);
        piece.body_ns = nanoseconds(voices_done, body_done);
        piece.eq_ns = nanoseconds(body_done, eq_done);
        piece.room_ns = nanoseconds(eq_done, room_done);
        // The field partials carries the voice count, and resonance_partials the oscillator count.
        piece.partials = most_voices;
        piece.resonance_partials = most_oscillators;
        piece.blocks = 1;
        piece.segments = segments_;
        piece.note_starts = note_starts_;
        report_.add_piece(piece);
        last_ = piece;
    }
}

void StringEngine::play_due_strikes() noexcept {
    // Only the front is tested, so strikes_ must be kept in order of time. The strike is copied
    // out before the erase destroys it.
    while (!strikes_.empty() && strikes_.front().time <= now()) {
        const Strike s = strikes_.front();
        strikes_.erase(strikes_.begin());
        play_on(s.key, s.velocity, s.art, s.extra, ChosenString{s.string, s.level_db}, 0);
    }
}

std::uint64_t StringEngine::trill_step() const noexcept {
    // At 48000 Hz this is 4364 samples, about 11 changes a second. The minimum of 1 makes
    // next_change always advance.
    return std::max<std::uint64_t>(1, korvane_base::saturating_cast<std::uint64_t>(std::round(rate_ / 11.0)));
}

void StringEngine::step_trills() noexcept {
    for (std::size_t i = 0; i < trills_.size();) {
        Trill& t = trills_[i];
        if (t.next_change > now()) {
            ++i;
            continue;
        }
        const std::uint8_t sounding = t.phase == 0 ? t.note_a : t.note_b;
        const auto it = std::ranges::find_if(voices_, [&](const Voice& v) {
            // The trill lives only as long as its unreleased voice: if that was let go, dropped or
            // changed to another key, the trill is erased.
            return v.string == t.string && v.key == sounding && !v.released && !v.incidental;
        });
        if (it == voices_.end()) {
            trills_.erase(trills_.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        Voice& v = *it;
        t.phase ^= 1;
        // Counted from the scheduled time, not from now, so that late handling does not add up to
        // a slower trill.
        t.next_change += trill_step();
        const std::uint8_t other = t.phase == 0 ? t.note_a : t.note_b;
        // The other finger hammers or pulls: the string jumps to the other note, kept at the
        // trill's level.
        const double ratio = std::exp2((static_cast<double>(other) - static_cast<double>(v.key)) / 12.0);
        // Two semitones up give a ratio of 1.122. The phasors stay as they are, so the note
        // changes without a new pluck.
        for (double& f : v.oscs.freq()) f *= ratio;
        v.key = other;
        v.released = false;
        v.held = false;
        // Forces a control step at the next sample rendered; otherwise the old rotations would
        // last until the voice's age reaches a multiple of 32.
        v.recompute = true;
        v.damping = 0.0;
        double level = v.oscs.hypot_sum();
        if (v.oscs.empty()) level = 1e-12;
        // Lifts a decayed string towards 55% of the trill's level, never lowering it and at most
        // fourfold: for a trill level of 1, a string at 0.2 gets 2.75, one at 0.1 gets 4 and one
        // at 0.8 gets 1.
        const double g = std::clamp(0.55 * t.level / std::max(level, 1e-12), 1.0, 4.0);
        v.oscs.scale(g);
        click(0.15 * t.level, 0.004, true);
        ++i;
    }
}

void StringEngine::render_voices(std::size_t from, std::size_t to) noexcept {
    const std::span<double> out(voice_sum_.data() + from, to - from);
    for (auto& v : voices_) {
        if (v.age >= v.fade_in) {
            v.render_whole(out, rate_);
            continue;
        }
        // A voice inside its fade-in rises along a raised cosine over `fade_in` samples.
        const std::span<double> scratch(fade_scratch_.data(), out.size());
        // Rendering adds to its target, so whatever an earlier voice left here would sound again.
        std::fill(scratch.begin(), scratch.end(), 0.0);
        // Taken before render_whole, which advances the age.
        const double a = static_cast<double>(v.age);
        const double length = static_cast<double>(v.fade_in);
        v.render_whole(scratch, rate_);
        for (std::size_t k = 0; k < out.size(); ++k) {
            // A segment may outlast the fade: with fade_in 64 and age 48, x reaches 1 at k = 16
            // and the gain stays 1 from there.
            const double x = std::min(1.0, (a + static_cast<double>(k)) / length);
            out[k] += (0.5 - 0.5 * std::cos(std::numbers::pi * x)) * scratch[k];
        }
    }
}

void StringEngine::remove_quiet_voices() noexcept {
    // Voices 100 dB under their start are dropped.
    remove_voices_if(faded_out);
}

void StringEngine::body_stage(std::size_t n, bool pieces) noexcept {
    if (!body_first_) return;
    for (std::size_t k = 0; k < n; ++k) body_in_[k] = static_cast<float>(voice_sum_[k]);
    body_bursts_.take_into(std::span<float>(body_in_.data(), n));
    // A piece hands over just its n samples, a block the whole of body_in_.
    const auto convolve = [&](conv::Convolver& c, std::vector<float>& out) {
        if (pieces)
            c.process_chunk(std::span<const float>(body_in_.data(), n), out);
        else
            c.process(body_in_, out);
    };
    convolve(*body_first_, body_out_first_);
    if (body_second_) convolve(*body_second_, body_out_second_);
    const double m = body_mix_;
    const double w = body_width_;
    // The right side must be mixed first, as the loop after it overwrites the dry sum both need.
    // At width 0 the right equals the left; at width 1 its body sound comes from the second
    // convolver alone.
    if (body_second_) {
        for (std::size_t k = 0; k < n; ++k)
            right_sum_[k] = (1.0 - m) * voice_sum_[k] +
                            m * (w * static_cast<double>(body_out_second_[k]) +
                                 (1.0 - w) * static_cast<double>(body_out_first_[k]));
    }
    for (std::size_t k = 0; k < n; ++k)
        voice_sum_[k] = m * static_cast<double>(body_out_first_[k]) + (1.0 - m) * voice_sum_[k];
}

}  // namespace korvane_core::stream::strings
