#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "korvane/sound/quality.hpp"
#include "korvane_core/params/params.hpp"
#include "korvane_core/stream/engine.hpp"

// Turns the knob values of one sound into a playable engine. Every place that makes sound (the
// desktop program's slots, renders, videos, the plug-in, the tool) builds through here.
//
// Threads. Building is slow (amplifier settling and trim, dynamics measurement, the piano
// engine's level laws) and allocates freely: it runs on a worker or control thread, never on one
// that feeds a device, and the finished engine is handed to whoever renders it. Builds share no
// state of their own, so several may run at once; the engines' caches guard themselves.
namespace korvane {

// What the caller adds to a sound: none of it is a knob of the sound.
struct EngineSpec {
    std::uint64_t seed = 1;            // the engine's only source of randomness
    double dynamics = 0.0;             // dB; above 0 it replaces the sound's `dynamics` knob
    Quality quality = Quality::Final;  // the piano engine's effort

    // The plucked-string engine when the knob `engine` is below 0.5 (or no number), else the
    // piano engine. The only refusal is the dynamics override's range text.
    std::expected<std::unique_ptr<korvane_core::stream::Engine>, std::string> build(
        const korvane_core::params::Params& knobs, double rate) const;
};

// The knob values an engine is built from: a copy, with `dynamics` replaced through the knob's
// range check when `dynamics` is above 0 ("parameter 'dynamics' = 70 out of range [0, 60]").
std::expected<korvane_core::params::Params, std::string> with_dynamics(const korvane_core::params::Params& knobs,
                                                                       double dynamics);

}  // namespace korvane
