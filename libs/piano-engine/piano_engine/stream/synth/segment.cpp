#include <algorithm>
#include <cmath>
#include <numbers>

#include "korvane_base/simd.hpp"
#include "piano_engine/stream/synth/engine.hpp"
#include "piano_engine/stream/synth/voices/partials.hpp"

namespace piano_engine::stream::synth {
namespace {

constexpr float SQRT2 = 1.4142135f;
constexpr double PI = std::numbers::pi;

void scale(std::span<float> x, float g) noexcept {
    for (float& v : x) v *= g;
}

void scale_by(std::span<float> x, std::span<const float> g) noexcept {
    for (std::size_t i = 0; i < x.size(); ++i) x[i] *= g[i];
}

}  // namespace

void SynthEngine::land_dampers(std::size_t from, std::size_t to, std::span<const std::size_t> looks) noexcept {
    landings_.clear();
    ramps_.clear();
    for (std::size_t vi = 0; vi < voices_.size(); ++vi) {
        Voice& v = voices_[vi];
        const std::size_t s0 = std::max<std::size_t>(from, v.start);
        if (s0 >= to) continue;
        const double d = key_damping(v.key);
        // A landed damper never gives gain back when the pedal goes down again.
        if (d > v.damping_applied) {
            v.damper_target *= std::pow(settings_.landing_base, static_cast<float>((d - v.damping_applied) * v.damper_strength));
            v.damping_applied = static_cast<float>(d);
        }
        if (!(v.damper_target == v.damper_gain)) {
            landings_.push_back({vi, to - s0, ramps_.size(), v.damper_gain});
            ramps_.resize(ramps_.size() + (to - s0), 0.0f);
        }
    }
    const float c = settings_.landing_coefficient;
    const bool lanes = korvane_base::simd::has_avx2() && looks.empty();
    // A glide that comes within reach of its target at a look rests there from then on.
    const auto rest = [](Voice& v) {
        if (std::fabs(v.damper_gain - v.damper_target) <= v.damper_target * 0.0001f) v.damper_gain = v.damper_target;
    };
    for (std::size_t e = 0; e < landings_.size();) {
        std::size_t run = 1;
        while (e + run < landings_.size() && run < 8 && landings_[e + run].n == landings_[e].n) ++run;
        if (lanes && run >= 2) {
            std::array<float, 8> gains{}, targets{};
            for (std::size_t j = 0; j < run; ++j) {
                gains[j] = landings_[e + j].gain;
                targets[j] = voices_[landings_[e + j].voice].damper_target;
            }
            const std::size_t n = landings_[e].n;
            land_gains_avx2(gains, targets, c, std::span<float>(ramps_).subspan(landings_[e].offset, run * n), n);
            for (std::size_t j = 0; j < run; ++j) voices_[landings_[e + j].voice].damper_gain = gains[j];
            e += run;
            continue;
        }
        const Landing& l = landings_[e];
        Voice& v = voices_[l.voice];
        const std::size_t s0 = to - l.n;
        std::size_t next_look = 0;
        while (next_look < looks.size() && looks[next_look] <= s0) ++next_look;
        float g = l.gain;
        for (std::size_t i = 0; i < l.n; ++i) {
            g = g + (v.damper_target - g) * c;
            ramps_[l.offset + i] = g;
            if (next_look < looks.size() && s0 + i + 1 == looks[next_look]) {
                v.damper_gain = g;
                rest(v);
                g = v.damper_gain;
                ++next_look;
            }
        }
        v.damper_gain = g;
        ++e;
    }
    for (const Landing& l : landings_) rest(voices_[l.voice]);
}

void SynthEngine::render_segment(std::size_t from, std::size_t to, std::size_t stretch) noexcept {
    // The looks: the frames of the engine's grid inside the stretch. At each the voices are
    // looked at as if the stretch had ended there (a release cut, a glide at rest, a voice at
    // its end), so that what is decided falls on the same frames however the stretches between
    // events are cut.
    std::array<std::size_t, BLOCK / STRETCH> look_at{};
    std::size_t looks = 0;
    for (std::size_t g = from + stretch - static_cast<std::size_t>((clock_ + from) % stretch); g < to && looks < look_at.size();
         g += stretch)
        look_at[looks++] = g;
    const std::span<const std::size_t> all_looks(look_at.data(), looks);
    land_dampers(from, to, all_looks);
    Buses& b = buses_;
    VoiceCrew& crew = *crew_;
    const float pedal_down = static_cast<float>(1.0 - damping_amount(sustain_));
    // First, in voice order, what each voice's partials need before they are rendered: its
    // looks, its glide, and the strings the pedal frees to ring along with it, which read its
    // partials as they stand.
    std::size_t jobs = 0, oscillators = 0, next_landing = 0;
    for (std::size_t vi = 0; vi < voices_.size() && jobs < crew.most_jobs(); ++vi) {
        Voice& v = voices_[vi];
        const std::size_t s0 = std::max<std::size_t>(from, v.start);
        if (s0 >= to) continue;
        VoiceCrew::Job& job = crew.job(jobs++);
        job.voice = &v;
        job.from = s0;
        // The voice's looks, counted from its first sample here; one that reaches the voice's end
        // sample ends the voice there.
        job.count = 0;
        std::size_t end = to;
        for (std::size_t g : all_looks) {
            if (g <= s0) continue;
            if (v.samples + (g - s0) >= v.end_sample) {
                end = g;
                break;
            }
            job.looks[job.count++] = g - s0;
        }
        job.n = end - s0;
        job.damping = key_damping(v.key);
        job.beta = std::pow(2.0, v.bend / 1200.0) - 1.0;
        job.landing = SIZE_MAX;
        if (next_landing < landings_.size() && landings_[next_landing].voice == vi) job.landing = next_landing++;
        const float g0 = job.landing == SIZE_MAX ? v.damper_gain : ramps_[landings_[job.landing].offset];
        // The pedal going further down frees strings to ring along with the voice; its level only
        // ever rises, so lifting and pressing the pedal again does not excite a second time.
        if (pedal_down > v.pedal_level + 0.1f) {
            pedal_rings(v, g0, pedal_down);
            v.pedal_level = pedal_down;
        }
        job.residual_until = v.samples + job.n;
        oscillators += v.partials.size();
    }
    // Then each voice mixed in order from the channels its partials were rendered into, by the
    // crew's helpers or here.
    crew.begin(jobs, oscillators);
    for (std::size_t ji = 0; ji < jobs; ++ji) {
        const VoiceCrew::Job& job = crew.job(ji);
        VoiceCrew::Slot& slot = crew.take(ji);
        Voice& v = *job.voice;
        const std::size_t s0 = job.from, n = job.n, count = job.count;
        const std::array<std::size_t, VoiceCrew::MOST_LOOKS>& look = job.looks;
        const std::array<double, VoiceCrew::MOST_LOOKS>& energies = slot.energies;
        const std::span<float> left = std::span<float>(slot.left).first(n);
        const std::span<float> right = std::span<float>(slot.right).first(n);
        const std::span<float> left_only = std::span<float>(slot.left_only).first(n);
        const std::span<float> right_only = std::span<float>(slot.right_only).first(n);
        const std::span<float> share = std::span<float>(slot.share).first(n);
        const double d = job.damping;
        std::span<const float> landing;
        if (job.landing != SIZE_MAX) landing = std::span<const float>(ramps_).subspan(landings_[job.landing].offset, n);

        // Release cut, at each look and at the end: the level against the highest seen so far,
        // with the damper gain at the start of the stretch that the look ends. A cut fades the
        // voice from that start.
        const float release_before = v.release_target;
        std::size_t cut_from = n;
        if (settings_.release_floor > 0 && v.release_target != 0) {
            for (std::size_t j = 0; j <= count; ++j) {
                double energy = 0;
                if (j < count) {
                    energy = energies[j];
                } else {
                    for (const Osc& o : v.partials) energy += o.state.norm();
                }
                const std::size_t start = j == 0 ? 0 : look[j - 1];
                const float g = landing.empty() ? v.damper_gain : landing[start];
                const float level = g * static_cast<float>(std::sqrt(energy));
                v.peak = std::max(v.peak, level);
                if (d >= 0.999 && v.peak * settings_.release_floor > level) {
                    v.release_target = 0.0f;
                    cut_from = start;
                    break;
                }
            }
        }
        if (v.stereo)
            for (std::size_t i = 0; i < n; ++i) {
                left[i] += SQRT2 * left_only[i];
                right[i] += SQRT2 * right_only[i];
            }
        const auto each_channel = [&](auto f) {
            f(left);
            if (v.stereo) f(right);
            if (v.share) f(share);
        };
        if (!landing.empty()) each_channel([&](std::span<float> x) { scale_by(x, landing); });
        else if (v.damper_gain != 1.0f) each_channel([&](std::span<float> x) { scale(x, v.damper_gain); });

        // Release gain, look by look: a fade within reach of its target rests there, and a voice
        // faded out is silent from then on.
        float r = v.release_gain;
        bool faded = false;
        for (std::size_t j = 0; j <= count; ++j) {
            const std::size_t a = j == 0 ? 0 : look[j - 1], z = j < count ? look[j] : n;
            const float target = a >= cut_from ? 0.0f : release_before;
            const auto part = [&](std::span<float> x) { return x.subspan(a, z - a); };
            if (!(target == r)) {
                for (std::size_t i = a; i < z; ++i) {
                    r = r + (target - r) * settings_.release_coefficient;
                    release_ramp_[i] = r;
                }
                each_channel([&](std::span<float> x) { scale_by(part(x), part(release_ramp_)); });
                if (std::fabs(r - target) < 0.0001f) r = target;
                if (target == 0.0f && r == 0.0f) faded = true;
            } else if (r != 1.0f) {
                each_channel([&](std::span<float> x) { scale(part(x), r); });
            }
        }
        v.release_gain = r;
        if (faded) v.partials.clear();

        // Onset: a raised cosine and an exponential rise; what the onset holds back of the
        // hammer's attack goes to the knock bus with its own decay.
        if (v.samples < std::max(v.onset_length, v.rise_length)) {
            for (std::size_t i = 0; i < n; ++i) {
                const double t = static_cast<double>(v.samples + i);
                double e = t < static_cast<double>(v.onset_length) ? 0.5 - 0.5 * std::cos(PI * t / static_cast<double>(v.onset_length)) : 1.0;
                if (t < static_cast<double>(v.rise_length)) e *= 1.0 - std::exp(-t / v.rise_time);
                if (v.knock_amount > 0) {
                    const double w = t < static_cast<double>(v.knock_length)
                                         ? 0.5 - 0.5 * std::cos(PI * t / static_cast<double>(v.knock_length))
                                         : 1.0;
                    const double k = std::min(std::exp(-t / v.knock_time) * w, std::max(w - e, 0.0));
                    const double m = v.stereo ? (left[i] + right[i]) * 0.5f : left[i];
                    b.knock[s0 + i] += static_cast<float>(k * v.knock_amount * 0.5 * m);
                }
                const float ef = static_cast<float>(e);
                left[i] *= ef;
                if (v.stereo) right[i] *= ef;
                if (v.share) share[i] *= ef;
            }
        }
        if (v.noise && v.samples < v.noise->length) {
            if (v.stereo) {
                std::fill(left_only.begin(), left_only.end(), 0.0f);
                v.noise->add(left_only, n, v.samples, rate_);
                for (std::size_t i = 0; i < n; ++i) {
                    left[i] += left_only[i];
                    right[i] += left_only[i];
                }
            } else {
                v.noise->add(left, n, v.samples, rate_);
            }
        }
        // The lists hold the residual from its sample residual_from on.
        if (const std::size_t at = v.samples - v.residual_from; at < v.residual_left.size()) {
            const float s = settings_.residual_direct;
            const bool two = v.stereo && !v.residual_right.empty();
            std::size_t count = std::min<std::size_t>(n, v.residual_left.size() - at);
            if (two) count = std::min<std::size_t>(count, v.residual_right.size() > at ? v.residual_right.size() - at : 0);
            for (std::size_t i = 0; i < count; ++i) {
                const float r1 = v.residual_left[at + i];
                const float r2 = two ? v.residual_right[at + i] : r1;
                left[i] += (1.0f - s) * r1;
                if (v.stereo) right[i] += (1.0f - s) * r2;
                b.direct_left[s0 + i] += r1 * s * v.gain_left;
                b.direct_right[s0 + i] += r2 * s * v.gain_right;
            }
        }
        for (std::size_t i = 0; i < n && v.samples + i < v.pulse_length; ++i) {
            const double t = static_cast<double>(v.samples + i);
            b.knock[s0 + i] += static_cast<float>(std::sin(PI * t / static_cast<double>(v.pulse_length)) * v.pulse_amplitude);
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (v.stereo) {
                b.direct_left[s0 + i] += left[i] * v.gain_left;
                b.direct_right[s0 + i] += right[i] * v.gain_right;
                b.body_feed[s0 + i] += (left[i] + right[i]) * 0.5f;
            } else {
                b.direct_left[s0 + i] += left[i] * v.gain_left;
                b.direct_right[s0 + i] += left[i] * v.gain_right;
                b.body_feed[s0 + i] += left[i];
            }
        }
        if (v.share)
            for (std::size_t i = 0; i < n; ++i) b.share[s0 + i] += share[i];
        v.samples += n;
        crew.release(ji);
    }
    retire_finished();
    if (sympathetic_) {
        const bool stereo = settings_.ring_model && weights_.stereo_spread > 0;
        sympathetic_->render({damping_amount(sustain_), held_, sostenuto_latched_, settings_.landing_base,
                              settings_.landing_coefficient, stereo},
                             buses_.ring_left, buses_.ring_right, from, to, all_looks);
    }
}

void SynthEngine::retire_finished() noexcept {
    const auto finished = [](const Voice& v) {
        if (v.samples >= v.end_sample) return true;
        const bool noise_running = v.noise && v.samples < v.noise->length;
        return v.partials.empty() && !noise_running && v.samples >= v.pulse_length && !residual_left_after(v, v.samples);
    };
    // Finished voices go back to the free ones with the room of their lists, for later strikes
    // to be made in: nothing is given back to the heap.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < voices_.size(); ++i) {
        if (finished(voices_[i])) {
            recycle(voices_[i]);
            free_voices_.push_back(std::move(voices_[i]));
            continue;
        }
        if (kept != i) voices_[kept] = std::move(voices_[i]);
        ++kept;
    }
    while (voices_.size() > kept) voices_.pop_back();
}

}  // namespace piano_engine::stream::synth
