#include <cmath>

#include "korvane_base/numeric.hpp"
#include "korvane_base/reserve_touched.hpp"
#include "piano_engine/dsp/reverb_settings.hpp"
#include "piano_engine/model/build.hpp"
#include "piano_engine/model/character.hpp"
#include "piano_engine/model/key_queries.hpp"
#include "piano_engine/model/note_room.hpp"
#include "piano_engine/stream/body.hpp"
#include "piano_engine/stream/dynamics.hpp"
#include "piano_engine/stream/mics/build.hpp"
#include "piano_engine/stream/synth/engine.hpp"
#include "piano_engine/stream/synth/level_law.hpp"

namespace piano_engine::stream::synth {
namespace {

std::uint64_t whole(double x) noexcept { return korvane_base::saturating_cast<std::uint64_t>(x); }

// The strand layout and voice curves of a seeded piano: from the tone seed and its variation,
// the six seed settings coming from the seed knobs or drawn from a seed.
std::pair<strands::Strands, voice::Voice> character_of(const params::Params& k) {
    const std::uint64_t S = whole(k.get("seed"));
    const std::uint64_t V = whole(k.get("variation_seed"));
    const double v = std::min(std::max(k.get("variation") / 100.0, 0.0), 1.0);
    const bool from_knobs = k.get("seed_knobs") >= 0.5;
    if (S == 0) {
        const model::Character c = from_knobs ? model::Model::seed_settings(k.values) : model::Character::of(V, 50.0);
        const std::uint64_t W = v > 0 ? V : 0;
        return {strands::Strands::build(W, 0, 0.0, W, c.spread * v, (c.key_variation - 1.0) * v + 1.0,
                                        (c.attractor - 1.0) * v + 1.0, c.depth * v, c.texture * v),
                voice::Voice::character(W, 0, 0.0, c.range * v)};
    }
    if (!from_knobs || V != 0) {
        const model::Character c = from_knobs ? model::Model::seed_settings(k.values) : model::Character::of(S, k.get("character"));
        return {strands::Strands::build(S, V, v / 0.3, S, c.spread, c.key_variation, c.attractor, c.depth, c.texture),
                voice::Voice::character(S, V, v, c.range)};
    }
    // A template seed lends its layout and curves, with this seed's mixed in.
    const std::uint64_t T = whole(k.get("template"));
    const double spread = k.get("seed_spread"), key_variation = k.get("key_variation"), attractor = k.get("attractor");
    const double depth = k.get("seed_depth"), texture = k.get("seed_texture"), range = k.get("seed_range");
    if (T != 0 && T != S)
        return {strands::Strands::build(T, S, 1.0, S, spread, key_variation, attractor, depth, texture),
                voice::Voice::character(T, S, 0.3, range)};
    return {strands::Strands::build(S, 0, 0.0, S, spread, key_variation, attractor, depth, texture),
            voice::Voice::character(S, 0, 0.0, range)};
}

}  // namespace

model::NoteLimits note_limits(render::QualityLevel q) noexcept {
    switch (q) {
        case render::QualityLevel::Draft: return {24, 2, false};
        case render::QualityLevel::Regular: return {24, 2, true};
        case render::QualityLevel::Final: break;
    }
    return {160, 3, true};
}

ResolvedKnobs resolve_knobs(const params::Params& knobs) {
    params::Params once = knobs.resolved();
    params::Params twice = once.resolved();
    return {std::move(once), std::move(twice)};
}

SynthEngine SynthEngine::new_with(const params::Params& knobs, double rate, render::QualityLevel quality,
                                  std::uint64_t seed, std::optional<pluck::PluckSetup> pluck) {
    const bool final_quality = quality == render::QualityLevel::Final;
    // The knob `dynamics` pins the range between the softest and the hardest strike, from the
    // measured levels of this very piano; at 0 nothing is measured and every gain stays 0.
    NoteSettings settings;
    if (const double range = knobs.get("dynamics"); range > 0) {
        settings.velocity_gains =
            korvane_core::stream::dynamics::velocity_gains(*dynamics::levels_for(knobs, rate, quality, seed), range);
        settings.dynamics_on = 1;
    }

    const auto [r, k] = resolve_knobs(knobs);
    auto [strand_layout, voice_curves] = character_of(k);
    std::unique_ptr<model::Model> model =
        model::build_model(k, rate, seed, std::move(pluck), std::move(strand_layout), std::move(voice_curves));

    const auto responses = body::responses(r.values, rate, seed, quality, *model);
    SynthEngine e(body::body_convolvers(responses));
    e.rate_ = rate;
    e.seed_ = seed;
    e.limits_ = note_limits(quality);

    e.body_low_bypass_ = static_cast<float>(1.0 - r.get("body_low"));
    e.body_high_pass_ = regulate::HighPass::at(rate);
    settings.regulation = r.get("regulation");
    const bool even_keys = r.get("even_keys") >= 0.5;
    if (final_quality && (even_keys || settings.regulation > 0)) {
        e.even_mode_ = even_keys ? 1 : 0;
        e.body_response_ = regulate::BodyResponse::with_send(responses[0], responses[1], e.body_high_pass_,
                                                            e.body_low_bypass_, rate);
    }

    const auto [character_seed, character_share] = model::character_share(k.values);
    e.weights_ = {seed, character_seed, character_share, r.get("stereo_spread"), r.get("stereo_low"), even_keys};
    settings.key_phases = r.get("key_phases") >= 0.5;
    if (e.body_response_ && r.get("regulation_model") >= 0.5)
        e.level_law_ = measure_level_law({model.get(), e.limits_, e.weights_, settings.key_phases, &*e.body_response_,
                                          e.even_mode_, settings.share_boost});

    if (const auto spec = dsp::reverb_from_params(r.values)) e.room_ = std::make_unique<room::Room>(*spec, rate, seed);
    if (final_quality && (r.get("resonance") > 0 || r.get("string_ring") > 0)) {
        e.sympathetic_ = Bank::of(*model);
        e.ring_parts_ = RingPartsTable(e.sympathetic_->table(), e.weights_, rate);
        e.ring_work_.reserve(model::most_partials(*model, note_limits(quality)), e.sympathetic_->table());
    }

    e.output_gain_ = static_cast<float>(
        0.08 * std::pow(10.0, (r.get("gain") + r.get("piano_level") + r.get("style_level") + r.get("space_level")) / 20.0));
    e.model_ = std::move(model);

    settings.resonance = r.get("resonance");
    settings.string_ring = r.get("string_ring");
    settings.resonance_wash = r.get("resonance_wash");
    settings.resonance_corner = 500.0 * std::pow(2.0, 4.0 * r.get("resonance_tone"));
    settings.residual_direct = static_cast<float>(r.get("tone_match") * (1.0 - r.get("pick_body")));
    settings.landing_base = static_cast<float>(std::pow(10.0, -r.get("damper_drop") / 20.0));
    const double cutoff = r.get("release_cutoff");
    settings.release_floor = cutoff > -90.0 ? static_cast<float>(std::pow(10.0, cutoff / 20.0)) : 0.0f;
    settings.landing_coefficient = static_cast<float>(1.0 - std::exp(-1.0 / (0.07 * rate)));
    settings.restrike = static_cast<float>(r.get("restrike"));
    settings.release_coefficient = static_cast<float>(1.0 - std::exp(-1.0 / (0.008 * rate)));
    settings.rattle = r.get("rattle");
    settings.ring_model = r.get("resonance_model") >= 0.5;
    e.settings_ = settings;

    std::array<double, 8> targets{};
    for (std::size_t i = 0; i < targets.size(); ++i) targets[i] = r.get(korvane_core::eq::bands[i].knob);
    e.equaliser_ = korvane_core::eq::Eq::from_targets(targets, rate);
    e.mics_ = mics::build(r.values, rate, seed);

    korvane_base::reserve_touched(e.queue_, BLOCK);
    e.reserve_strikes(settings);
    korvane_base::reserve_touched(e.harmonics_, model::KEYS);
    korvane_base::reserve_touched(e.landings_, 256);
    korvane_base::reserve_touched(e.ramps_, VOICES * BLOCK);  // every voice's damper may land in one block
    e.release_ramp_.assign(BLOCK, 0.0f);
    for (auto* ch : {&e.scratch_.left, &e.scratch_.right, &e.scratch_.left_only, &e.scratch_.right_only, &e.scratch_.share})
        ch->assign(BLOCK, 0.0f);
    for (auto* bus : {&e.buses_.direct_left, &e.buses_.direct_right, &e.buses_.body_feed, &e.buses_.knock,
                      &e.buses_.share, &e.buses_.ring_left, &e.buses_.ring_right, &e.buses_.bypass, &e.buses_.body_left,
                      &e.buses_.body_right})
        bus->assign(BLOCK, 0.0f);
    return e;
}

}  // namespace piano_engine::stream::synth
