#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "korvane/touch/touch.hpp"
#include "korvane/video/make/progress.hpp"

namespace korvane::video::make {

// The sound track of a video: 48 kHz stereo, 16-bit, left and right interleaved.
struct Sound {
    std::vector<std::int16_t> samples;
    std::string levelled;  // the levelling's one-line report ("silence" for a silent take)
};

inline constexpr double SOUND_RATE = 48000.0;

// Renders the MIDI file's bytes through the engine `maker` builds, for a video `length`
// seconds long: velocities through `touch` when its all-notes flag is set, exactly
// round(length × 48000) frames, the last 1.2 s faded out, levelled to -14 LUFS and dithered
// to 16 bits. Writes the sound's share of `progress` (0 to 250 thousandths) and stops at the
// end of the block in which `progress.cancel` is seen. Runs on the calling thread (the video
// job's) and allocates the whole take; the same input gives the same samples bit for bit.
// A length that is not a finite number of seconds, at least 0, is a programming error.
std::expected<Sound, std::string> sound(EngineMaker maker, std::span<const std::uint8_t> midi,
                                        const std::optional<touch::Touch>& touch, double length, Progress& progress);

// The 16-bit conversion of the last step: each sample × 32767 plus triangular dither (the
// difference of two uniform numbers, one step wide each), rounded half away from zero and
// held within -32768 to 32767. The generator starts afresh on every call. Both channels have
// the same length.
std::vector<std::int16_t> dither16(std::span<const float> left, std::span<const float> right);

}  // namespace korvane::video::make
