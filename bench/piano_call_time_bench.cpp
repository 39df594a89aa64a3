// What a host's audio thread pays per `process` call of the instrument, at 48 kHz, when chords
// land: the thread CPU time of every call (p99.9 and the largest), with the sound played on the
// piano engine and, beside it, the same notes on the strings engine. A call must fit its block's
// duration (the `budget_us` counter): 1.33 ms at 64 frames, 5.33 ms at 256, 10.7 ms at 512, 21.3 ms
// at 1024.
//
// Each run builds the instrument afresh and times every call from the first, so the first strikes
// after a build count as a player meets them. Calls are paced as a host's are, one block's
// duration apart, so the instrument's own threads have the time they would have in a host, and at
// the real-time priority a host gives its audio thread where the process may set it (as root, or
// with a real-time limit); the label says when it could not. Scenes (arg 1):
//   0: a 6-note chord once a second, 8 chords, each held 0.8 s;
//   1: 32 keys struck at once under the sustain pedal, 3 times 2 s apart, let go with the pedal;
//   2: all 88 keys struck at once (velocity 0.9) under the sustain pedal, let go after 1 s, the
//      pedal lifted 2.5 s later, 3 times 4 s apart: at 512 frames and more every strike falls
//      inside the call that must sound it.
// Arg 0 is the block in frames; arg 2 the engine: 0 strings, 1 piano.
//
// Run on a quiet machine, by hand: build/default/bench/piano_call_time_bench
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "korvane_vst/params.hpp"
#include "instrument_host.hpp"
#include "korvane_vst/plugin.hpp"
#include "stream_fakes.hpp"

namespace {

namespace v = korvane_vst::vst3;
using korvane_vst::testing::EventList;
using korvane_vst::testing::MemoryStream;
using korvane_vst::testing::ParamChanges;

constexpr double RATE = 48000;

double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// What the host sends in one call: its note events and the sustain pedal's points.
struct Call {
    EventList notes;
    ParamChanges pedal;
};

// The calls of a scene, by call number; calls with nothing to send are absent.
std::vector<std::pair<std::size_t, Call>> scene(int which, std::size_t block, std::size_t& calls) {
    std::vector<std::pair<std::size_t, Call>> out;
    const auto call_at = [&](double seconds) { return static_cast<std::size_t>(seconds * RATE) / block; };
    const auto offset_at = [&](double seconds) {
        return static_cast<v::int32>(static_cast<std::size_t>(seconds * RATE) % block);
    };
    const auto at = [&](double seconds) -> Call& {
        const std::size_t c = call_at(seconds);
        const auto found = std::find_if(out.begin(), out.end(), [c](const auto& e) { return e.first == c; });
        if (found != out.end()) return found->second;
        return out.emplace_back(c, Call{}).second;
    };
    if (which == 0) {
        // An open E major shape and its neighbours, as a guitarist strums them.
        const v::int16 shapes[][6] = {{40, 47, 52, 56, 59, 64}, {45, 52, 57, 61, 64, 69}, {43, 47, 50, 55, 59, 67},
                                      {38, 45, 50, 57, 62, 66}};
        for (int i = 0; i < 8; ++i) {
            const double t = 0.25 + i;
            for (v::int16 key : shapes[i % 4]) at(t).notes.note(true, offset_at(t), key, 0.8f);
            for (v::int16 key : shapes[i % 4]) at(t + 0.8).notes.note(false, offset_at(t + 0.8), key);
        }
        calls = call_at(9.0);
    } else if (which == 2) {
        for (int i = 0; i < 3; ++i) {
            const double t = 0.25 + 4.0 * i;
            at(t - 0.05).pedal.queues.emplace_back(korvane_vst::SUSTAIN_PEDAL,
                                                   std::vector<std::pair<v::int32, double>>{{offset_at(t - 0.05), 1.0}});
            for (v::int16 key = 21; key <= 108; ++key) at(t).notes.note(true, offset_at(t), key, 0.9f);
            for (v::int16 key = 21; key <= 108; ++key) at(t + 1.0).notes.note(false, offset_at(t + 1.0), key);
            at(t + 3.5).pedal.queues.emplace_back(korvane_vst::SUSTAIN_PEDAL,
                                                  std::vector<std::pair<v::int32, double>>{{offset_at(t + 3.5), 0.0}});
        }
        calls = call_at(12.5);
    } else {
        for (int i = 0; i < 3; ++i) {
            const double t = 0.25 + 2.0 * i;
            Call& down = at(t - 0.05);
            down.pedal.queues.emplace_back(korvane_vst::SUSTAIN_PEDAL,
                                           std::vector<std::pair<v::int32, double>>{{offset_at(t - 0.05), 1.0}});
            for (v::int16 key = 48; key < 80; ++key) at(t).notes.note(true, offset_at(t), key, 0.75f);
            for (v::int16 key = 48; key < 80; ++key) at(t + 1.2).notes.note(false, offset_at(t + 1.2), key);
            Call& up = at(t + 1.5);
            up.pedal.queues.emplace_back(korvane_vst::SUSTAIN_PEDAL,
                                         std::vector<std::pair<v::int32, double>>{{offset_at(t + 1.5), 0.0}});
        }
        calls = call_at(6.5);
    }
    return out;
}

// The calling thread at the lowest real-time priority while it lives, where the process may.
struct RealTime {
    bool on = false;
    int policy = SCHED_OTHER;
    sched_param before{};
    RealTime() {
        (void)pthread_getschedparam(pthread_self(), &policy, &before);
        sched_param p{};
        p.sched_priority = sched_get_priority_min(SCHED_FIFO);
        on = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
    }
    ~RealTime() {
        if (on) (void)pthread_setschedparam(pthread_self(), policy, &before);
    }
    RealTime(const RealTime&) = delete;
    RealTime& operator=(const RealTime&) = delete;
};

void BM_CallTime(benchmark::State& state) {
    const auto block = static_cast<std::size_t>(state.range(0));
    const int which = static_cast<int>(state.range(1));
    const bool piano = state.range(2) == 1;
    std::size_t calls = 0;
    auto sent = scene(which, block, calls);
    std::vector<double> times;
    bool normal_priority = false;
    for (auto _ : state) {
        korvane_vst::Plugin* plugin = korvane_vst::Plugin::create();
        if (piano) {
            MemoryStream kept(R"({"layers":[{"slot":"A","params":{"engine":1}}]})");
            (void)plugin->set_component_state(&kept);
        }
        v::ProcessSetup setup{0, v::kSample32, static_cast<v::int32>(block), RATE};
        if (plugin->setupProcessing(&setup) != v::kResultOk) {
            state.SkipWithError("the instrument could not be built");
            plugin->release();
            return;
        }
        korvane_bench::StereoBlock out(static_cast<v::int32>(block));
        v::ProcessData& data = out.data;
        EventList none;
        ParamChanges nothing;
        times.assign(calls, 0.0);
        std::size_t next = 0;
        // A host's audio thread runs at a real-time priority, so that the rest of the machine
        // (the instrument's own workers among it) cannot take its processor in mid-call; where
        // this process may not, the calls run at the normal priority and say so.
        const RealTime real_time;
        normal_priority = normal_priority || !real_time.on;
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t c = 0; c < calls; ++c) {
            std::this_thread::sleep_until(start + std::chrono::duration<double>(static_cast<double>(c * block) / RATE));
            const bool has = next < sent.size() && sent[next].first == c;
            data.inputEvents = has ? &sent[next].second.notes : &none;
            data.inputParameterChanges = has ? &sent[next].second.pedal : &nothing;
            const double t0 = thread_seconds();
            plugin->process(&data);
            times[c] = thread_seconds() - t0;
            benchmark::DoNotOptimize(out.left.data());
            if (has) ++next;
        }
        plugin->release();
    }
    const double budget = static_cast<double>(block) / RATE;
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    const auto rank = static_cast<std::size_t>(std::ceil(0.999 * static_cast<double>(sorted.size()))) - 1;
    state.counters["p999_us"] = sorted[rank] * 1e6;
    state.counters["max_us"] = sorted.back() * 1e6;
    state.counters["budget_us"] = budget * 1e6;
    state.counters["over"] = static_cast<double>(std::count_if(times.begin(), times.end(), [&](double t) { return t > budget; }));
    state.counters["calls"] = static_cast<double>(times.size());
    state.SetLabel(std::string(piano ? "piano" : "strings") +
                   (which == 0 ? ", 6-note chords" : which == 1 ? ", 32-key cluster" : ", 88-key clusters") +
                   (normal_priority ? ", at normal priority" : ""));
}
BENCHMARK(BM_CallTime)
    ->ArgsProduct({{64, 256, 1024}, {0, 1}, {1, 0}})
    ->ArgNames({"block", "scene", "piano"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallTime)
    ->ArgsProduct({{64, 256, 512, 1024}, {2}, {1, 0}})
    ->ArgNames({"block", "scene", "piano"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
