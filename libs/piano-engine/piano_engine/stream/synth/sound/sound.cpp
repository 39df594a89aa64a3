#include "piano_engine/stream/synth/sound/sound.hpp"

#include <algorithm>
#include <cmath>
#include <future>
#include <system_error>

#include <fmt/format.h>

#include "korvane_base/number_text.hpp"
#include "korvane_base/numeric.hpp"
#include "korvane_core/stream/dynamics.hpp"
#include "piano_engine/model/build.hpp"
#include "piano_engine/model/character.hpp"
#include "piano_engine/model/key_queries.hpp"
#include "piano_engine/model/note_room.hpp"
#include "piano_engine/stream/body.hpp"
#include "piano_engine/stream/dynamics.hpp"
#include "piano_engine/stream/synth/bank/bank.hpp"
#include "piano_engine/stream/synth/sound/kept_sound.hpp"
#include "piano_engine/stream/synth/sound/level_law.hpp"
#include "piano_engine/stream/synth/sound/shared_parts.hpp"
#include "piano_engine/stream/synth/sound/sound_share.hpp"

namespace piano_engine::stream::synth {
namespace {

std::uint64_t knob_integer(double x) noexcept { return korvane_base::saturating_cast<std::uint64_t>(x); }

// The strand layout and voice curves of a seeded piano: from the tone seed and its variation,
// the six seed settings coming from the seed knobs or drawn from a seed.
std::pair<strands::Strands, voice::Voice> character_of(const params::Params& k) {
    const std::uint64_t S = knob_integer(k.get("seed"));
    const std::uint64_t V = knob_integer(k.get("variation_seed"));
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
    const std::uint64_t T = knob_integer(k.get("template"));
    const double spread = k.get("seed_spread"), key_variation = k.get("key_variation"), attractor = k.get("attractor");
    const double depth = k.get("seed_depth"), texture = k.get("seed_texture"), range = k.get("seed_range");
    if (T != 0 && T != S)
        return {strands::Strands::build(T, S, 1.0, S, spread, key_variation, attractor, depth, texture),
                voice::Voice::character(T, S, 0.3, range)};
    return {strands::Strands::build(S, 0, 0.0, S, spread, key_variation, attractor, depth, texture),
            voice::Voice::character(S, 0, 0.0, range)};
}

std::string numbers_text(std::span<const double> values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + korvane_base::debug_number_text(values[i]);
    return out + "]";
}

// Every field of a pluck set-up, numbers in their round-trip form.
std::string pluck_text(const std::optional<pluck::PluckSetup>& pluck) {
    if (!pluck) return "struck";
    std::string notes = "[";
    for (std::size_t i = 0; i < pluck->open_notes().size(); ++i) notes += fmt::format("{}{}", i ? ", " : "", pluck->open_notes()[i]);
    notes += "]";
    std::string pickup = "none";
    if (const auto& p = pluck->pickup())
        pickup = fmt::format("{{ {}, {}, {}, {}, {}, {} }}", korvane_base::debug_number_text(p->point),
                             korvane_base::debug_number_text(p->width), korvane_base::debug_number_text(p->resonance),
                             korvane_base::debug_number_text(p->peak), korvane_base::debug_number_text(p->tone),
                             korvane_base::debug_number_text(p->mix));
    // The voicing's text is quoted with its length, so that no voicing reads as another field.
    const std::string voicing = pluck->voicing() ? fmt::format("{}:{}", pluck->voicing()->size(), *pluck->voicing()) : "none";
    return fmt::format("Pluck {{ open: {}, stiffness: {}, voicing: {}, point: {}, width: {}, pickup: {} }}", notes,
                       numbers_text(pluck->stiffness()), voicing, korvane_base::debug_number_text(pluck->pluck_point()),
                       korvane_base::debug_number_text(pluck->pluck_width()), pickup);
}

}  // namespace

std::string sound_key(const params::Params& knobs, double rate, render::QualityLevel quality, std::uint64_t seed,
                      const std::optional<pluck::PluckSetup>& pluck) {
    return fmt::format("{}|{}|{}|{}|{}", knobs.text(), korvane_base::number_text(rate), render::name(quality), seed,
                       pluck_text(pluck));
}

Sound make_sound(const params::Params& knobs, double rate, render::QualityLevel quality, std::uint64_t seed,
                 std::optional<pluck::PluckSetup> pluck) {
    const bool final_quality = quality == render::QualityLevel::Final;
    // The knob `dynamics` pins the range between the softest and the hardest strike, from the
    // measured levels of this very piano; at 0 nothing is measured and every gain stays 0. Only
    // the velocity gains depend on the levels, so they are measured (or read) on a thread of
    // their own while this one makes the rest of the sound; where no thread can be had, here
    // when the rest is made. Leaving early, the future waits for the measurement.
    const double range = knobs.get("dynamics");
    const auto measure = [&] { return dynamics::levels_for(knobs, rate, quality, seed); };
    std::future<std::shared_ptr<const dynamics::Levels>> levels;
    if (range > 0) {
        try {
            levels = std::async(std::launch::async, measure);
        } catch (const std::system_error&) {
        }
    }
    NoteSettings settings;
    // The body responses and the level law hear none of the knobs that act after the strings:
    // named by the measuring knob set, they are one for this sound and its measuring engines.
    const std::string parts_key = sound_key(dynamics::measuring_knobs(knobs), rate, quality, seed, pluck);

    auto [r, k] = resolve_knobs(knobs);
    auto [strand_layout, voice_curves] = character_of(k);
    std::unique_ptr<model::Model> model =
        model::build_model(k, rate, seed, std::move(pluck), std::move(strand_layout), std::move(voice_curves));

    StrikeInputs in;
    in.limits = note_limits(quality);
    in.rate = rate;
    in.seed = seed;
    settings.regulation = r.get("regulation");
    const bool even_keys = r.get("even_keys") >= 0.5;
    const bool regulated = final_quality && (even_keys || settings.regulation > 0);
    const bool law = regulated && r.get("regulation_model") >= 0.5;

    const regulate::HighPass body_high_pass = regulate::HighPass::at(rate);
    const auto body_response = [&](const kept_sound::Kept& parts) {
        return regulate::BodyResponse::with_send(parts.body[0], parts.body[1], body_high_pass,
                                                 static_cast<float>(1.0 - r.get("body_low")), rate);
    };
    if (regulated) in.even_mode = even_keys ? 1 : 0;
    const auto [character_seed, character_share] = model::character_share(k.values);
    in.weights = {seed, character_seed, character_share, r.get("stereo_spread"), r.get("stereo_low"), even_keys};
    settings.key_phases = r.get("key_phases") >= 0.5;

    // The body responses and the level law: from their file when it holds them, else made and
    // kept there; made once for this sound and its measuring engines when both ask at one time.
    const kept_sound::Kept kept = shared_parts(parts_key, [&] {
        if (auto read = kept_sound::read(parts_key, law)) return std::move(*read);
        kept_sound::Kept made;
        made.body = body::responses(r.values, rate, seed, quality, *model);
        if (regulated) in.body_response = body_response(made);
        if (law)
            made.level_law = measure_level_law({model.get(), in.limits, in.weights, settings.key_phases, &*in.body_response,
                                                in.even_mode, settings.share_boost});
        kept_sound::write(parts_key, made);
        return made;
    });
    if (regulated && !in.body_response) in.body_response = body_response(kept);
    in.level_law = kept.level_law;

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

    // The measured tables are loaded once per process, and the store of felt-hammer tables is
    // reserved once per sound: here, not at a strike.
    model->load_tables();
    model->strikes.reserve(in.limits.partials, SynthEngine::STRIKE_TABLES);
    in.key_phases = settings.key_phases;
    in.share_boost = settings.share_boost;
    in.regulation = settings.regulation;
    in.ring_drives = final_quality && (settings.resonance > 0 || settings.string_ring > 0) && settings.ring_model;
    // Every list a strike fills has room for this sound's largest note, not for the largest any
    // sound could make: the voices, the preparations and the render thread's own lists alike.
    in.most_partials = model::most_partials(*model, in.limits);
    for (std::size_t k = 0; k < model::KEYS; ++k)
        in.key_partials[k] = std::min(in.most_partials, model::most_partials_of_key(*model, in.limits, k));
    in.most_residual = residual_room(model::most_rendered_residual(*model));
    in.longest_tap = model::longest_pick_tap(*model);
    in.model = std::move(model);
    Sound sound;
    // The responses themselves are no engine's once their spectra are made.
    sound.body_heads = body::body_heads(kept.body);
    sound.knobs = std::move(r);
    sound.strikes = std::move(in);
    sound.settings = settings;
    if (final_quality && (settings.resonance > 0 || settings.string_ring > 0)) {
        const model::Model& m = *sound.strikes.model;
        sound.strings = std::make_shared<const sympathetic::StringTable>(sympathetic::StringTable::of(m));
        sound.damper_strengths = Bank::damper_strengths_of(m);
        sound.ring_parts = std::make_shared<const RingPartsTable>(*sound.strings, sound.strikes.weights, rate);
    }
    if (range > 0) {
        const auto measured = levels.valid() ? levels.get() : measure();
        sound.settings.velocity_gains = korvane_core::stream::dynamics::velocity_gains(*measured, range);
        sound.settings.dynamics_on = 1;
        sound.strikes.velocity_gains = sound.settings.velocity_gains;
    }
    // The store is reserved whole but filled as strikes are met; counted whole, as it may be.
    sound.bytes = SynthEngine::STRIKE_TABLES * sound.strikes.limits.partials * sizeof(model::StrikeTable::value_type);
    for (const auto& head : sound.body_heads)
        sound.bytes += (head->parts.size() + head->small_parts.size()) * sizeof(head->parts[0]) + head->taps.size() * sizeof(float);
    // A string partial and its ring parts' entry, one cache line.
    if (sound.strings) sound.bytes += sound.strings->entries().size() * (sizeof(sympathetic::StringPartial) + 64);
    return sound;
}

std::shared_ptr<const Sound> shared_sound(const params::Params& knobs, double rate, render::QualityLevel quality,
                                          std::uint64_t seed, std::optional<pluck::PluckSetup> pluck) {
    const std::string key = sound_key(knobs, rate, quality, seed, pluck);
    return sound_share().sound(key, [&] { return make_sound(knobs, rate, quality, seed, std::move(pluck)); });
}

}  // namespace piano_engine::stream::synth
