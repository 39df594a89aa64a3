/*
 * Times the synth engine from the inside out: the oscillator kernels on 64 made-up partials, the
 * microphone filters on eight lanes, then whole engines being built, idling, holding a chord,
 * striking single keys and playing a phrase. Engine benchmarks queue events first and pay for them
 * in the next run call, so what lies between the clock readings decides what is counted. The
 * portable switch and the cache variable are process-wide, which is why a benchmark that sets one
 * puts it back before it returns.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "korvane_base/simd.hpp"
#include "korvane_core/eq/section.hpp"
#include "piano_engine/stream/mics/section.hpp"
#include "piano_engine/stream/synth/engine.hpp"
#include "piano_engine/stream/synth/oscillators/osc.hpp"

namespace {

using namespace piano_engine::stream::synth;
using piano_engine::stream::synth::SynthEngine;

// Block length in frames, 21.3 ms at 48 kHz. It is also the exponent given to nth_power in
// Partials, so kernels and powers have to use the same length.
constexpr std::size_t N = 1024;

// 64 partials of a note, as a voice renders them each block.
struct Partials {
    // The three vectors run in parallel: index i is one partial in each of them.
    std::vector<Cx> states, rotations;
    std::vector<Powers> powers;
    Partials() {
        for (std::size_t i = 0; i < 64; ++i) {
            // Radians per sample of harmonic i + 1 of 110 Hz; the last, 64 * 110 = 7040 Hz, stays
            // well below half the sample rate.
            const double w = 2 * std::numbers::pi * 110.0 * static_cast<double>(i + 1) / 48000;
            // One sample's turn and decay in one complex factor. Its magnitude exp(-3/48000)
            // shrinks a partial by e^-3 in a second, or to about 0.94 over a block of 1024.
            const Cx z{std::exp(-3.0 / 48000) * std::cos(w), std::exp(-3.0 / 48000) * std::sin(w)};
            states.push_back({0.01, 0.02});
            rotations.push_back(z);
            powers.push_back({eighth_power(z), nth_power(z, N)});
        }
    }
};

// Arg 0: the fastest path; 1: forced portable. Items are oscillator-samples.
void set_path(benchmark::State& state) {
    korvane_base::simd::force_portable(state.range(0) == 1);
    // Asked after the switch is set, so the label tells the path in force, not the one the
    // argument wished for.
    state.SetLabel(korvane_base::simd::has_avx2() ? "avx2" : "portable");
}

void BM_AddOsc(benchmark::State& state) {
    set_path(state);
    Partials p;
    std::vector<float> ch(N);
    for (auto _ : state) {
        for (std::size_t i = 0; i < p.states.size(); ++i) add_osc(p.states[i], p.rotations[i], p.powers[i], ch, N);
        benchmark::DoNotOptimize(ch.data());
    }
    // One iteration is 64 partials times 1024 samples, 65536 items.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * p.states.size() * N));
    korvane_base::simd::force_portable(false);
}
BENCHMARK(BM_AddOsc)->Arg(0)->Arg(1);

void BM_AddOscStereo(benchmark::State& state) {
    set_path(state);
    Partials p;
    std::vector<float> l(N), r(N);
    for (auto _ : state) {
        for (std::size_t i = 0; i < p.states.size(); ++i)
            add_osc_stereo(p.states[i], p.rotations[i], p.powers[i], {1.1f, 0.8f, 0.3f}, l, r);
        benchmark::DoNotOptimize(l.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * p.states.size() * N));
    korvane_base::simd::force_portable(false);
}
BENCHMARK(BM_AddOscStereo)->Arg(0)->Arg(1);

void BM_AddOscPair(benchmark::State& state) {
    set_path(state);
    Partials p;
    std::vector<float> l(N), r(N);
    for (auto _ : state) {
        // Takes the partials two by two, 32 calls for 64; with an odd number the bound would leave
        // the last one out.
        for (std::size_t i = 0; i + 1 < p.states.size(); i += 2)
            add_osc_pair({p.states[i], p.rotations[i], p.powers[i], {1.1f, 0.8f, 0.3f}, {}},
                         {p.states[i + 1], p.rotations[i + 1], p.powers[i + 1], {0.9f, 1.2f, -0.2f}, {}}, true, l, r, N);
        benchmark::DoNotOptimize(l.data());
    }
    // Counts partials, not calls, so the rate compares directly with the one-at-a-time benchmarks.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * p.states.size() * N));
    korvane_base::simd::force_portable(false);
}
BENCHMARK(BM_AddOscPair)->Arg(0)->Arg(1);

void BM_MicLanes(benchmark::State& state) {
    std::vector<piano_engine::stream::mics::Section> sections(8);
    std::vector<std::vector<float>> lanes(8, std::vector<float>(N, 0.25f));
    std::vector<piano_engine::stream::mics::Job> jobs;
    for (std::size_t j = 0; j < 8; ++j) {
        sections[j] = piano_engine::stream::mics::Section::of(
            korvane_core::eq::Section::peak(400.0 * static_cast<double>(j + 1), 2, 0.8, 48000));
        // Each job keeps raw pointers into sections and lanes. Both vectors have their full size
        // before this loop and must not grow while the jobs are in use.
        jobs.push_back({&sections[j], lanes[j].data(), N});
    }
    for (auto _ : state) {
        piano_engine::stream::mics::run_lanes_avx2(jobs.data(), jobs.size());
        benchmark::DoNotOptimize(lanes[0].data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 8 * N));
    state.SetLabel("items = lane samples");
}
BENCHMARK(BM_MicLanes);

// Arg 0: quality; arg 1: 1 = warm (the same seed: cached body and room responses), 0 = cold (a
// new seed each time, and the body response cache on disk switched off).
void BM_Build(benchmark::State& state) {
    const auto q = static_cast<piano_engine::render::QualityLevel>(state.range(0));
    const bool warm = state.range(1) == 1;
    // Has to come before the first engine is built, since the responses are made during
    // construction.
    if (!warm) setenv("BELMIRE_NO_CACHE", "1", 1);
    piano_engine::params::Params p;
    (void)p.set("reverb_amount", 0.3);
    (void)p.set("mic_inside", 0.5);
    std::uint64_t seed = 100;
    for (auto _ : state) {
        // Cold seeds are 101, 102 and 103 over the three iterations, so none repeats within a run.
        // The engine is also destroyed inside the timed loop.
        auto e = SynthEngine::new_with(p, 48000, q, warm ? 7 : ++seed, std::nullopt);
        benchmark::DoNotOptimize(e.idle());
    }
    unsetenv("BELMIRE_NO_CACHE");
    state.SetLabel(std::string(piano_engine::render::name(q)) + (warm ? " warm" : " cold"));
}
BENCHMARK(BM_Build)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SilentBlockWithRoomAndMics(benchmark::State& state) {
    piano_engine::params::Params p;
    (void)p.set("reverb_amount", 0.3);
    (void)p.set("mic_inside", 0.5);
    (void)p.set("mic_ambient", 0.5);
    auto e = SynthEngine::new_with(p, 48000, piano_engine::render::QualityLevel::Draft, 7, std::nullopt);
    std::vector<float> l(N), r(N);
    // No event is ever sent, so the blocks hold no struck note and the time is what the engine
    // costs at rest.
    for (auto _ : state) {
        e.run(l, r, N, false);
        benchmark::DoNotOptimize(l.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetLabel("items = blocks");
}
BENCHMARK(BM_SilentBlockWithRoomAndMics);

// Knob sets that put every voice in one render mode: 2 plain partials, 0 strands without grain,
// 1 strands with grain (the rattle).
piano_engine::params::Params mode_knobs(int mode) {
    piano_engine::params::Params p;  // the defaults: no tone seed, plain partials
    // Mode 2 sets nothing. Modes 0 and 1 share the seed and seed_knobs and differ in seed_texture
    // alone.
    if (mode != 2) {
        (void)p.set("seed", 7);
        (void)p.set("seed_knobs", 1);
        (void)p.set("seed_texture", mode == 1 ? 1.0 : 0.0);
    }
    return p;
}

// A sustained chord of eight keys at Final; microseconds per block and sounding voice, and the
// worst block seen. Arg 1: 0 whole blocks, 1 pieces of a block's length (in which the engine
// looks at its voices and renders its sympathetic strings every 64 frames).
void BM_VoicesAtFinal(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    const bool pieces = state.range(1) != 0;
    auto e = SynthEngine::new_with(mode_knobs(mode), 48000, piano_engine::render::QualityLevel::Final, 7, std::nullopt);
    std::vector<float> l(N), r(N);
    e.event(0, piano_engine::midi::EventKind::sustain(127));
    // The key number doubles as the event's position, so the strikes fall at 36 to 67, all within
    // the first block.
    for (std::uint8_t k : {36, 43, 48, 52, 55, 60, 64, 67}) e.event(k, piano_engine::midi::EventKind::note_on(k, 100));
    // This untimed block takes in the pedal and the eight strikes, which keeps their cost out of
    // both the total and the worst block.
    e.run(l, r, N, pieces);
    double worst = 0, total = 0;
    std::size_t voices = 0, blocks = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        e.run(l, r, N, pieces);
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        worst = std::max(worst, us);
        total += us;
        // Counted afresh after each block, because voices may die away. Two blocks of 80 us with 8
        // voices each give 160 / 16 = 10 us per voice and block.
        voices += e.voices().size();
        ++blocks;
    }
    state.counters["us_per_voice_block"] = voices ? total / static_cast<double>(voices) : 0;
    state.counters["worst_block_us"] = worst;
    // Read from a voice that is still sounding, to show which mode the knobs really led to; -1
    // means none was left.
    state.SetLabel("render mode " + std::to_string(e.voices().empty() ? -1 : static_cast<int>(e.voices()[0].render_mode)));
}
BENCHMARK(BM_VoicesAtFinal)->ArgsProduct({{2, 0, 1}, {0, 1}})->ArgNames({"mode", "pieces"})->Iterations(400);

// A strike's own cost at Final: the block that strikes minus the block after it.
void BM_StrikeAtFinal(benchmark::State& state) {
    auto e = SynthEngine::new_with(piano_engine::params::Params{}, 48000, piano_engine::render::QualityLevel::Final, 7, std::nullopt);
    std::vector<float> l(N), r(N);
    double strike = 0;
    std::uint8_t key = 40;
    for (auto _ : state) {
        e.event(0, piano_engine::midi::EventKind::note_on(key, 100));
        const auto t0 = std::chrono::steady_clock::now();
        e.run(l, r, N, false);
        const auto t1 = std::chrono::steady_clock::now();
        e.run(l, r, N, false);
        const auto t2 = std::chrono::steady_clock::now();
        // A first block of 900 us and a second of 500 us leave 400 us for the strike. A noisy pair
        // can come out negative and is still added, so the noise evens out in the mean.
        strike += std::chrono::duration<double, std::micro>((t1 - t0) - (t2 - t1)).count();
        state.PauseTiming();
        // Queued for the next iteration's first block, which therefore handles this release along
        // with its own strike.
        e.event(0, piano_engine::midi::EventKind::note_off(key));
        // Walks the 41 keys from 40 to 80 and starts over, so 200 iterations return to keys this
        // engine has struck before.
        key = static_cast<std::uint8_t>(key == 80 ? 40 : key + 1);
        state.ResumeTiming();
    }
    state.counters["strike_us"] = strike / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StrikeAtFinal)->Iterations(200);

}  // namespace

namespace {

// What one second of a played piano costs, strikes included: a phrase of 40 strikes over ten
// seconds with the pedal, at the quality in arg 0, on a fresh engine each round. Microseconds of
// rendering per second of audio.
void BM_PhrasePerSecond(benchmark::State& state) {
    const auto q = static_cast<piano_engine::render::QualityLevel>(state.range(0));
    using piano_engine::midi::EventKind;
    // 469 * 1024 frames are 10.005 s; the division by 10.0 at the end relies on this length.
    constexpr std::size_t BLOCKS = 469;  // ten seconds at 48 kHz
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto e = SynthEngine::new_with(piano_engine::params::Params{}, 48000, q, 7, std::nullopt);
        std::vector<float> l(N), r(N);
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        for (std::size_t b = 0; b < BLOCKS; ++b) {
            // A step every 256 ms: i runs from 0 to 39, the last at block 468, and strikes two
            // keys four semitones apart.
            if (b % 12 == 0) {
                const auto i = b / 12;
                // 7 and 48 share no factor, so the 40 lower keys are all different, within 36 to
                // 83.
                const auto key = static_cast<std::uint8_t>(36 + (i * 7) % 48);
                e.event((i * 131) % N, EventKind::note_on(key, static_cast<std::uint8_t>(40 + (i * 37) % 80)));
                // The position wraps inside the block: at i = 6 the first key falls at 786 and
                // this one at 62, ahead of it.
                e.event((i * 131 + 300) % N, EventKind::note_on(static_cast<std::uint8_t>(key + 4), 70));
                // The pedal goes down at i = 0, 8, 16 and up at 4, 12, 20, changing about once a
                // second.
                if (i % 4 == 0) e.event(0, EventKind::sustain(i % 8 == 0 ? 127 : 0));
            }
            if (b % 12 == 9) {
                const auto i = b / 12;
                // Nine blocks after the strike, b / 12 still gives the same i. This formula must
                // match the one above, or the releases would name keys that were not struck.
                const auto key = static_cast<std::uint8_t>(36 + (i * 7) % 48);
                e.event(0, EventKind::note_off(key));
                e.event(0, EventKind::note_off(static_cast<std::uint8_t>(key + 4)));
            }
            e.run(l, r, N, false);
            benchmark::DoNotOptimize(l.data());
        }
        total += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["us_per_audio_second"] = total / static_cast<double>(state.iterations()) / 10.0;
    state.SetLabel(std::string(piano_engine::render::name(q)));
}
BENCHMARK(BM_PhrasePerSecond)->Arg(0)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
