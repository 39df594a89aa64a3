/*
 * Turns a MIDI file's bytes into the finished 16-bit stereo track of a video. The events are
 * parsed, their velocities optionally remapped, and the whole take is rendered as two float
 * channels that the later steps change in place. Cutting and fading come before levelling, so the
 * loudness is set on the sound the video keeps, and dithering comes last because it rounds to
 * integers. The progress record carries thousandths out and the cancel flag in.
 */
#include "korvane/video/make/sound.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "korvane/cli/render_hold.hpp"
#include "korvane_base/fatal.hpp"
#include "korvane_base/numeric.hpp"
#include "korvane_core/loudness/file_level.hpp"
#include "korvane_core/midi/parse.hpp"
#include "korvane_core/stream/offline.hpp"
#include "korvane_core/stream/engine.hpp"

namespace korvane::video::make {
namespace {

// Rendered past the video's end, so the cut at its last frame never falls inside the tail
// the render stops on.
constexpr double TAIL_PAST_END = 0.1;
// The fade at the end of the sound: 1.2 s at 48 kHz.
constexpr std::size_t FADE_FRAMES = 57600;
constexpr double LOUDNESS_TARGET = -14.0;
constexpr std::uint32_t DITHER_SEED = 625341585;

void map_velocities(std::vector<korvane_core::midi::Event>& events, const touch::Touch& touch) {
    using Tag = korvane_core::midi::EventKind::Tag;
    const auto map = touch.velocity_map();
    for (auto& e : events) {
        // In MIDI a note-on with velocity 0 ends a note, so it must not pass through the curve,
        // which could make it sound.
        if (e.kind.tag() != Tag::NoteOn || e.kind.velocity() == 0) continue;
        e.kind = korvane_core::midi::EventKind::NoteOn(e.kind.key(), map[std::min<std::uint8_t>(e.kind.velocity(), 127)]);
    }
}

// Pads with zeros or cuts to n frames, then fades the last min(n, 1.2 s) frames from 1 down
// to 1/m.
void fit_and_fade(std::vector<float>& left, std::vector<float>& right, std::size_t n) {
    left.resize(n, 0.0f);
    right.resize(n, 0.0f);
    // A take shorter than the fade is faded over its whole length: n = 30000 gives m = 30000. For
    // n = 0, m is 1, so the next line returns.
    const std::size_t m = std::min(std::max<std::size_t>(n, 1), FADE_FRAMES);
    if (m > n) return;  // n = 0: nothing to fade
    const float mf = static_cast<float>(m);
    for (std::size_t j = 0; j < m; ++j) {
        const float gain = static_cast<float>(m - j) / mf;
        left[n - m + j] *= gain;
        right[n - m + j] *= gain;
    }
}

std::int16_t to16(float s, std::uint32_t ra, std::uint32_t rb) {
    constexpr float step = 0x1p-32f;
    // Each random number scales to between 0 and 1, so the dither lies within one step either way:
    // s = 0.5, ra = 2^31 and rb = 0 give 16383.5 + 0.5 = 16384.
    const float x = s * 32767.0f + (static_cast<float>(ra) - static_cast<float>(rb)) * step;
    // Above full scale after levelling clips instead of wrapping; NaN cannot reach here (the
    // limiter leaves finite samples) but would read as 0.
    return korvane_base::saturating_cast<std::int16_t>(std::round(x));
}

}  // namespace

std::vector<std::int16_t> dither16(std::span<const float> left, std::span<const float> right) {
    if (left.size() != right.size()) korvane_base::fatal("dither16: left and right channels differ in length");
    // The xorshift generator needs a nonzero seed, since zero would only ever yield zero.
    std::uint32_t state = DITHER_SEED;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    std::vector<std::int16_t> out(left.size() * 2);
    for (std::size_t i = 0; i < left.size(); ++i) {
        // Drawn as separate variables to fix their order; calls placed among a function's
        // arguments could run in any order and change the samples.
        const std::uint32_t r1 = next(), r2 = next(), r3 = next(), r4 = next();
        out[2 * i] = to16(left[i], r1, r2);
        out[2 * i + 1] = to16(right[i], r3, r4);
    }
    return out;
}

std::expected<Sound, std::string> sound(EngineMaker maker, std::span<const std::uint8_t> midi,
                                        const std::optional<touch::Touch>& touch, double length, Progress& progress) {
    if (!std::isfinite(length) || length < 0.0) korvane_base::fatal("video sound: the length must be finite and at least 0");

    auto parsed = korvane_core::midi::parse(midi);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    auto& events = parsed->events;
    if (touch && touch->all_notes) map_velocities(events, *touch);

    auto engine = maker(SOUND_RATE);
    if (!engine) return std::unexpected(std::move(engine.error()));

    const double last = events.empty() ? 0.0 : events.back().time;
    // With the last event at 8 s and a length of 10 s the tail is 2.1 s; events beyond the end
    // leave just the 0.1 s.
    const double tail = std::max(length - last, 0.0) + TAIL_PAST_END;
    bool halfway = false;
    auto [left, right] = korvane_core::stream::render_offline_watched(
        **engine, events, SOUND_RATE, tail, [&progress, &halfway](double fraction) {
            progress.permille.store(korvane_base::saturating_cast<std::uint32_t>(fraction * 0.25 * 1000.0),
                                    std::memory_order_relaxed);
            if (fraction >= 0.5 && !std::exchange(halfway, true)) cli::half_rendered();
            return !progress.cancel.load(std::memory_order_relaxed);
        });
    // Covers a render that ended before reporting half, so the call is made once either way.
    if (!halfway) cli::half_rendered();
    // A cancelled render still hands back channels, so the flag is what tells a partial take from
    // a whole one.
    if (progress.cancel.load(std::memory_order_relaxed)) return std::unexpected(std::string(CANCELLED));
    // This resets the unique_ptr, freeing the engine before the remaining steps.
    engine->reset();

    const auto n = korvane_base::saturating_cast<std::size_t>(std::round(length * SOUND_RATE));
    fit_and_fade(left, right, n);

    Sound out;
    out.levelled = korvane_core::loudness::FileLevel::Lufs(LOUDNESS_TARGET).apply(left, right, SOUND_RATE);
    out.samples = dither16(left, right);
    return out;
}

}  // namespace korvane::video::make
