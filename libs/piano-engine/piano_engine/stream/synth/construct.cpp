/*
 * Builds a ready engine from the knobs: takes the shared sound, points the engine into it, then
 * makes the parts each engine has to itself, such as room, equaliser, microphones and buses. Lists
 * and buses get their size here so that run can work within BLOCK frames without growing them.
 */
#include <cmath>

#include "korvane_base/reserve_touched.hpp"
#include "piano_engine/dsp/reverb_settings.hpp"
#include "piano_engine/stream/body.hpp"
#include "piano_engine/stream/mics/build.hpp"
#include "piano_engine/stream/synth/engine.hpp"
#include "piano_engine/stream/synth/sound/sound.hpp"

namespace piano_engine::stream::synth {

model::NoteLimits note_limits(render::QualityLevel q) noexcept {
    switch (q) {
        case render::QualityLevel::Draft: return {24, 2, false};
        case render::QualityLevel::Regular: return {24, 2, true};
        case render::QualityLevel::Final: break;
    }
    // Final, and a value outside the enumeration, end up here.
    return {160, 3, true};
}

ResolvedKnobs resolve_knobs(const params::Params& knobs) {
    params::Params once = knobs.resolved();
    // Resolves the already resolved knobs again; this must come before once is moved from.
    params::Params twice = once.resolved();
    return {std::move(once), std::move(twice)};
}

SynthEngine SynthEngine::new_with(const params::Params& knobs, double rate, render::QualityLevel quality,
                                  std::uint64_t seed, std::optional<pluck::PluckSetup> pluck) {
    // What depends only on the sound is made once and shared by every engine that plays it; the
    // engine holds it through its model and strike inputs.
    const std::shared_ptr<const Sound> sound = shared_sound(knobs, rate, quality, seed, std::move(pluck));
    const params::Params& r = sound->knobs;

    SynthEngine e(body::body_convolvers(sound->body_heads));
    e.rate_ = rate;
    e.seed_ = seed;
    e.limits_ = sound->strikes.limits;
    // The share that goes round the body: body_low at 0.8 leaves 0.2, and at 1 run_body skips the
    // split.
    e.body_low_bypass_ = static_cast<float>(1.0 - r.get("body_low"));
    e.body_high_pass_ = regulate::HighPass::at(rate);
    e.even_mode_ = sound->strikes.even_mode;
    e.weights_ = sound->strikes.weights;
    // Points at the model but shares ownership of the whole sound, which therefore lives as long
    // as the engine needs it.
    e.model_ = std::shared_ptr<const model::Model>(sound, sound->strikes.model.get());
    e.inputs_ = std::shared_ptr<const StrikeInputs>(sound, &sound->strikes);

    if (const auto spec = dsp::reverb_from_params(r.values)) e.room_ = std::make_unique<room::Room>(*spec, rate, seed);
    if (sound->strings) {
        e.sympathetic_ = Bank::sharing(sound->strings, sound->damper_strengths);
        e.ring_parts_ = sound->ring_parts;
        // Comes after the inputs and the bank are set, as it reads the partial count from one and
        // the string table from the other.
        e.ring_work_.reserve(e.inputs_->most_partials, e.sympathetic_->table());
    }

    // The four levels add up in decibels before the conversion: a sum of 0 gives 0.08, a sum of 20
    // gives 0.8.
    e.output_gain_ = static_cast<float>(
        0.08 * std::pow(10.0, (r.get("gain") + r.get("piano_level") + r.get("style_level") + r.get("space_level")) / 20.0));
    e.settings_ = sound->settings;

    std::array<double, 8> targets{};
    for (std::size_t i = 0; i < targets.size(); ++i) targets[i] = r.get(korvane_core::eq::bands[i].knob);
    e.equaliser_ = korvane_core::eq::Eq::from_targets(targets, rate);
    e.mics_ = mics::build(r.values, rate, seed);

    // Matches the limit in event, which drops whatever comes once BLOCK events are queued.
    korvane_base::reserve_touched(e.queue_, BLOCK);
    e.reserve_strikes();
    korvane_base::reserve_touched(e.harmonics_, model::KEYS);
    korvane_base::reserve_touched(e.landings_, 256);
    e.release_ramp_.assign(BLOCK, 0.0f);
    static_assert(BLOCK == VoiceCrew::MOST_FRAMES);
    e.crew_ = VoiceCrew::start(0, VOICES, rate);
    // Full length from the start: run clears and fills only the first n frames, and n never
    // exceeds BLOCK.
    for (auto* bus : {&e.buses_.direct_left, &e.buses_.direct_right, &e.buses_.body_feed, &e.buses_.knock,
                      &e.buses_.share, &e.buses_.ring_left, &e.buses_.ring_right, &e.buses_.bypass, &e.buses_.body_left,
                      &e.buses_.body_right})
        bus->assign(BLOCK, 0.0f);
    return e;
}

}  // namespace piano_engine::stream::synth
