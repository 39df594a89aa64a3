#pragma once
#include <expected>
#include <memory>
#include <string>

#include "korvane/sound/engine_build.hpp"
#include "korvane_core/params/params.hpp"
#include "korvane_core/stream/engine.hpp"
#include "piano_engine/params/params.hpp"

namespace korvane {

// The piano engine playing plucked strings, built from knob values that already carry the
// spec's dynamics (see with_dynamics): its pluck set-up, piano knobs, render engine, amplifier,
// equaliser and output gain. Same threads and costs as EngineSpec::build, which calls it.
std::expected<std::unique_ptr<korvane_core::stream::Engine>, std::string> build_piano_sound(
    const korvane_core::params::Params& knobs, double rate, const EngineSpec& spec);

// The piano engine's knobs of a sound: the table's defaults, then the numbers and curves of the
// sound's piano block that the piano knob set accepts (the rest is passed over without a word),
// then the core's twins of piano knobs (`pe_strike` sets strike, ...), which win, and the
// sound's `dynamics` when above 0. Pure; allocates.
piano_engine::params::Params piano_knobs(const korvane_core::params::Params& knobs);

}  // namespace korvane
