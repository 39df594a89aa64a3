#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "korvane/chan/channel.hpp"
#include "korvane/player/disposal.hpp"
#include "korvane/player/renderer.hpp"

namespace {

using korvane_core::midi::EventKind;

// An engine that costs nothing, so the figures are the renderer's own: events, mixing, the
// recorder, gain and limiter, lit keys and statistics.
class Silent final : public korvane_core::stream::Engine {
public:
    void event(std::size_t, EventKind) noexcept override {}
    void process(std::span<float> left, std::span<float> right) noexcept override {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
    }
    bool pieces() override { return true; }
    void process_piece(std::span<float> left, std::span<float> right) noexcept override { process(left, right); }
    bool idle() noexcept override { return true; }
    std::size_t active_voices() noexcept override { return 0; }
};

// One block of n frames (`take`, `render`, `done`), with 64 events in it or none.
void BM_RenderBlock(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const bool with_events = state.range(1) != 0;
    constexpr double RATE = 48000.0;
    auto stats = std::make_shared<korvane::player::Stats>();
    auto keys = std::make_shared<korvane::player::Keys>();
    auto [etx, erx] = korvane::chan::channel<korvane::player::LiveEvent>();
    auto [ctx, crx] = korvane::chan::channel<korvane::player::Cmd>();
    auto [rtx, rrx] = korvane::player::report_channel(RATE);
    korvane::player::Renderer renderer(std::make_unique<Silent>(), std::move(erx), std::move(crx), RATE, stats, keys,
                                       korvane::player::Recorder(std::move(rtx), RATE, stats), true,
                                       std::make_shared<korvane::player::Disposal>());
    std::uint64_t time = 0;
    std::uint64_t blocks = 0;
    for (auto _ : state) {
        if (with_events) {
            for (std::uint64_t i = 0; i < 64; ++i) {
                const auto key = static_cast<std::uint8_t>(21 + (blocks + i / 2) % 88);
                renderer.schedule(time + i * n / 64, 0, i % 2 ? EventKind::NoteOff(key) : EventKind::NoteOn(key, 90));
            }
        }
        renderer.take();
        renderer.render(n);
        renderer.done(n);
        time += n;
        // The window reads the lit keys now and then, as it draws.
        if (++blocks % 64 == 0) {
            state.PauseTiming();
            benchmark::DoNotOptimize(keys->at(time).lit.count());
            state.ResumeTiming();
        }
    }
    state.SetLabel(with_events ? "64 events a block" : "no events");
}
BENCHMARK(BM_RenderBlock)->Args({128, 0})->Args({1024, 0})->Args({128, 1})->Args({1024, 1});

}  // namespace
