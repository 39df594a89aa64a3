#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "korvane_base/simd.hpp"
#include "korvane_core/stream/conv.hpp"
#include "korvane_core/stream/conv_mac.hpp"
#include "support/noise.hpp"

namespace conv = korvane_core::stream::conv;
using conv::Convolver;

namespace {

constexpr std::size_t kRate = 48000;
constexpr std::size_t kBlock = 1024;
constexpr std::size_t kPiece = 128;

using korvane_test::noise;

// A 14-second room tail: noise falling by 60 dB over its length.
std::vector<float> room_response(std::uint64_t seed) {
    auto h = noise(14 * kRate, seed);
    for (std::size_t k = 0; k < h.size(); ++k)
        h[k] *= static_cast<float>(0.05 * std::exp(-6.9 * static_cast<double>(k) / static_cast<double>(h.size())));
    return h;
}

// The four stages of a cross room, at phases 0 to 3 as a room builds them.
std::vector<Convolver> four_channel_room() {
    std::vector<Convolver> room;
    for (unsigned phase = 0; phase < 4; ++phase) room.push_back(Convolver::with_late(room_response(phase + 1), phase));
    return room;
}

// Runs `samples` of input through every stage, so the rings hold sound in every slot and the
// measured work is the steady state of a room that is playing.
void warm(std::vector<Convolver>& room, std::size_t samples, std::size_t piece, const std::vector<float>& input,
          std::vector<float>& out) {
    for (std::size_t done = 0; done < samples; done += piece)
        for (auto& c : room) {
            if (piece == kBlock)
                c.process(input, out);
            else
                c.process_chunk(std::span(input).first(piece), out);
        }
}

// Times each step on its own too, to report the worst one: the late part's work must be spread so
// that no block or piece carries a whole transform and all its products.
template <typename Step>
void timed_steps(benchmark::State& state, Step step) {
    double worst = 0.0, total = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        step();
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        worst = std::max(worst, us);
        total += us;
    }
    state.counters["mean_us"] = total / static_cast<double>(state.iterations());
    state.counters["worst_us"] = worst;
}

void RoomBlock(benchmark::State& state) {
    auto room = four_channel_room();
    const auto input = noise(kBlock, 99);
    std::vector<float> out(kBlock);
    warm(room, 15 * kRate, kBlock, input, out);
    timed_steps(state, [&] {
        for (auto& c : room) c.process(input, out);
        benchmark::DoNotOptimize(out.data());
    });
}
BENCHMARK(RoomBlock)->Iterations(2048)->Unit(benchmark::kMicrosecond);

void RoomPiece128(benchmark::State& state) {
    auto room = four_channel_room();
    const auto input = noise(kPiece, 98);
    std::vector<float> out(kPiece);
    warm(room, 15 * kRate, kPiece, input, out);
    timed_steps(state, [&] {
        for (auto& c : room) c.process_chunk(input, out);
        benchmark::DoNotOptimize(out.data());
    });
}
BENCHMARK(RoomPiece128)->Iterations(16384)->Unit(benchmark::kMicrosecond);

// Silent input once the tail has gone: no transforms and no products should remain.
void RoomSilentAfterTail(benchmark::State& state) {
    const std::size_t piece = static_cast<std::size_t>(state.range(0));
    auto room = four_channel_room();
    const auto sound = noise(piece, 97);
    const std::vector<float> silence(piece, 0.0f);
    std::vector<float> out(piece);
    warm(room, kRate, piece, sound, out);
    warm(room, 16 * kRate, piece, silence, out);
    for (const auto& c : room)
        if (c.busy()) state.SkipWithError("the tail is still sounding");
    timed_steps(state, [&] {
        for (auto& c : room) {
            if (piece == kBlock)
                c.process(silence, out);
            else
                c.process_chunk(silence, out);
        }
        benchmark::DoNotOptimize(out.data());
    });
}
BENCHMARK(RoomSilentAfterTail)->Arg(kBlock)->Arg(kPiece)->Unit(benchmark::kMicrosecond);

// The complex multiply-accumulate over one late spectrum, in both versions.
template <void (*Kernel)(std::complex<float>*, const std::complex<float>*, const std::complex<float>*, std::size_t)>
void MacRun(benchmark::State& state) {
    const std::size_t bins = static_cast<std::size_t>(state.range(0));
    const auto raw = noise(4 * bins, 5);
    std::vector<std::complex<float>> a(bins), b(bins), acc(bins);
    for (std::size_t k = 0; k < bins; ++k) {
        a[k] = {raw[4 * k], raw[4 * k + 1]};
        b[k] = {raw[4 * k + 2], raw[4 * k + 3]};
    }
    for (auto _ : state) {
        Kernel(acc.data(), a.data(), b.data(), bins);
        benchmark::DoNotOptimize(acc.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(bins));
}

void MacAvx2(benchmark::State& state) {
    if (!korvane_base::simd::has_avx2()) {
        state.SkipWithError("this processor has no AVX2");
        return;
    }
    MacRun<conv::mac_avx2>(state);
}
BENCHMARK(MacAvx2)->Arg(1025)->Arg(8193);
BENCHMARK(MacRun<conv::mac_portable>)->Name("MacPortable")->Arg(1025)->Arg(8193);

}  // namespace
