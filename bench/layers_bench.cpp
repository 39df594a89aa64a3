// The layer mixer rendering 1, 3 and 5 busy layers: in 128-frame pieces and in whole blocks,
// both on the layer pool. Comparing the counts shows what the pool costs per block beyond the
// layers' own work.
#include <array>
#include <cmath>
#include <memory>
#include <span>
#include <vector>

#include <benchmark/benchmark.h>

#include "korvane_core/stream/engine.hpp"
#include "korvane_core/stream/layers.hpp"

namespace {

using korvane_core::midi::EventKind;
using korvane_core::stream::layers::LayerMix;
using korvane_core::stream::layers::LayerSettings;

// An engine that always sounds and does a steady amount of work per frame: a bank of
// oscillators, about what a few sounding notes cost.
class Busy : public korvane_core::stream::Engine {
public:
    // Each partial is a point turning on a circle of radius 1/(k+1), by `w` radians a frame: about
    // 0.0144 for the first one at a base of 110. `render` then needs only multiplications and
    // additions, no sine calls.
    explicit Busy(double base) {
        for (std::size_t k = 0; k < PARTIALS; ++k) {
            const double w = 2.0 * 3.141592653589793 * base * static_cast<double>(k + 1) / 48000.0;
            rot_re_[k] = std::cos(w);
            rot_im_[k] = std::sin(w);
            re_[k] = 1.0 / static_cast<double>(k + 1);
            im_[k] = 0.0;
        }
    }
    // Notes change nothing: the oscillators turn from construction on, so the load does not depend
    // on events.
    void event(std::size_t, EventKind) noexcept override {}
    // Renders a fixed 1024 frames whatever the spans' length, so both must hold at least that
    // many; `process_piece` stops at the length of `left`.
    void process(std::span<float> left, std::span<float> right) noexcept override { render(left, right, 1024); }
    bool pieces() override { return true; }
    void process_piece(std::span<float> left, std::span<float> right) noexcept override {
        render(left, right, std::min<std::size_t>(left.size(), 1024));
    }
    bool idle() noexcept override { return false; }
    std::size_t active_voices() noexcept override { return 1; }

private:
    static constexpr std::size_t PARTIALS = 64;

    void render(std::span<float> left, std::span<float> right, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            double s = 0.0;
            for (std::size_t k = 0; k < PARTIALS; ++k) {
                // The new real part waits in `re` because the imaginary part below still needs the
                // old one.
                const double re = re_[k] * rot_re_[k] - im_[k] * rot_im_[k];
                im_[k] = re_[k] * rot_im_[k] + im_[k] * rot_re_[k];
                re_[k] = re;
                s += im_[k];
            }
            // The 64 radii add up to about 4.74, so the scaled output stays within about 0.24.
            left[i] = right[i] = static_cast<float>(0.05 * s);
        }
    }

    std::array<double, PARTIALS> re_{}, im_{}, rot_re_{}, rot_im_{};
};

void run_layers(benchmark::State& state, bool pieces) {
    const auto layers = static_cast<std::size_t>(state.range(0));
    const std::size_t frames = pieces ? 128 : 1024;
    LayerMix mix(48000);
    if (pieces) (void)mix.pieces();
    for (std::size_t i = 0; i < layers; ++i) {
        mix.set(i, std::make_unique<Busy>(110.0 * static_cast<double>(i + 1)), LayerSettings{-3.0f, 0.0f, 0xFFFF, 0});
    }
    std::vector<float> left(1024), right(1024);
    const std::span<float> l = std::span(left).first(frames), r = std::span(right).first(frames);
    // Eight untimed calls first, so that one-time costs of the early calls stay out of the
    // measurement.
    for (int warm = 0; warm < 8; ++warm) pieces ? mix.process_piece(l, r) : mix.process(left, right);
    for (auto _ : state) {
        if (pieces) {
            mix.process_piece(l, r);
        } else {
            mix.process(left, right);
        }
        benchmark::DoNotOptimize(left.data());
    }
    // Counts frames rather than calls, so the rates of 128-frame pieces and 1024-frame blocks
    // compare directly.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(frames));
    state.counters["frames"] = static_cast<double>(frames);
}

void BM_LayersPiecesOnPool(benchmark::State& state) { run_layers(state, true); }
void BM_LayersBlocksOnThreads(benchmark::State& state) { run_layers(state, false); }

// Wall time is used because processor time would by default cover the calling thread alone and
// miss work done on the pool.
BENCHMARK(BM_LayersPiecesOnPool)->Arg(1)->Arg(3)->Arg(5)->UseRealTime();
BENCHMARK(BM_LayersBlocksOnThreads)->Arg(1)->Arg(3)->Arg(5)->UseRealTime();

}  // namespace
