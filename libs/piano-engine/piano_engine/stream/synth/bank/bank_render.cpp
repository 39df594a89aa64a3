#include <algorithm>
#include <cmath>

#include "korvane_base/fatal.hpp"
#include "korvane_base/simd.hpp"
#include "piano_engine/stream/synth/bank/bank.hpp"

namespace piano_engine::stream::synth {
namespace {

// An element's powers up to where it stops sounding in this segment (at the end, or at the first
// look where it falls silent) and whether it sounds on after the segment.
struct LaneStep {
    Powers powers;
    std::size_t stop = 0;
    bool alive = false;
};

// At each look the element's energy is carried by its rotation's magnitude from its state now,
// with its glide's gain there (resting when within reach), as a stretch ending there would find
// it. `row` is its glide's gains, empty when it does not glide.
LaneStep lane_step(Bank::Element& e, std::span<const float> row, std::size_t n,
                   std::span<const std::size_t> looks) noexcept {
    const Landing& l = e.landing;
    const double rho = l.rotation.norm();
    double energy = e.osc.state.norm(), factor = 1;
    std::size_t last = 0, step = 0;
    for (const std::size_t at : looks) {
        float g = row.empty() ? l.gain : row[at - 1];
        if (!row.empty() && std::fabs(g - l.target) < l.target * 0.0001f) g = l.target;
        // Looks are mostly evenly spaced: one power serves every equal step.
        if (at - last != step) {
            step = at - last;
            factor = nth_power(Cx{rho, 0.0}, step).re;
        }
        energy *= factor;
        last = at;
        if (static_cast<double>(g) * static_cast<double>(g) * energy < Bank::FLOOR)
            return {e.osc.powers(l.rotation, at), at, false};
    }
    const Powers p = e.osc.powers(l.rotation, n);
    Cx v = e.osc.state * p.nth;
    float h = l.gain;
    // A glide that ends in this segment folds its target into the state.
    if (l.row != Landing::NONE && std::fabs(l.gain - l.target) < l.target * 0.0001f) {
        const double t = l.target;
        v = {v.re * t, v.im * t};
        h = 1.0f;
    }
    const double hh = static_cast<double>(h) * static_cast<double>(h);
    return {p, n, hh * v.norm() >= Bank::FLOOR};
}

}  // namespace

void Bank::render(const BankPass& pass, std::span<float> ring_left, std::span<float> ring_right, std::size_t from,
                  std::size_t to, std::span<const std::size_t> looks) noexcept {
    if (to <= from) return;
    if (ring_left.size() < to || ring_right.size() < to) korvane_base::fatal("ring bus shorter than the segment");
    const std::size_t n = to - from;
    const std::span<float> left = ring_left.subspan(from, n), right = ring_right.subspan(from, n);
    // The looks inside the stretch, counted from its start.
    std::array<std::size_t, MOST_SAMPLES>& inside = looks_inside_;
    std::size_t count = 0;
    for (const std::size_t g : looks)
        if (g > from && g < to && count < inside.size()) inside[count++] = g - from;
    if (korvane_base::simd::has_avx2()) {
        prepare(pass);
        render_lanes(pass, left, right, n, std::span<const std::size_t>(inside.data(), count));
    } else {
        for (std::size_t j = 0, a = 0; j <= count; ++j) {
            const std::size_t z = j < count ? inside[j] : n;
            prepare(pass);
            render_portable(pass, left.subspan(a, z - a), right.subspan(a, z - a), z - a);
            a = z;
        }
    }
    // Mono elements all weigh (1, 1, 0): copying the left bus equals rendering the right.
    if (!pass.stereo) std::copy(left.begin(), left.end(), right.begin());
}

std::span<const float> Bank::glide_row(std::uint32_t row, float coefficient, std::size_t n,
                                       std::span<const std::size_t> looks) noexcept {
    if (row == Landing::NONE) return {};
    const std::size_t group = row / GROUP;
    std::size_t slot = 0;
    for (std::size_t s = 0; s < GROUPS_KEPT; ++s) {
        if (kept_[s].group == group) {
            slot = s;
            break;
        }
        if (kept_[s].used < kept_[slot].used) slot = s;
    }
    const std::span<float> gains = std::span<float>(group_gains_).subspan(slot * GROUP * MOST_SAMPLES, GROUP * n);
    if (kept_[slot].group != group) {
        // Every glide starts from the gain it had when the segment began, so a group made again
        // after it was dropped has the same samples.
        const std::size_t first = group * GROUP;
        const std::size_t count = std::min(GROUP, landing_list_.size() - first);
        std::array<float, 8> from{}, targets{};
        for (std::size_t j = 0; j < count; ++j) {
            from[j] = glides_[first + j].start;
            targets[j] = glides_[first + j].target;
        }
        if (looks.empty()) land_gains_avx2(from, targets, coefficient, gains.first(count * n), n);
        else land_gains_resting_avx2(from, targets, coefficient, gains.first(count * n), n, looks);
        if (group_moved_[group] == 0) {
            group_moved_[group] = 1;
            for (std::size_t j = 0; j < count; ++j) elements_[landing_list_[first + j]].landing.gain = from[j];
        }
        kept_[slot].group = group;
    }
    kept_[slot].used = ++uses_;
    return gains.subspan((row % GROUP) * n, n);
}

void Bank::render_lanes(const BankPass& pass, std::span<float> left, std::span<float> right, std::size_t n,
                        std::span<const std::size_t> looks) noexcept {
    for (std::size_t i = 0; i < elements_.size();) {
        Element& a = elements_[i];
        // An element's gain is where its glide ends once its row is made.
        const std::span<const float> row_a = glide_row(a.landing.row, pass.landing_coefficient, n, looks);
        const LaneStep sa = lane_step(a, row_a, n, looks);
        if (sa.alive && i + 1 < elements_.size()) {
            Element& b = elements_[i + 1];
            const std::span<const float> row_b = glide_row(b.landing.row, pass.landing_coefficient, n, looks);
            const LaneStep sb = lane_step(b, row_b, n, looks);
            if (sb.alive) {
                const PairOsc pa{a.osc.state, a.landing.rotation, sa.powers, a.osc.weights(), row_a};
                const PairOsc pb{b.osc.state, b.landing.rotation, sb.powers, b.osc.weights(), row_b};
                const auto s = add_osc_pair(pa, pb, pass.stereo, left, right, n);
                a.osc.state = s[0];
                b.osc.state = s[1];
                snap(a);
                snap(b);
                i += 2;
                continue;
            }
        }
        const Cx z = a.landing.rotation;
        const std::size_t m = sa.stop;
        if (a.landing.row != Landing::NONE)
            a.osc.state = add_osc_gain(a.osc.state, z, sa.powers, a.osc.weights(), pass.stereo, row_a.first(m),
                                       left.first(m), right.first(m), m);
        else if (pass.stereo)
            a.osc.state = add_osc_stereo(a.osc.state, z, sa.powers, a.osc.weights(), left.first(m), right.first(m));
        else
            a.osc.state = add_osc(a.osc.state, z, sa.powers, left, m);
        // Silent at a look: a stretch ending there would have removed it. A removed element's
        // place takes the last one, which has not sounded yet this segment.
        if (m < n) remove_at(i);
        else if (!remove_silent(i, snap(a))) ++i;
    }
}

void Bank::render_portable(const BankPass& pass, std::span<float> left, std::span<float> right, std::size_t n) noexcept {
    const std::span<float> send_left = std::span<float>(send_left_).first(n);
    const std::span<float> send_right = std::span<float>(send_right_).first(n);
    for (std::size_t i = 0; i < elements_.size();) {
        Element& e = elements_[i];
        Landing& l = e.landing;
        const Cx z = l.rotation;
        const Powers p = e.osc.powers(z, n);
        float h = l.gain;
        if (l.gain == l.target) {
            e.osc.state = pass.stereo ? add_osc_stereo(e.osc.state, z, p, e.osc.weights(), left, right)
                                      : add_osc(e.osc.state, z, p, left, n);
        } else {
            std::fill(send_left.begin(), send_left.end(), 0.0f);
            if (pass.stereo) {
                std::fill(send_right.begin(), send_right.end(), 0.0f);
                e.osc.state = add_osc_stereo(e.osc.state, z, p, e.osc.weights(), send_left, send_right);
            } else {
                e.osc.state = add_osc(e.osc.state, z, p, send_left, n);
            }
            float g = l.gain;
            const float c = pass.landing_coefficient;
            for (std::size_t k = 0; k < n; ++k) {
                g = (l.target - g) * c + g;
                left[k] += g * send_left[k];
                if (pass.stereo) right[k] += send_right[k] * g;
            }
            l.gain = g;
            h = snap(e);
        }
        if (!remove_silent(i, h)) ++i;
    }
}

}  // namespace piano_engine::stream::synth
