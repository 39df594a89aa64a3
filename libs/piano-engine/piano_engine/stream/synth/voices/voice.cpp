/*
 * Builds a playable Voice from a note's model and looks after its residual while it sounds. The
 * partials come first, from make_partials or make_partials_into; make_voice_in then reads their
 * strand numbers and fills in motion, grain, noise, residual and strike timing. To reuse a voice
 * without giving up its buffers, the order is recycle, make_partials_into, make_voice_in. During
 * play, make_residual drops the residual samples already heard and renders further ones, and
 * residual_left_after tells whether any remain past a given position.
 */
#include "piano_engine/stream/synth/voices/voice.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "korvane_base/fatal.hpp"
#include "korvane_base/numeric.hpp"
#include "korvane_base/splitmix.hpp"
#include "piano_engine/stream/synth/ahead/prepare.hpp"

namespace piano_engine::stream::synth {
namespace {

constexpr double PI = std::numbers::pi;

std::uint64_t samples_of(double x) noexcept { return korvane_base::saturating_cast<std::uint64_t>(x); }

// Couplings between strands that lie close together on the key's strand map: each strand
// looks at its two nearest neighbours and couples with those within 0.5.
void couplings(Couplings& out, const strands::Strands& layout, std::size_t key, double f0, std::uint64_t note_seed) {
    std::array<std::complex<double>, STRANDS> p;
    for (std::size_t s = 0; s < STRANDS; ++s) {
        const strands::Point q = layout.point(key, s);
        p[s] = {q.x, q.y};
    }
    // The seed is combined with a constant of its own, here and for the grain and the noise, so
    // that the three generators start from different states for one note.
    korvane_base::SplitMix64 g(note_seed ^ 0x9E3779B9281BBFF5ULL);
    const double u = g.uniform();
    const auto [phase, rate] = layout.key_rates.at(key);
    const double kv = layout.key_variation;
    // Coupling rates follow the fourth root of the key's frequency: sixteen times 261.6 Hz doubles
    // them. The clamps hold that factor within 0.4 to 2.2 and the key's own variation at 0.4 or
    // more.
    const double Gc = std::min(std::max(std::pow(f0 / 261.6, 0.25), 0.4), 2.2) * std::max(0.4, (rate - 1.0) * kv + 1.0);
    const double Pc = kv * ((u - 0.5) * 0.4 * PI + phase);
    std::array<std::size_t, STRANDS - 1> order{};
    std::array<double, STRANDS> dist{};
    for (std::size_t s = 0; s < STRANDS; ++s) {
        std::size_t m = 0;
        for (std::size_t t = 0; t < STRANDS; ++t) {
            dist[t] = std::abs(p[s] - p[t]);
            if (t != s) order[m++] = t;
        }
        // Nearest first, equal distances in strand order: an insertion sort is stable and, unlike
        // std::stable_sort, takes no buffer from the heap.
        for (std::size_t i = 1; i < order.size(); ++i)
            for (std::size_t j = i; j > 0 && dist[order[j]] < dist[order[j - 1]]; --j) std::swap(order[j], order[j - 1]);
        // Reading two neighbours relies on there being at least three strands, since order holds
        // one entry fewer than that.
        for (std::size_t c = 0; c < 2; ++c) {
            const std::size_t t = order[c];
            const double d = dist[t];
            const std::size_t a = std::min(s, t), b = std::max(s, t);
            // Pairs are stored with the lower strand first, so one already found from its other
            // end is recognised. Being near is not mutual, so a strand may end up in more than two
            // couplings.
            const bool known = std::any_of(out.begin(), out.end(), [&](const Coupling& x) { return x.a == a && x.b == b; });
            // Written as a negation so that a NaN distance is rejected too.
            if (!(d <= 0.5) || known) continue;
            // Strength falls quickly with distance: e is 1 at distance 0, 0.37 at 0.25 and 0.14 at
            // the limit of 0.5. At 0.25, with spread 1 and mag 1, the first strength below is 1.6
            // * 0.37 = 0.59, under its cap of 0.85.
            const double e = std::exp(-4.0 * d);
            const double mag = (std::abs(p[a]) + std::abs(p[b])) * 0.3 + 0.4;
            const double ta = std::arg(p[a]), tb = std::arg(p[b]);
            const double spread = layout.spread;
            out.push_back({a, b, std::min(1.6 * spread * e * mag, 0.85), (0.9 * e + 0.12) * Gc, (ta + tb) / 2.0 + Pc,
                           3.0 * spread * e * mag, std::min(0.15 * spread * e * mag, 0.5), (3.5 * e + 1.2) * Gc,
                           2.0 * ta + tb + 1.7 * Pc});
        }
    }
}

// Returns nothing when there are neither couplings nor a shape on any strand. make_voice_in uses
// that to choose a render mode without control points, so an empty StrandMotion should not be
// returned in its place.
std::optional<StrandMotion> motion_of(const strands::Strands& layout, std::size_t key, double f0, std::uint64_t seed) {
    StrandMotion m;
    if (layout.spread != 0) couplings(m.couplings, layout, key, f0, seed);
    bool shaped = false;
    for (std::size_t s = 0; s < STRANDS; ++s) {
        if (layout.depth == 0) {
            m.shape_depth[s] = 0;
            // The depth is zero, but the control step still divides by this time, so it must not
            // be zero.
            m.shape_time[s] = 0.1;
            continue;
        }
        double c = std::min(std::max(layout.onset_depth[s] + layout.key_variation * layout.key_values.at(key)[s], -1.0), 1.0);
        if (!(c > 0)) c *= 0.9;
        // A depth no lower than -0.9 keeps the shape factor, 1 plus the decaying depth, at 0.1 or
        // more, so strand gains stay positive.
        m.shape_depth[s] = std::min(std::max(layout.depth * c, -0.9), 2.0);
        // Lower keys keep their onset shape longer: a fundamental of 65.4 Hz, a quarter of 261.6,
        // stretches the time by 4^0.3, about 1.5.
        m.shape_time[s] = std::min(std::max(std::pow(261.6 / f0, 0.3), 0.4), 2.5) * layout.onset_time[s];
        shaped = shaped || m.shape_depth[s] != 0;
    }
    if (m.couplings.empty() && !shaped) return std::nullopt;
    return m;
}

}  // namespace

void feed_shares(std::vector<float>& out, const regulate::BodyResponse* body,
                 std::span<const model::Partial> partials, std::span<const Weights> weights, std::uint32_t even_mode,
                 float share_boost) {
    // A share of 1 is the neutral value: make_partials_into stores 1 minus it, and a partial whose
    // stored share is 0 skips the extra share pass when rendered. Entries past the end of weights
    // keep it.
    out.assign(partials.size(), 1.0f);
    if (even_mode != 1 || !body) return;
    const std::size_t n = std::min(partials.size(), weights.size());
    for (std::size_t i = 0; i < n; ++i)
        out[i] = body->feed_share(partials[i].frequency, weights[i].left, weights[i].right, weights[i].quadrature, share_boost);
}

Oscs make_partials(const model::NoteSpec& note, std::span<const Weights> weights,
                               std::span<const float> shares, double rate) {
    Oscs out;
    make_partials_into(out, note, weights, shares, rate);
    return out;
}

void make_partials_into(Oscs& out, const model::NoteSpec& note, std::span<const Weights> weights,
                        std::span<const float> shares, double rate) {
    // The shortest list decides the count. Partial i of the voice stays partial i of the note,
    // which make_voice_in relies on when it looks up strand frequencies.
    const std::size_t n = std::min({note.partials.size(), weights.size(), shares.size()});
    // Each oscillator is made whole and written once: the list's lines are often still in the
    // render thread's cache, and a default construction first would fetch them twice.
    out.clear();
    for (std::size_t i = 0; i < n; ++i) {
        const model::Partial& p = note.partials[i];
        Osc& o = out.emplace_back(decaying_osc(p.frequency, p.decay, p.damper_decay, rate));
        // The state starts as a complex number of length amplitude at angle phase, so its squared
        // magnitude is the partial's energy.
        o.state = {p.amplitude * std::cos(p.phase), p.amplitude * std::sin(p.phase)};
        o.left = weights[i].left;
        o.right = weights[i].right;
        o.quadrature = weights[i].quadrature;
        o.eighth = o.nth = o.cached_rotation = Cx{0, 0};
        o.share = 1.0f - shares[i];
        // A note may list fewer strands than partials; the remaining partials belong to none.
        o.string = i < note.strands.size() ? note.strands[i] : model::NoteSpec::NO_STRAND;
        if (o.string >= STRANDS && o.string != model::NoteSpec::NO_STRAND) korvane_base::fatal("strand number out of range");
    }
}

Voice make_voice(const model::NoteSpec& note, Oscs partials, const strands::Strands& layout,
                 const VoiceInputs& in) {
    Voice v;
    // The partials must be in place before make_voice_in, which reads their strand numbers and
    // shares.
    v.partials = std::move(partials);
    make_voice_in(v, note, layout, in);
    return v;
}

void recycle(Voice& v) noexcept {
    // The lists leave by move and come back the same way: the fresh voice's empty lists have
    // nothing to free, and the room goes with them.
    Oscs partials = std::move(v.partials);
    std::vector<float> left = std::move(v.residual_left), right = std::move(v.residual_right);
    std::unique_ptr<residual::Stream> stream = std::move(v.residual_stream);
    const std::size_t mapped = v.mapped;
    const bool tail_out = v.tail_out;
    // The reset matters beyond tidiness: make_voice_in sets the noise only for a note that has
    // one, and a strand's frequency only while it is zero, so leftovers from the previous note
    // would otherwise survive.
    v = Voice{};
    partials.clear();
    left.clear();
    right.clear();
    if (stream) stream->stop();
    v.partials = std::move(partials);
    v.mapped = mapped;
    v.tail_out = tail_out;
    v.residual_left = std::move(left);
    v.residual_right = std::move(right);
    v.residual_stream = std::move(stream);
}

void make_residual(Voice& v, std::size_t until, residual::RenderScratch& scratch) noexcept {
    if (!v.residual_stream || v.residual_stream->done()) return;
    // The samples played already go first: what is left is less than a hop past the last piece,
    // and at most a piece and a hop are made on top, so the lists stay within their room.
    const std::size_t played = std::min<std::size_t>(v.samples - v.residual_from, v.residual_left.size());
    if (played > 0) {
        const auto drop = [played](std::vector<float>& list) {
            // The right list may be shorter than the left, or empty, so the cut is limited to what
            // it holds.
            list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(std::min(played, list.size())));
        };
        drop(v.residual_left);
        drop(v.residual_right);
        v.residual_from += played;
    }
    // The target is turned from a position after the strike into a length of the lists, so this
    // must follow the update of residual_from. Continuing the example, until = 2000 asks for 500
    // samples.
    v.residual_stream->render_until(until - v.residual_from, scratch, v.residual_left, v.residual_right);
}

bool residual_left_after(const Voice& v, std::uint64_t at) noexcept {
    // While the stream is still producing, its full length gives the end, because the lists hold
    // just a part. Afterwards the end is that of the samples held.
    const std::size_t length = v.residual_stream && !v.residual_stream->done() ? v.residual_stream->length()
                                                                               : v.residual_from + v.residual_left.size();
    return at < length;
}

// Expects v.partials to be filled from this same note, and the rest of v to be new or recycled.
void make_voice_in(Voice& v, const model::NoteSpec& note, const strands::Strands& layout, const VoiceInputs& in) {
    const double fs = in.rate;
    const double g = in.velocity_gain.value_or(1.0);
    Oscs& partials = v.partials;
    v.string = in.string;
    v.key = in.key;

    v.motion = motion_of(layout, in.key, in.fundamental, in.note_seed);
    const double rattle = in.rattle;
    const bool grainless = std::all_of(layout.grain.begin(), layout.grain.end(), [](double x) { return x == 0; }) && rattle == 0;
    if (grainless) {
        // Mode 0 has strand motion without grain, 1 has grain with or without motion, and 2 has
        // neither and renders whole blocks without control points.
        v.render_mode = v.motion ? 0 : 2;
    } else {
        v.render_mode = 1;
        Grain& gr = v.grain;
        for (std::size_t s = 0; s < STRANDS; ++s) gr.depth[s] = {0.05 * layout.grain[s], layout.grain[s]};
        const double vel = static_cast<double>(in.velocity) / 127.0;
        gr.fast_gain = 0.35 * rattle * vel;
        gr.fast_pitch = 8.0 * rattle * vel;
        // One-pole coefficients for 6 Hz and 40 Hz, for filters stepped once per 512 samples. That
        // number must match CONTROL in partials.cpp. At 48 kHz they come to about 0.669 and 0.069.
        const double p1 = std::exp(-2.0 * PI * 6.0 * 512.0 / fs), p2 = std::exp(-2.0 * PI * 40.0 * 512.0 / fs);
        gr.slow_pole = p1;
        gr.fast_pole = p2;
        const double q = 1.0 - p1 * p1;
        // Smoothing shrinks the random values, so these scales divide by the standard deviation
        // that unit-variance input has after two passes through the slow pole, and after one
        // through the fast pole. Grain depths thus keep their meaning at any sample rate.
        gr.slow_scale = std::sqrt(q * q * q / ((1.0 + p1 * p1) * std::pow(1.0 - p1, 4)));
        gr.fast_scale = std::sqrt((1.0 + p2) / (1.0 - p2));
        gr.generator = in.note_seed ^ 0x9E3779B925049C15ULL;
    }
    v.gains.fill(1.0);
    for (std::size_t i = 0; i < partials.size(); ++i) {
        const std::uint8_t s = partials[i].string;
        // The first partial on a strand supplies the frequency used to turn the strand's pitch
        // motion from cents into an angle. Zero marks a strand not seen yet.
        if (s < STRANDS && v.strand_frequencies[s] == 0) v.strand_frequencies[s] = note.partials[i].frequency;
    }

    if (note.contact_noise) {
        const model::ContactNoise& c = *note.contact_noise;
        const double w = 2.0 * PI * c.frequency / fs;
        // A standard band-pass biquad with Q = 0.9, as 1.8 is twice that. Its gain is 1 at the
        // centre frequency, and its middle feed-forward coefficient is zero, which is why Noise
        // has b0 and b2 but no b1.
        const double alpha = std::sin(w) / 1.8;
        Noise n;
        n.b0 = alpha / (1.0 + alpha);
        n.b2 = -alpha / (1.0 + alpha);
        n.a1 = -2.0 * std::cos(w) / (1.0 + alpha);
        n.a2 = (1.0 - alpha) / (1.0 + alpha);
        n.generator = in.note_seed ^ 0x9E3779B9D830BCCBULL;
        n.gain = c.level * g;
        n.time = c.length;
        // The fade-in lasts at least 0.4 ms, which is 19.2 samples at 48 kHz, and never less than
        // one sample.
        n.attack = std::max(1.0, std::max(0.6 * note.onset_time + 0.7 * note.rise_time, 0.0004) * fs);
        // After eight time constants the decay has reached e^-8, about 0.0003, so the cut at the
        // end is faint.
        n.length = samples_of(8.0 * c.length * fs);
        v.noise = n;
    }

    v.share = std::any_of(partials.begin(), partials.end(), [](const Osc& o) { return o.share != 0.0f; });
    v.residual_from = 0;
    // When the residual has been taken already, the lists are left untouched, as clearing them
    // here would lose those samples.
    if (!in.residual_taken) {
        if (note.residual_left) v.residual_left.assign(note.residual_left->begin(), note.residual_left->end());
        else v.residual_left.clear();
        if (note.residual_right) v.residual_right.assign(note.residual_right->begin(), note.residual_right->end());
        else v.residual_right.clear();
    }
    // A stream taken over from the preparation (in.residual_streamed) is started already, and
    // the strike puts its first samples in the lists.
    if (note.residual_plan && !in.residual_streamed) {
        // Rendered as the voice plays it, into its own lists: a voice made in place has the
        // stream and the room already.
        if (!v.residual_stream) v.residual_stream = std::make_unique<residual::Stream>();
        v.residual_stream->start(*note.residual_plan);
        v.residual_left.clear();
        v.residual_right.clear();
        // Room is reserved for the whole residual or for residual_room(0) samples, whichever is
        // less, so that make_residual can append later without growing the lists. The right list
        // gets room only when the plan has spread.
        const std::size_t held = std::min(v.residual_stream->length(), residual_room(0));
        v.residual_left.reserve(held);
        if (note.residual_plan->spread > 0) v.residual_right.reserve(held);
    } else if (!note.residual_plan && v.residual_stream) {
        v.residual_stream->stop();
    }
    v.onset_length = samples_of(note.onset_time * fs);
    v.rise_length = note.rise_time > 0 ? samples_of(7.0 * note.rise_time * fs) : 0;
    v.rise_time = note.rise_time * fs;
    v.pulse_amplitude = note.impact * g;
    // The minimums here give a strike span or knock time that rounds to nothing a usable length: a
    // span of 0 becomes 2 samples.
    v.pulse_length = std::max<std::uint64_t>(2, samples_of(std::round(note.strike_span * fs)));
    v.knock_length = std::max<std::uint64_t>(1, samples_of(std::round(note.knock_time * fs)));
    v.knock_time = std::max(1.0, note.contact_time * fs);
    v.end_sample = samples_of(60.0 * fs);
    v.pedal_level = static_cast<float>(in.pedal_down);
    v.damper_strength = static_cast<float>(std::min(std::max(note.damper, 0.0), 1.0));
    v.knock_amount = static_cast<float>(note.knock_level);
    // Constant-power panning: pan -0.5 gives gains of 1.41 and 0, pan 0 gives 1 and 1, and pan 0.5
    // gives 0 and 1.41. The squares add up to 2 throughout.
    const double angle = (note.pan + 0.5) * PI / 2.0;
    v.gain_left = static_cast<float>(std::sqrt(2.0) * std::cos(angle));
    v.gain_right = static_cast<float>(std::sqrt(2.0) * std::sin(angle));
    v.stereo = in.stereo_spread > 0;
}

}  // namespace piano_engine::stream::synth
