#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "piano_engine/model/partial.hpp"
#include "piano_engine/residual/residual.hpp"

namespace piano_engine::model {

// How much of a note to build, chosen by the render quality.
struct NoteLimits {
    std::size_t partials = 0;  // most rule-made partials per string
    std::size_t strings = 0;   // most unison strings per key
    bool detailed = false;     // two records per partial (prompt and late) and the finer stages
};

// The felt-on-string noise of a strike.
struct ContactNoise {
    double level = 0;
    double frequency = 0;  // Hz
    double length = 0;     // s
    friend bool operator==(const ContactNoise&, const ContactNoise&) = default;
};

// Everything the render engine needs to start one struck (or plucked) note. Made by
// Model::note_touched and owned by whoever asked for it; moved whole between threads.
struct NoteSpec {
    std::optional<ContactNoise> contact_noise;
    std::vector<Partial> partials;
    std::vector<std::uint8_t> strands;  // per partial: strand 0..19, or NO_STRAND
    std::optional<std::vector<float>> residual_left;
    std::optional<std::vector<float>> residual_right;
    // In place of the residual lists when the scratch defers the residual (NoteScratch::
    // defer_residual): what they would hold, to be rendered as the note is played.
    std::optional<residual::Plan> residual_plan;
    double rise_time = 0;     // s
    double onset_time = 0;    // s
    double knock_level = 0;
    double knock_time = 0;    // s, the knock's length
    double impact = 0;        // the struck soundboard's pulse level
    double contact_time = 0;  // s, the hammer's contact: the knock's decay
    double strike_span = 0;   // s, the pulse's length
    double pan = 0;           // -0.5 .. 0.5
    double damper = 0;        // 0 .. 1

    static constexpr std::uint8_t NO_STRAND = 255;

    friend bool operator==(const NoteSpec&, const NoteSpec&) = default;
};

}  // namespace piano_engine::model
