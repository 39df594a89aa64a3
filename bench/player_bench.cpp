#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "korvane/chan/channel.hpp"
#include "korvane/exclusive_out/convert.hpp"
#include "korvane/player/live_event.hpp"
#include "korvane/player/output_fill.hpp"
#include "korvane/player/spsc_ring.hpp"

namespace {

// The render-ahead ring's traffic: one engine-thread block of 256 stereo frames in, one out.
void BM_RingPushPop256Frames(benchmark::State& state) {
    korvane::player::SpscRing<float> ring(26496);
    std::array<float, 512> block{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(ring.push(block));
        benchmark::DoNotOptimize(ring.pop(block));
    }
    state.SetItemsProcessed(state.iterations() * 256);
    state.SetLabel("items = frames");
}
BENCHMARK(BM_RingPushPop256Frames);

// Live events from `producers` threads, received by one: items per second at the receiver.
void BM_EventChannel(benchmark::State& state) {
    const auto producers = static_cast<int>(state.range(0));
    constexpr std::uint64_t PER_ROUND = 100'000;
    std::uint64_t items = 0;
    for (auto _ : state) {
        auto [tx, rx] = korvane::chan::channel<korvane::player::LiveEvent>();
        std::vector<std::thread> threads;
        const std::uint64_t per = PER_ROUND / static_cast<std::uint64_t>(producers);
        for (int p = 0; p < producers; ++p) {
            threads.emplace_back([per, sender = tx] {
                for (std::uint64_t i = 0; i < per; ++i) sender.send({i, 0, korvane_core::midi::EventKind::NoteOn(60, 90)});
            });
        }
        std::uint64_t got = 0;
        while (got < per * static_cast<std::uint64_t>(producers))
            if (rx.try_receive()) ++got;
        for (auto& t : threads) t.join();
        items += got;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(items));
}
BENCHMARK(BM_EventChannel)->Arg(1)->Arg(4)->UseRealTime();

// One output fill of 480 stereo frames (10 ms at 48 kHz) from a ring the engine side keeps
// topped up, with the output tap (range 1) or without.
void BM_OutputFill480(benchmark::State& state) {
    using namespace korvane::player;
    constexpr double RATE = 48000.0;
    auto ring = std::make_shared<SpscRing<float>>(26496);
    auto tap = state.range(0) != 0 ? std::make_shared<SpscRing<float>>(2 * 4 * 48000) : nullptr;
    OutputFill fill(ring, std::make_shared<Stats>(), std::make_shared<OutputClock>(RATE, false),
                    std::make_shared<WakeCounter>(), RATE, tap);
    std::vector<float> block(960, 0.25f);
    std::vector<float> out(960);
    for (auto _ : state) {
        ring->push(block);
        fill(out, 2);
        // The tap's writer empties its ring on its own thread; here it is emptied now and then,
        // outside the timing.
        if (tap && tap->free_space() < 960) {
            state.PauseTiming();
            while (tap->pop(out) > 0) {
            }
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 480);
    state.SetLabel(tap ? "with tap, items = frames" : "items = frames");
}
BENCHMARK(BM_OutputFill480)->Arg(0)->Arg(1);

// The exclusive output's conversion of one 144-frame period (3 ms at 48 kHz) into the device
// format `code` (0 float, 1 32-bit, 2 24 in 32, 3 packed 24, 4 16-bit dithered).
void BM_ConvertPeriod(benchmark::State& state) {
    const auto code = static_cast<int>(state.range(0));
    constexpr std::size_t FRAMES = 144;
    std::vector<float> samples(2 * FRAMES);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.9f * std::sin(0.01f * static_cast<float>(i));
    std::vector<std::byte> out(2 * FRAMES * 4);
    korvane::exclusive_out::Dither dither;
    for (auto _ : state) {
        korvane::exclusive_out::convert(code, samples, out, dither);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * FRAMES);
    state.SetLabel("items = frames");
}
BENCHMARK(BM_ConvertPeriod)->DenseRange(0, 4);

}  // namespace
