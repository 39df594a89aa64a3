/*
 * Turns one block of bus samples into stereo output. Each mix() weights the buses into a lane pair
 * per microphone, filters the lanes stage by stage, then applies width and reflections to each
 * pair and adds it to a running sum that gets a width and an optional filter of its own. Filter
 * states and delay lines carry over between blocks, while lanes, sums and scratch lists are
 * refilled.
 */
#include "piano_engine/stream/mics/mics.hpp"

#include <algorithm>
#include <cmath>

#include "korvane_base/fatal.hpp"
#include "korvane_base/simd.hpp"
#include "korvane_core/silence.hpp"
#include "korvane_core/stream/engine.hpp"

namespace piano_engine::stream::mics {
namespace {

constexpr std::size_t BLOCK = korvane_core::stream::BLOCK_FRAMES;

bool all_zero(std::span<const float> x) noexcept { return !korvane_core::has_sound(x); }

// A section over samples, unless both are at rest.
void run_awake(Section& s, std::span<float> samples) noexcept {
    // With both states zero, zero input gives zero output and leaves the states zero, so the run
    // can be left out.
    if (s.at_rest() && all_zero(samples)) return;
    s.run(samples);
}

}  // namespace

void set_width(std::span<float> left, std::span<float> right, float width) noexcept {
    if (left.empty() || width == 1.0f) return;
    for (std::size_t i = 0; i < left.size(); ++i) {
        const float m = (left[i] + right[i]) * 0.5f;
        // Only the side is scaled: left 1, right 0 at width 0.5 give m = 0.5 and d = 0.25, so 0.75
        // and 0.25.
        const float d = (left[i] - right[i]) * 0.5f * width;
        left[i] = m + d;
        right[i] = m - d;
    }
}

void Reflections::run(std::span<const float> mono, std::span<float> left, std::span<float> right) noexcept {
    const std::uint64_t length = line.size();
    // After as many zeros in a row as the line is long, every slot has been overwritten with zero,
    // so silent input can add nothing.
    if (zero_run >= length && all_zero(mono)) {
        position += mono.size();
        return;
    }
    // The mask replaces a modulo only for a power-of-two length: with length 8, position 10 writes
    // slot 2 and a delay of 3 reads slot 7. A position smaller than the delay wraps below zero and
    // still masks to the right slot. Delays must stay below the length, or a tap would read a
    // newer sample.
    const std::uint64_t mask = length - 1;
    for (std::size_t i = 0; i < mono.size(); ++i) {
        line[position & mask] = mono[i];
        float l = 0.0f, r = 0.0f;
        for (const Tap& t : taps) {
            const float v = line[(position - t.delay) & mask];
            l += v * t.left;
            r += v * t.right;
        }
        left[i] += l;
        right[i] += r;
        zero_run = mono[i] == 0.0f ? zero_run + 1 : 0;
        ++position;
    }
}

bool Reflections::holds_sound() const noexcept {
    return std::any_of(line.begin(), line.end(), [](float v) { return std::fabs(v) > 1e-9f; });
}

Mics::Mics(std::vector<Mic> mics, std::optional<SectionPair> sum_filter, float gain, float width)
    : mics_(std::move(mics)),
      lanes_(mics_.size(), Lane{std::vector<float>(BLOCK), std::vector<float>(BLOCK)}),
      scratch_(BLOCK),
      knock_(BLOCK),
      sum_left_(BLOCK),
      sum_right_(BLOCK),
      sum_filter_(sum_filter),
      gain_(gain),
      width_(width) {
    // A stage queues at most one job per channel of each microphone, so push_back in filter_stage
    // never reallocates on the rendering thread.
    jobs_.reserve(2 * mics_.size());
}

// Jobs of one stage touch different sections and lanes, so they can run side by side; stages
// cannot, as each filters the output of the one before. Microphones with fewer sections sit out
// the later stages.
void Mics::filter_stage(std::size_t stage, std::size_t n) noexcept {
    jobs_.clear();
    for (std::size_t j = 0; j < mics_.size(); ++j) {
        if (stage >= mics_[j].sections.size()) continue;
        SectionPair& p = mics_[j].sections[stage];
        Lane& lane = lanes_[j];
        if (!(p.left.at_rest() && all_zero(std::span<const float>(lane.left).first(n))))
            jobs_.push_back({&p.left, lane.left.data(), n});
        if (!(p.right.at_rest() && all_zero(std::span<const float>(lane.right).first(n))))
            jobs_.push_back({&p.right, lane.right.data(), n});
    }
    if (korvane_base::simd::has_avx2()) {
        // Ten jobs, for example, go as a batch of eight and one of two.
        for (std::size_t i = 0; i < jobs_.size(); i += 8) run_lanes_avx2(jobs_.data() + i, std::min<std::size_t>(8, jobs_.size() - i));
    } else {
        for (const Job& j : jobs_) j.section->run({j.samples, j.count});
    }
}

void Mics::mix(const Buses& in, std::size_t n, std::span<float> left, std::span<float> right) noexcept {
    if (n > BLOCK || left.size() < n || right.size() < n || in.direct_left.size() < n || in.direct_right.size() < n ||
        in.body_left.size() < n || in.body_right.size() < n || in.knock.size() < n || in.ring_left.size() < n ||
        in.ring_right.size() < n)
        korvane_base::fatal("microphone mix: buses shorter than the block");
    for (std::size_t i = 0; i < n; ++i) knock_[i] = 0.15f * in.knock[i];
    std::fill_n(sum_left_.begin(), n, 0.0f);
    std::fill_n(sum_right_.begin(), n, 0.0f);

    std::size_t stages = 0;
    for (std::size_t j = 0; j < mics_.size(); ++j) {
        const Mic& m = mics_[j];
        Lane& lane = lanes_[j];
        for (std::size_t i = 0; i < n; ++i) {
            lane.left[i] = ((m.body_weight * in.body_left[i] + in.direct_left[i]) + m.knock_weight * knock_[i]) +
                           m.ring_weight * in.ring_left[i];
            lane.right[i] = ((m.body_weight * in.body_right[i] + in.direct_right[i]) + m.knock_weight * knock_[i]) +
                            m.ring_weight * in.ring_right[i];
        }
        stages = std::max(stages, m.sections.size());
    }
    for (std::size_t s = 0; s < stages; ++s) filter_stage(s, n);

    for (std::size_t j = 0; j < mics_.size(); ++j) {
        Mic& m = mics_[j];
        const std::span<float> l = std::span<float>(lanes_[j].left).first(n);
        const std::span<float> r = std::span<float>(lanes_[j].right).first(n);
        set_width(l, r, m.width);
        if (m.reflections) {
            // The mono signal is taken whole before run() adds into l and r, so the reflections
            // never feed themselves.
            for (std::size_t i = 0; i < n; ++i) scratch_[i] = (l[i] + r[i]) * 0.5f;
            m.reflections->run(std::span<const float>(scratch_).first(n), l, r);
        }
        const float g = gain_ * m.gain;
        for (std::size_t i = 0; i < n; ++i) {
            sum_left_[i] += g * l[i];
            sum_right_[i] += g * r[i];
        }
    }
    const std::span<float> sl = std::span<float>(sum_left_).first(n), sr = std::span<float>(sum_right_).first(n);
    set_width(sl, sr, width_);
    if (sum_filter_) {
        run_awake(sum_filter_->left, sl);
        run_awake(sum_filter_->right, sr);
    }
    // The outputs are written only here, after the last read of the buses.
    std::copy(sl.begin(), sl.end(), left.begin());
    std::copy(sr.begin(), sr.end(), right.begin());
}

bool Mics::silent() const noexcept {
    return std::none_of(mics_.begin(), mics_.end(), [](const Mic& m) { return m.reflections && m.reflections->holds_sound(); });
}

}  // namespace piano_engine::stream::mics
