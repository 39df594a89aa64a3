// The amplifier as an engine plays it: CPU seconds per second of audio for each voice playing the
// trim's test phrase in a loop at 48 kHz, the Newton iterations each circuit block spends per step
// (mean and p99) and the failed solves, and the other states an amplifier spends its time in:
// resting before and after it settles, waking, other oversampling factors, the power stage
// oversampled, silence at 96 kHz, and making one cold, from memory and from its file. The
// circuits are solved by Newton's method every sample; these figures are there to keep that
// from getting slower.
//
// Run by hand: build/ci/bench/amp_bench (one row per voice is the demonstration).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "orvik/amp.hpp"
#include "orvik/knobs.hpp"
#include "orvik/trim.hpp"
#include "support/temp_folder.hpp"

namespace {

constexpr double kRate = 48000.0;
constexpr std::size_t kBlock = 1024;

// The trims this program measures go to a cache folder of its own.
const korvane_test::TempFolder& cache() {
    static const korvane_test::TempFolder folder("amp-bench");
    static const bool set = ::setenv("XDG_CACHE_HOME", folder.path().c_str(), 1) == 0;
    (void)set;
    return folder;
}

struct Knobs {
    std::map<std::string, double, std::less<>> values;
    Knobs() {
        for (const auto& k : orvik::AMP_KNOBS) values.emplace(k.name, k.default_value);
        values["amp_on"] = 1;
        values["pickup_level"] = 0;
    }
    Knobs with(std::string_view name, double v) const {
        Knobs k = *this;
        k.values[std::string(name)] = v;
        return k;
    }
    orvik::circuit::KnobLookup lookup() const {
        return [values = values](std::string_view n) { return values.find(n)->second; };
    }
};

orvik::Switches switches(const std::map<std::string, std::string>& set) {
    return orvik::Switches::read([&](std::string_view n) -> std::optional<std::string> {
        const auto it = set.find(std::string(n));
        if (it == set.end()) return std::nullopt;
        return it->second;
    });
}

orvik::Amp make(const Knobs& k, double rate = kRate, const orvik::Switches& sw = {}) {
    cache();
    return *orvik::Amp::make(k.lookup(), rate, sw);
}

void per_audio_second(benchmark::State& state, double rate, std::size_t samples_per_iteration) {
    state.counters["cpu_s_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * samples_per_iteration) / rate,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The phrase looped through the amplifier, one block per iteration.
void play_phrase(benchmark::State& state, orvik::Amp& amp, double rate) {
    const auto phrase = orvik::reference_phrase(rate);
    std::vector<double> block(kBlock);
    std::size_t at = 0;
    for (auto _ : state) {
        for (double& x : block) {
            x = (*phrase)[at];
            at = at + 1 == phrase->size() ? 0 : at + 1;
        }
        amp.process(block);
        benchmark::DoNotOptimize(block.data());
    }
    per_audio_second(state, rate, kBlock);
}

// Newton iterations per block step over one pass of the phrase, sample by sample.
void iteration_counters(benchmark::State& state, orvik::Amp amp) {
    const auto phrase = orvik::reference_phrase(kRate);
    std::vector<const orvik::circuit::Block*> blocks = {&amp.supply()};
    for (const auto* c : {&amp.preamp(), &amp.power_stage()})
        for (const auto& b : c->blocks) blocks.push_back(&b);
    std::vector<std::uint64_t> before(blocks.size());
    std::vector<std::uint64_t> per_step;
    per_step.reserve(phrase->size() * blocks.size());
    double per_sample = 0.0;
    for (double x : *phrase) {
        for (std::size_t b = 0; b < blocks.size(); ++b) before[b] = blocks[b]->n_iter;
        amp.process(std::span<double>(&x, 1));
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            const std::uint64_t grew = blocks[b]->n_iter - before[b];
            per_step.push_back(grew);
            per_sample += static_cast<double>(grew);
        }
    }
    double sum = 0.0;
    for (auto v : per_step) sum += static_cast<double>(v);
    std::nth_element(per_step.begin(), per_step.begin() + per_step.size() * 99 / 100, per_step.end());
    state.counters["iter_mean"] = sum / static_cast<double>(per_step.size());
    state.counters["iter_p99"] = static_cast<double>(per_step[per_step.size() * 99 / 100]);
    state.counters["iter_per_sample"] = per_sample / static_cast<double>(phrase->size());
    state.counters["newton_fail"] = static_cast<double>(amp.newton_failures());
}

void BM_Voice(benchmark::State& state) {
    const int voice = static_cast<int>(state.range(0));
    orvik::Amp amp = make(Knobs{}.with("amp_voice", voice));
    iteration_counters(state, amp);
    play_phrase(state, amp, kRate);
}
BENCHMARK(BM_Voice)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// The preamplifier at L = 1, 2 and 4 times the rate (voice 2).
void BM_Oversampling(benchmark::State& state) {
    const auto factor = std::to_string(state.range(0));
    orvik::Amp amp = make(Knobs{}.with("amp_voice", 2), kRate, switches({{"ORVIK_OS", factor}}));
    play_phrase(state, amp, kRate);
}
BENCHMARK(BM_Oversampling)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

// The power stage stepped with every preamplifier sub-sample (voice 2).
void BM_PowerOversampled(benchmark::State& state) {
    orvik::Amp amp = make(Knobs{}.with("amp_voice", 2), kRate, switches({{"ORVIK_POWOS", "1"}}));
    play_phrase(state, amp, kRate);
}
BENCHMARK(BM_PowerOversampled)->Unit(benchmark::kMillisecond);

// Zeros until the amplifier idles, then one more block so the coarse circuits have taken over.
void bring_to_rest(orvik::Amp& amp) {
    std::vector<double> zeros(kBlock, 0.0);
    while (!amp.idle()) {
        std::fill(zeros.begin(), zeros.end(), 0.0);
        amp.process(zeros);
    }
}

// Idle while the coarse circuits still settle: with no stillness threshold they never finish.
void BM_IdleSettling(benchmark::State& state) {
    orvik::Amp amp = make(Knobs{}, kRate, switches({{"ORVIK_STILLV", "0"}}));
    bring_to_rest(amp);
    std::vector<double> zeros(kBlock, 0.0);
    for (auto _ : state) amp.process(zeros);
    per_audio_second(state, kRate, kBlock);
}
BENCHMARK(BM_IdleSettling)->Unit(benchmark::kMicrosecond);

// Idle once settled: only counting.
void BM_IdleSettled(benchmark::State& state) {
    orvik::Amp amp = make(Knobs{});
    bring_to_rest(amp);
    std::vector<double> zeros(kBlock, 0.0);
    while (!amp.rest_model()->done) amp.process(zeros);
    for (auto _ : state) amp.process(zeros);
    per_audio_second(state, kRate, kBlock);
}
BENCHMARK(BM_IdleSettled)->Unit(benchmark::kMicrosecond);

// One wake and one rest per iteration: a rest length of 1 ms makes the amplifier idle again
// within the block that the pulse starts.
void BM_WakeAndRest(benchmark::State& state) {
    orvik::Amp amp = make(Knobs{}, kRate, switches({{"ORVIK_REST", "0.001"}}));
    bring_to_rest(amp);
    std::vector<double> block(kBlock, 0.0);
    for (auto _ : state) {
        std::fill(block.begin(), block.end(), 0.0);
        block[0] = 1e-3;
        amp.process(block);
    }
    per_audio_second(state, kRate, kBlock);
}
BENCHMARK(BM_WakeAndRest)->Unit(benchmark::kMicrosecond);

// Silence at 96 kHz, where the supply is stepped every other sample and nothing rests.
void BM_Silence96k(benchmark::State& state) {
    orvik::Amp amp = make(Knobs{}, 96000.0);
    std::vector<double> zeros(kBlock, 0.0);
    for (auto _ : state) {
        std::fill(zeros.begin(), zeros.end(), 0.0);
        amp.process(zeros);
    }
    per_audio_second(state, 96000.0, kBlock);
}
BENCHMARK(BM_Silence96k)->Unit(benchmark::kMillisecond);

// Making one: every iteration a setting never seen (cold: built and measured), the same setting
// (warm: its pair from memory), or a new setting whose file is already written (from the file).
void BM_MakeCold(benchmark::State& state) {
    double bass = 0.0;
    for (auto _ : state) benchmark::DoNotOptimize(make(Knobs{}.with("amp_bass", bass += 1e-6)));
}
BENCHMARK(BM_MakeCold)->Unit(benchmark::kMillisecond);

void BM_MakeWarm(benchmark::State& state) {
    make(Knobs{});
    for (auto _ : state) benchmark::DoNotOptimize(make(Knobs{}));
}
BENCHMARK(BM_MakeWarm)->Unit(benchmark::kMillisecond);

void BM_MakeFromFile(benchmark::State& state) {
    cache();
    double bass = 5.0;
    for (auto _ : state) {
        state.PauseTiming();
        const Knobs k = Knobs{}.with("amp_bass", bass += 1e-6);
        const std::string key = orvik::trim_key(k.lookup(), kRate);
        const auto path = orvik::trim_file(key);
        std::filesystem::create_directories(path->parent_path());
        const auto content = orvik::trim_content(key, {0.5, 2.0});
        std::ofstream(*path, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                                                     static_cast<std::streamsize>(content.size()));
        state.ResumeTiming();
        benchmark::DoNotOptimize(make(k));
    }
}
BENCHMARK(BM_MakeFromFile)->Unit(benchmark::kMillisecond);

}  // namespace
