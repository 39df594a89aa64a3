#pragma once
#include <expected>
#include <memory>
#include <string>

#include "korvane/sound/engine_build.hpp"
#include "korvane_core/params/params.hpp"
#include "korvane_core/stream/engine.hpp"

namespace korvane {

// The piano engine playing plucked strings, built from knob values that already carry the
// spec's dynamics (see with_dynamics): its pluck set-up, piano knobs, render engine, amplifier,
// equaliser and output gain. Same threads and costs as EngineSpec::build, which calls it.
std::expected<std::unique_ptr<korvane_core::stream::Engine>, std::string> build_piano_sound(
    const korvane_core::params::Params& knobs, double rate, const EngineSpec& spec);

}  // namespace korvane
