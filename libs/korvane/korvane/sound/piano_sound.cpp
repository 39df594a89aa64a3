/*
 * Turns one sound's knob values into a piano engine that plays plucked strings. The piano's own
 * knobs are gathered from several sources, a later one overwriting an earlier: the sound's piano
 * block, the `pe_` knobs, then the dynamics. The synth built from them is joined with an
 * amplifier, an equaliser and one linear gain, which read the same knob values.
 */
#include "korvane/sound/piano_sound.hpp"

#include <cmath>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "korvane/presets/curve_bars.hpp"
#include "korvane_core/eq/eq.hpp"
#include "korvane_core/params/table.hpp"
#include "korvane_core/stream/piano.hpp"
#include "orvik/amp.hpp"
#include "piano_engine/params/params.hpp"
#include "piano_engine/pluck/pluck_setup.hpp"
#include "piano_engine/render/quality.hpp"
#include "piano_engine/stream/synth/engine.hpp"

namespace korvane {

using korvane_core::params::Params;

// A piano block is kept from older or hand-written presets: what the knob set refuses in it is
// passed over rather than stopping the sound.
piano_engine::params::Params piano_knobs(const Params& knobs) {
    piano_engine::params::Params piano;
    // The block is optional; without it, or where a part has the wrong JSON type, the piano keeps
    // the values it was constructed with.
    if (knobs.piano && knobs.piano->is_object()) {
        const nlohmann::json& block = *knobs.piano;
        if (const auto params = block.find("params"); params != block.end() && params->is_object())
            for (const auto& [name, value] : params->items())
                if (value.is_number()) (void)piano.set(name, value.get<double>());
        if (const auto curves = block.find("curves"); curves != block.end() && curves->is_object())
            for (const auto& [name, entry] : curves->items())
                if (const auto bars = curve_bars(entry)) (void)piano.set_curve(name, *bars);
    }
    const auto table = korvane_core::params::table();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const std::string_view name = table[i].name;
        // Dropping the three characters of `pe_` gives the piano's own name, so `pe_strike` sets
        // `strike`. The index i must mean the same knob in the table and in `knobs.values`.
        if (name.starts_with("pe_") && name != "pe_voicing") (void)piano.set(name.substr(3), knobs.values[i]);
    }
    // Set last so that it wins over a `dynamics` from the block; at zero or below the block's
    // value stands.
    if (const double dynamics = knobs.get("dynamics"); dynamics > 0) (void)piano.set("dynamics", dynamics);
    return piano;
}

std::expected<std::unique_ptr<korvane_core::stream::Engine>, std::string> build_piano_sound(
    const Params& knobs, double rate, const EngineSpec& spec) {
    auto pluck = piano_engine::pluck::PluckSetup::from_params(knobs);
    // Read now because `pluck` is moved into the synth below.
    std::vector<std::uint8_t> open_notes = pluck.open_notes();
    // The two quality scales are one scale: the same three levels in the same order.
    const auto quality = static_cast<piano_engine::render::QualityLevel>(static_cast<std::uint8_t>(spec.quality));
    auto synth = piano_engine::stream::synth::SynthEngine::new_with(piano_knobs(knobs), rate, quality, spec.seed,
                                                                    std::move(pluck));
    auto amp = orvik::Amp::make([&knobs](std::string_view name) { return knobs.get(name); }, rate);
    auto eq = korvane_core::eq::Eq::make(knobs.values, rate);
    // Both knobs are in decibels and are added before the conversion to an amplitude factor: -4
    // and -2 give -6 dB, about 0.501.
    const auto gain = static_cast<float>(std::pow(10.0, (knobs.get("gain") + knobs.get("space_level")) / 20.0));
    return std::make_unique<korvane_core::stream::piano::PianoStrings>(std::move(synth), std::move(amp), std::move(eq),
                                                                       gain, rate, knobs.get("vibrato_grow"),
                                                                       std::move(open_notes));
}

}  // namespace korvane
