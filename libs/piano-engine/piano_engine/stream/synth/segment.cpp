#include <algorithm>
#include <cmath>
#include <numbers>

#include "korvane_base/simd.hpp"
#include "piano_engine/stream/synth/engine.hpp"
#include "piano_engine/stream/synth/partials.hpp"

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

void SynthEngine::land_dampers(std::size_t from, std::size_t to) noexcept {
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
    const bool lanes = korvane_base::simd::has_avx2();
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
        float g = l.gain;
        for (std::size_t i = 0; i < l.n; ++i) {
            g = g + (v.damper_target - g) * c;
            ramps_[l.offset + i] = g;
        }
        v.damper_gain = g;
        ++e;
    }
    for (const Landing& l : landings_) {
        Voice& v = voices_[l.voice];
        if (std::fabs(v.damper_gain - v.damper_target) <= v.damper_target * 0.0001f) v.damper_gain = v.damper_target;
    }
}

void SynthEngine::render_segment(std::size_t from, std::size_t to) noexcept {
    land_dampers(from, to);
    Buses& b = buses_;
    const double pedal_down = 1.0 - damping_amount(sustain_);
    std::size_t next_landing = 0;
    for (std::size_t vi = 0; vi < voices_.size(); ++vi) {
        Voice& v = voices_[vi];
        const std::size_t s0 = std::max<std::size_t>(from, v.start);
        if (s0 >= to) continue;
        const std::size_t n = to - s0;
        const std::span<float> left = std::span<float>(scratch_.left).first(n);
        const std::span<float> right = std::span<float>(scratch_.right).first(n);
        const std::span<float> left_only = std::span<float>(scratch_.left_only).first(n);
        const std::span<float> right_only = std::span<float>(scratch_.right_only).first(n);
        const std::span<float> share = std::span<float>(scratch_.share).first(n);
        std::fill(left.begin(), left.end(), 0.0f);
        const double d = key_damping(v.key);
        std::span<const float> landing;
        if (next_landing < landings_.size() && landings_[next_landing].voice == vi) {
            const Landing& l = landings_[next_landing++];
            landing = std::span<const float>(ramps_).subspan(l.offset, l.n);
        }
        const float g0 = landing.empty() ? v.damper_gain : landing[0];
        // The pedal going further down frees strings to ring along with the voice; its level only
        // ever rises, so lifting and pressing the pedal again does not excite a second time.
        if (const float u = static_cast<float>(pedal_down); u > v.pedal_level + 0.1f) {
            pedal_rings(v, g0, u);
            v.pedal_level = u;
        }
        if (v.stereo) {
            std::fill(right.begin(), right.end(), 0.0f);
            std::fill(left_only.begin(), left_only.end(), 0.0f);
            std::fill(right_only.begin(), right_only.end(), 0.0f);
        }
        if (v.share) std::fill(share.begin(), share.end(), 0.0f);
        const double beta = std::pow(2.0, v.bend / 1200.0) - 1.0;
        render_partials(v, n, d, beta, rate_, {scratch_.left, scratch_.right, scratch_.left_only, scratch_.right_only, scratch_.share});
        std::erase_if(v.partials, [](const Osc& o) { return o.state.norm() < 1e-12; });

        if (settings_.release_floor > 0 && v.release_target != 0) {
            double energy = 0;
            for (const Osc& o : v.partials) energy += o.state.norm();
            const float level = g0 * static_cast<float>(std::sqrt(energy));
            v.peak = std::max(v.peak, level);
            if (d >= 0.999 && v.peak * settings_.release_floor > level) v.release_target = 0.0f;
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

        if (!(v.release_target == v.release_gain)) {
            float r = v.release_gain;
            for (std::size_t i = 0; i < n; ++i) {
                r = r + (v.release_target - r) * settings_.release_coefficient;
                release_ramp_[i] = r;
            }
            each_channel([&](std::span<float> x) { scale_by(x, std::span<const float>(release_ramp_).first(n)); });
            if (std::fabs(r - v.release_target) < 0.0001f) r = v.release_target;
            v.release_gain = r;
            if (v.release_target == 0.0f && r == 0.0f) v.partials.clear();
        } else if (v.release_gain != 1.0f) {
            each_channel([&](std::span<float> x) { scale(x, v.release_gain); });
        }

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
        if (v.samples < v.residual_left.size()) {
            const float s = settings_.residual_direct;
            const bool two = v.stereo && !v.residual_right.empty();
            std::size_t count = std::min<std::size_t>(n, v.residual_left.size() - v.samples);
            if (two) count = std::min<std::size_t>(count, v.residual_right.size() > v.samples ? v.residual_right.size() - v.samples : 0);
            for (std::size_t i = 0; i < count; ++i) {
                const float r1 = v.residual_left[v.samples + i];
                const float r2 = two ? v.residual_right[v.samples + i] : r1;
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
    }
    retire_finished();
    if (sympathetic_) {
        const bool stereo = settings_.ring_model && weights_.stereo_spread > 0;
        sympathetic_->render({damping_amount(sustain_), held_, sostenuto_latched_, settings_.landing_base,
                              settings_.landing_coefficient, stereo},
                             buses_.ring_left, buses_.ring_right, from, to);
    }
}

void SynthEngine::retire_finished() noexcept {
    const auto finished = [](const Voice& v) {
        if (v.samples >= v.end_sample) return true;
        const bool noise_running = v.noise && v.samples < v.noise->length;
        return v.partials.empty() && !noise_running && v.samples >= v.pulse_length && v.samples >= v.residual_left.size();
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
