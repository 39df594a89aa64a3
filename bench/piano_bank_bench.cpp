#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "korvane_base/simd.hpp"
#include "korvane_base/splitmix.hpp"
#include "piano_engine/stream/synth/bank/bank.hpp"
#include "piano_engine/stream/synth/engine.hpp"

namespace {

using namespace piano_engine::stream::synth;
namespace model = piano_engine::model;

constexpr std::size_t N = 1024;
constexpr double FS = 48000;

// The sympathetic bank over whole blocks, as a chord under the pedal leaves it ringing: 384
// oscillators (four rings of 96), undecaying so that none leaves during the run.
// Arg 0: the fastest path, 1: forced portable. Arg 1: 0 stereo free strings, 1 mono, 2 stereo
// with every damper landing (pedal up, keys released). Items are oscillator-samples.
void BM_BankBlock(benchmark::State& state) {
    korvane_base::simd::force_portable(state.range(0) == 1);
    const bool stereo = state.range(1) != 1;
    const bool landing = state.range(1) == 2;
    std::array<float, model::KEYS> strengths;
    strengths.fill(1.0f);
    Bank bank({}, strengths);
    korvane_base::SplitMix64 rng(5);
    constexpr std::size_t ELEMENTS = 384;
    for (std::size_t i = 0; i < ELEMENTS; ++i) {
        const double f = 50 + 3000 * rng.uniform();
        const Hold hold = landing ? Hold::on_key(i % 60) : Hold::free();
        const Weights w = stereo ? Weights{static_cast<float>(rng.uniform()), static_cast<float>(rng.uniform()), 0.3f}
                                 : Weights{1, 1, 0};
        bank.add({f, 0.001, 0.0, 0.0, rng.uniform()}, hold, w, 0, FS);
    }
    const std::array<std::uint32_t, model::KEYS> held{};
    const std::array<std::uint8_t, model::KEYS> latched{};
    const BankPass pass{landing ? 1.0 : 0.0, held, latched, 0.28f, static_cast<float>(1.0 - std::exp(-1.0 / (0.07 * FS))),
                        stereo};
    std::vector<float> left(N), right(N);
    for (auto _ : state) {
        bank.render(pass, left, right, 0, N);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * bank.size() * N));
    state.SetLabel(std::string(korvane_base::simd::has_avx2() ? "avx2" : "portable") +
                   (landing ? " landing" : stereo ? " stereo" : " mono") + ", items = oscillator-samples");
    korvane_base::simd::force_portable(false);
}
BENCHMARK(BM_BankBlock)->ArgsProduct({{0, 1}, {0, 1, 2}});

}  // namespace
