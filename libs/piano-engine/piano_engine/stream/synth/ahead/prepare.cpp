#include "piano_engine/stream/synth/ahead/prepare.hpp"

#include <algorithm>

#include "korvane_base/reserve_touched.hpp"
#include "korvane_core/stream/engine.hpp"

#include "piano_engine/stream/synth/voices/voice.hpp"

namespace piano_engine::stream::synth {
namespace {

constexpr std::uint8_t LOWEST_KEY = 21;

// The strike's level correction toward the law or the body's neutral level. A harmonic is
// levelled as its open string's plain strike; on the law path a soft strike as the same strike
// without the pedal, so that it keeps what the pedal takes away.
double correction(const StrikeInputs& in, PrepareScratch& s, const model::NoteSpec& spec, std::size_t k, std::uint8_t velocity,
                  bool soft, std::uint64_t note_seed, const std::optional<Harmonic>& harmonic) {
    const regulate::BodyResponse& body = *in.body_response;
    const model::Model& m = *in.model;
    bool referenced = false;
    std::size_t row = k;
    if (harmonic) {
        m.note_into(s.reference, s.reference_note, harmonic->open_note, velocity, soft, in.limits, note_seed,
                    Choice{static_cast<std::size_t>(harmonic->string), 0}, 1);
        referenced = true;
        row = std::min<std::size_t>(harmonic->open_note >= LOWEST_KEY ? harmonic->open_note - LOWEST_KEY : 0, model::KEYS - 1);
    } else if (in.level_law && soft) {
        m.note_into(s.reference, s.reference_note, static_cast<std::uint8_t>(k + LOWEST_KEY), velocity, false, in.limits,
                    note_seed, std::nullopt, 1);
        referenced = true;
    }
    const model::NoteSpec& measured = referenced ? s.reference : spec;
    if (referenced) {
        mic_weights(s.reference_weights, in.weights, row, s.reference.partials, in.key_phases, s.order, s.merge);
        feed_shares(s.reference_shares, &body, s.reference.partials, s.reference_weights, in.even_mode, in.share_boost);
    }
    const std::span<const Weights> w = referenced ? std::span<const Weights>(s.reference_weights) : s.weights;
    if (in.level_law) {
        const std::span<const float> shares = referenced ? std::span<const float>(s.reference_shares) : s.shares;
        const double E = early_level(body, measured.partials, w, shares, s.level);
        return law_gain((*in.level_law)[row], velocity, E, in.regulation);
    }
    return ratio_gain(body, measured.partials, w, in.regulation);
}

}  // namespace

PrepareScratch::PrepareScratch(const StrikeInputs& in, bool in_place)
    : note(in.limits, in.rate, in_place, model::ResidualRoom{in.longest_tap, in.most_residual}),
      reference_note(in.limits, in.rate, in_place, model::ResidualRoom{in.longest_tap, in.most_residual}) {
    // A voice renders its residual as it plays it: the strike pays for its first frames only.
    // The reference note's residual is never heard at all.
    note.defer_residual = true;
    reference_note.defer_residual = true;
    // The render thread's own lists are mapped now; a worker's as it fills them.
    const std::size_t most = in.most_partials;
    const auto room = [in_place](auto& list, std::size_t n) {
        if (in_place) korvane_base::reserve_touched(list, n);
        else list.reserve(n);
    };
    room(reference.partials, most);
    room(reference.strands, most);
    for (auto* w : {&weights, &reference_weights}) room(*w, most);
    for (auto* x : {&shares, &reference_shares}) room(*x, most);
    room(order, most);
    room(merge, most);
    room(level.records, most);
    room(level.terms, most);
    if (in.ring_drives) {
        room(sources, most);
        room(drive_order, most);
    }
}

std::size_t residual_room(std::size_t rendered) noexcept {
    return std::max(rendered, std::max(RESIDUAL_AHEAD, korvane_core::stream::BLOCK_FRAMES) + residual::HOP);
}

void reserve(PreparedVoice& out, const StrikeInputs& in) {
    const std::size_t most = in.most_partials;
    korvane_base::reserve_touched(out.spec.partials, most);
    korvane_base::reserve_touched(out.spec.strands, most);
    korvane_base::reserve_touched(out.partials, most);
    out.mapped = out.partials.capacity();
    if (in.ring_drives) korvane_base::reserve_touched(out.drives, most);
    out.residual = std::make_unique<residual::Stream>();
    korvane_base::touch_unused(out.residual.get(), sizeof(residual::Stream));  // start writes it whole, maybe while rendering
    korvane_base::reserve_touched(out.first_left, RESIDUAL_AHEAD);
    korvane_base::reserve_touched(out.first_right, RESIDUAL_AHEAD);
}

namespace {

void room(auto& list, std::size_t n) {
    if (list.capacity() < n) korvane_base::reserve_touched(list, n);
}

}  // namespace

bool residual_lists(const StrikeInputs& in) noexcept { return in.model->pluck.has_value(); }

void reserve_for_hand_over(PreparedVoice& out, const StrikeInputs& in) {
    reserve(out, in);
    if (residual_lists(in))
        for (auto* residual : {&out.spec.residual_left, &out.spec.residual_right})
            if (!*residual) residual->emplace();
    keep_room_for_hand_over(out, in);
}

void reserve_unmapped(PreparedVoice& out, const StrikeInputs& in) {
    const std::size_t most = in.most_partials;
    out.spec.partials.reserve(most);
    out.spec.strands.reserve(most);
    out.partials.reserve(most);
    if (in.ring_drives) out.drives.reserve(most);
    out.first_left.reserve(RESIDUAL_AHEAD);
    out.first_right.reserve(RESIDUAL_AHEAD);
    if (residual_lists(in))
        for (auto* residual : {&out.spec.residual_left, &out.spec.residual_right}) residual->emplace().reserve(in.most_residual);
}

std::size_t partials_room(const StrikeInputs& in, std::size_t key) noexcept {
    if (key >= in.key_partials.size() || in.key_partials[key] == 0) return in.most_partials;
    return std::min(in.key_partials[key], in.most_partials);
}

void map_for_hand_over(PreparedVoice& out, const StrikeInputs& in, std::size_t key) {
    out.partials.reserve(in.most_partials);
    // A list handed back keeps whatever pages its last voice had mapped; those past this key's
    // room go, so that the pages a voice holds follow the keys it plays. Only whole pages past
    // the room go: the page the room ends on stays, with every entry held before it.
    const std::size_t used = out.partials.size();
    const std::size_t room = std::clamp(partials_room(in, key), used, out.partials.capacity());
    korvane_base::give_back(out.partials.data() + room, (out.partials.capacity() - room) * sizeof(Osc));
    korvane_base::touch_unused(out.partials.data() + used, (room - used) * sizeof(Osc));
    out.mapped = room;
    if (residual_lists(in))
        for (auto* residual : {&out.spec.residual_left, &out.spec.residual_right})
            if (*residual) korvane_base::reserve_touched(**residual, in.most_residual);
}

void keep_room_for_hand_over(PreparedVoice& out, const StrikeInputs& in) {
    if (out.partials.capacity() < in.most_partials) {
        korvane_base::reserve_touched(out.partials, in.most_partials);
        out.mapped = out.partials.capacity();
    }
    if (!out.residual) out.residual = std::make_unique<residual::Stream>();
    room(out.first_left, RESIDUAL_AHEAD);
    room(out.first_right, RESIDUAL_AHEAD);
    for (auto* residual : {&out.spec.residual_left, &out.spec.residual_right})
        if (*residual) room(**residual, in.most_residual);
}

void prepare_voice(const StrikeInputs& in, PrepareScratch& s, PreparedVoice& out, std::size_t k, std::uint8_t note,
                   std::uint8_t velocity, bool soft, std::uint64_t note_seed, std::optional<Choice> choice, std::uint64_t node,
                   const std::optional<Harmonic>& harmonic) {
    in.model->note_into(out.spec, s.note, note, velocity, soft, in.limits, note_seed, choice, node);
    const model::NoteSpec& spec = out.spec;
    const regulate::BodyResponse* body = in.body_response ? &*in.body_response : nullptr;
    mic_weights(s.weights, in.weights, k, spec.partials, in.key_phases, s.order, s.merge);
    feed_shares(s.shares, body, spec.partials, s.weights, in.even_mode, in.share_boost);
    const double G = body ? correction(in, s, spec, k, velocity, soft, note_seed, harmonic) : 1.0;
    make_partials_into(out.partials, spec, s.weights, s.shares, in.rate);
    if (body)
        for (Osc& o : out.partials) o.state = o.state * Cx{G, 0.0};
    // The velocity's gain, after the level correction, on the lists the voice will sound: here
    // rather than at the strike, where the residual (0.4 s a side) would be read again from memory.
    std::optional<double> gain;
    if (in.velocity_gains) {
        const double g = (*in.velocity_gains)[std::min<std::uint8_t>(velocity, 127)];
        gain = g;
        for (Osc& o : out.partials) o.state = o.state * Cx{g, 0.0};
        for (auto* residual : {&out.spec.residual_left, &out.spec.residual_right})
            if (*residual)
                for (float& x : **residual) x = static_cast<float>(x * g);
        if (out.spec.residual_plan) out.spec.residual_plan->gain = g;
    }
    // The residual's first frames, where the preparation has a stream to make them in.
    out.first_left.clear();
    out.first_right.clear();
    if (out.spec.residual_plan && out.residual) {
        out.residual->start(*out.spec.residual_plan);
        out.residual->render_until(RESIDUAL_AHEAD, s.note.render, out.first_left, out.first_right);
    } else if (out.residual) {
        out.residual->stop();
    }
    // The drives of the strings the strike sets ringing: their sort is a fifth to a third of what
    // ringing along costs a strike, and it needs nothing of the moment of the strike.
    out.drives.clear();
    if (in.ring_drives) {
        s.sources.clear();
        for (const model::Partial& p : spec.partials)
            s.sources.push_back({p.frequency, gain ? p.amplitude * *gain : p.amplitude, p.decay, p.phase});
        sympathetic::drives(s.sources, s.drive_order, out.drives);
    }
}

}  // namespace piano_engine::stream::synth
