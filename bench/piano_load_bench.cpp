// Loading a piano sound as the instrument loads it (the default sound on the piano engine, Final
// quality, dynamics 18 dB, 48 kHz), in processor time: every thread of the process counts, the
// level law's and the dynamics measurement's included. Reported as counters (medians, and the
// longest where said):
// - FirstInProcess/0: a process's first piano on a warm cache (cache files from an earlier run);
//   FirstInProcess/1: the same on an empty cache folder. Each build runs in a child forked from
//   this program before it has built anything, so it finds nothing the process made before; so run
//   these first (they are registered first) or alone, never after another benchmark of the file.
// - NewSound/1: a new piano sound (another hammer hardness) in a process that plays others, on
//   an empty cache folder, as a host opening a project of eight pianos waits for each; NewSound/0:
//   the same with the cache that kept them (a new process, so nothing is held in memory).
// - LaterInstance: another engine of the sound while those before it play it (five, each kept).
// - SetState: the instrument's setState, strings → piano and back, one switch every half second
//   while a host thread calls `process` in 256-frame blocks, paced; the time the host's thread is
//   held, median and longest, of the switches to the piano (the first, a process's first piano on a
//   warm cache, also on its own). KORVANE_SWITCH_SECONDS sets how long it switches (60 s by
//   default; 600 for the ten-minute run).
//
// Run on a quiet machine, by hand: build/default/bench/piano_load_bench
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "korvane/sound/engine_build.hpp"
#include "korvane/sound/sound_args.hpp"
#include "korvane_vst/plugin.hpp"
#include "stream_fakes.hpp"

namespace {

namespace fs = std::filesystem;
namespace v = korvane_vst::vst3;
using Clock = std::chrono::steady_clock;

constexpr double RATE = 48000;

double process_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

korvane_core::params::Params piano_values() {
    auto values = korvane::SoundArgs{}.player_params();
    if (!values) std::abort();
    values->values[*korvane_core::params::Params::index("engine")] = 1;
    return *values;
}

// The instrument's own build of a sound: its quality and its dynamics.
const korvane::EngineSpec SPEC{.dynamics = 18.0};

// The benchmark's own cache folders, so that nothing another run left counts.
fs::path cache_folder(const std::string& name) {
    return fs::temp_directory_path() / ("korvane-load-bench-" + std::to_string(::getpid())) / name;
}

struct Cost {
    double cpu = 0, wall = 0;
};

// Runs `work` in a child process forked from this one, with the cache root in `cache`, and hands
// back what it measured: each run starts with nothing in memory but what a fresh process has.
// `work` gives nothing when what it measures failed; the benchmark then stops.
template <class Result, class Work>
Result in_child(const fs::path& cache, Work work) {
    static_assert(std::is_trivially_copyable_v<Result>);
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) std::abort();
    const pid_t pid = ::fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
        ::close(pipe_ends[0]);
        ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        const std::optional<Result> result = work();
        const bool sent =
            result && ::write(pipe_ends[1], &*result, sizeof(Result)) == static_cast<ssize_t>(sizeof(Result));
        ::_exit(sent ? 0 : 1);
    }
    ::close(pipe_ends[1]);
    Result result{};
    const bool got = ::read(pipe_ends[0], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
    return result;
}

// One build in a child process with the cache root in `cache`: what it cost the child.
Cost build_in_child(const korvane_core::params::Params& values, const fs::path& cache) {
    return in_child<Cost>(cache, [&]() -> std::optional<Cost> {
        const auto began = Clock::now();
        const double cpu = process_seconds();
        auto engine = SPEC.build(values, RATE);
        if (!engine) return std::nullopt;
        return Cost{process_seconds() - cpu, std::chrono::duration<double>(Clock::now() - began).count()};
    });
}

void FirstInProcess(benchmark::State& state) {
    const bool empty = state.range(0) == 1;
    const auto values = piano_values();
    const fs::path warm = cache_folder("warm");
    if (!empty) (void)build_in_child(values, warm);  // fills the cache
    std::vector<double> cpu, wall;
    int run = 0;
    for (auto _ : state) {
        const Cost c = build_in_child(values, empty ? cache_folder("empty-" + std::to_string(run++)) : warm);
        cpu.push_back(c.cpu);
        wall.push_back(c.wall);
    }
    fs::remove_all(cache_folder(""));
    state.counters["cpu_ms"] = median(cpu) * 1e3;
    state.counters["wall_ms"] = median(wall) * 1e3;
    state.SetLabel(empty ? "empty cache" : "warm cache");
}
BENCHMARK(FirstInProcess)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// Eight pianos of hammer hardnesses the default has not, one after another in a child whose
// process has built the default piano first: what a host opening a project of several pianos
// waits for each new one. What each cost, in order.
constexpr std::array<double, 8> HARDNESSES = {0.4, 0.6, 0.45, 0.55, 0.35, 0.65, 0.7, 0.3};

std::array<Cost, HARDNESSES.size()> new_sounds_in_child(const fs::path& cache) {
    using Costs = std::array<Cost, HARDNESSES.size()>;
    return in_child<Costs>(cache, []() -> std::optional<Costs> {
        auto values = piano_values();
        std::vector<std::unique_ptr<korvane_core::stream::Engine>> playing;
        auto first = SPEC.build(values, RATE);
        if (!first) return std::nullopt;
        playing.push_back(std::move(*first));
        Costs costs{};
        for (std::size_t i = 0; i < HARDNESSES.size(); ++i) {
            values.values[*korvane_core::params::Params::index("pe_hardness")] = HARDNESSES[i];
            const auto began = Clock::now();
            const double cpu = process_seconds();
            auto engine = SPEC.build(values, RATE);
            costs[i] = {process_seconds() - cpu, std::chrono::duration<double>(Clock::now() - began).count()};
            if (!engine) return std::nullopt;
            playing.push_back(std::move(*engine));
        }
        return costs;
    });
}

// NewSound/1: each of eight new pianos on an empty cache folder; NewSound/0: the same eight
// again in a new process on the cache the first one kept.
void NewSound(benchmark::State& state) {
    const bool empty = state.range(0) == 1;
    std::vector<double> cpu, wall;
    int run = 0;
    for (auto _ : state) {
        const fs::path cache = cache_folder("new-" + std::to_string(run++));
        if (!empty) (void)new_sounds_in_child(cache);
        for (const Cost& c : new_sounds_in_child(cache)) {
            cpu.push_back(c.cpu);
            wall.push_back(c.wall);
        }
    }
    fs::remove_all(cache_folder(""));
    state.counters["cpu_ms"] = median(cpu) * 1e3;
    state.counters["wall_ms"] = median(wall) * 1e3;
    state.counters["wall_longest_ms"] = *std::max_element(wall.begin(), wall.end()) * 1e3;
    state.SetLabel(empty ? "empty cache" : "kept cache");
}
BENCHMARK(NewSound)->Arg(1)->Arg(0)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void LaterInstance(benchmark::State& state) {
    const fs::path cache = cache_folder("later");
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    const auto values = piano_values();
    // Every instance stays, as a host's tracks do: each one's memory is the system's fresh pages,
    // not what an instance before it gave back.
    std::vector<std::unique_ptr<korvane_core::stream::Engine>> playing;
    playing.push_back(*SPEC.build(values, RATE));
    std::vector<double> cpu, wall;
    for (auto _ : state) {
        const auto began = Clock::now();
        const double t0 = process_seconds();
        auto engine = SPEC.build(values, RATE);
        cpu.push_back(process_seconds() - t0);
        wall.push_back(std::chrono::duration<double>(Clock::now() - began).count());
        playing.push_back(std::move(*engine));
    }
    playing.clear();
    fs::remove_all(cache_folder(""));
    state.counters["cpu_ms"] = median(cpu) * 1e3;
    state.counters["wall_ms"] = median(wall) * 1e3;
}
BENCHMARK(LaterInstance)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void SetState(benchmark::State& state) {
    const fs::path cache = cache_folder("set-state");
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    const char* asked = std::getenv("KORVANE_SWITCH_SECONDS");
    const double seconds = asked ? std::max(1.0, std::atof(asked)) : 60.0;
    constexpr std::size_t BLOCK = 256;
    std::vector<double> to_piano, to_strings;
    // The piano's cache files as an earlier run left them: the first switch is a process's first
    // piano on a warm cache.
    (void)build_in_child(piano_values(), cache);
    for (auto _ : state) {
        korvane_vst::Plugin* plugin = korvane_vst::Plugin::create();
        v::ProcessSetup setup{0, v::kSample32, static_cast<v::int32>(BLOCK), RATE};
        if (plugin->setupProcessing(&setup) != v::kResultOk) {
            state.SkipWithError("the instrument could not be built");
            plugin->release();
            return;
        }
        std::atomic<bool> stop{false};
        // The host's audio thread, one block's duration apart.
        std::thread host([&] {
            std::vector<float> left(BLOCK), right(BLOCK);
            float* channels[] = {left.data(), right.data()};
            v::AudioBusBuffers bus{};
            bus.numChannels = 2;
            bus.channelBuffers32 = channels;
            korvane_vst::testing::EventList none;
            korvane_vst::testing::ParamChanges nothing;
            v::ProcessData data{};
            data.symbolicSampleSize = v::kSample32;
            data.numSamples = static_cast<v::int32>(BLOCK);
            data.numOutputs = 1;
            data.outputs = &bus;
            data.inputEvents = &none;
            data.inputParameterChanges = &nothing;
            const auto start = Clock::now();
            for (std::size_t c = 0; !stop.load(); ++c) {
                std::this_thread::sleep_until(start + std::chrono::duration<double>(static_cast<double>(c * BLOCK) / RATE));
                plugin->process(&data);
            }
        });
        const auto began = Clock::now();
        for (int s = 0; s < 2 || std::chrono::duration<double>(Clock::now() - began).count() < seconds; ++s) {
            const bool piano = s % 2 == 0;
            korvane_vst::testing::MemoryStream kept(piano ? R"({"layers":[{"slot":"A","params":{"engine":1}}]})"
                                                          : R"({"layers":[{"slot":"A","params":{"engine":0}}]})");
            const auto asked_at = Clock::now();
            if (plugin->set_component_state(&kept) != v::kResultOk) std::abort();
            const double held = std::chrono::duration<double>(Clock::now() - asked_at).count();
            (piano ? to_piano : to_strings).push_back(held);
            std::this_thread::sleep_until(asked_at + std::chrono::milliseconds(500));
        }
        stop = true;
        host.join();
        plugin->release();
    }
    fs::remove_all(cache_folder(""));
    state.counters["first_to_piano_ms"] = to_piano.front() * 1e3;
    state.counters["to_piano_median_ms"] = median(to_piano) * 1e3;
    state.counters["to_piano_longest_ms"] = *std::max_element(to_piano.begin(), to_piano.end()) * 1e3;
    state.counters["to_strings_median_ms"] = median(to_strings) * 1e3;
    state.counters["switches"] = static_cast<double>(to_piano.size() + to_strings.size());
}
BENCHMARK(SetState)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
