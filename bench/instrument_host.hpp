#pragma once
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include "korvane_vst/plugin.hpp"

// The host's side of the instrument soaks: its audio thread's block of output, the timing of each
// `process` call in wall time and in the thread's processor time, the thread's page faults, and
// the state handed to `setState`. The audio thread's objects are made before its loop and
// allocate nothing in it; the rest runs on the host's other threads.
namespace korvane_bench {

namespace vst = korvane_vst::vst3;

inline std::int64_t thread_cpu_ns() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

inline long thread_minor_faults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// Raises `at` to `value` if it is larger; read by another thread.
inline void keep_max(std::atomic<std::int64_t>& at, std::int64_t value) {
    std::int64_t seen = at.load(std::memory_order_relaxed);
    while (value > seen && !at.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

// A host object whose count nobody looks at: it lives on the host's stack.
template <class I>
struct Uncounted : I {
    vst::tresult queryInterface(const vst::TUID, void**) noexcept override { return vst::kNoInterface; }
    vst::uint32 addRef() noexcept override { return 1; }
    vst::uint32 release() noexcept override { return 1; }
};

// A kept state as the host hands it to `setState`: the text, read once from the start.
struct TextStream final : Uncounted<vst::IBStream> {
    explicit TextStream(std::string_view text) : bytes(text) {}
    std::string_view bytes;
    std::size_t at = 0;
    vst::tresult read(void* buffer, vst::int32 n, vst::int32* got) noexcept override {
        const std::size_t take = std::min(static_cast<std::size_t>(std::max(n, 0)), bytes.size() - at);
        std::copy_n(bytes.data() + at, take, static_cast<char*>(buffer));
        at += take;
        if (got != nullptr) *got = static_cast<vst::int32>(take);
        return vst::kResultOk;
    }
    vst::tresult write(void*, vst::int32, vst::int32*) noexcept override { return vst::kResultFalse; }
    vst::tresult seek(vst::int64, vst::int32, vst::int64*) noexcept override { return vst::kNotImplemented; }
    vst::tresult tell(vst::int64*) noexcept override { return vst::kNotImplemented; }
};

// One stereo block of 32-bit output, real-time, as a host hands it to `process`. It points into
// itself, so it stays where it was made.
struct StereoBlock {
    std::vector<float> left, right;
    float* buffers[2];
    vst::AudioBusBuffers bus{};
    vst::ProcessData data{};

    explicit StereoBlock(vst::int32 frames)
        : left(static_cast<std::size_t>(frames)),
          right(static_cast<std::size_t>(frames)),
          buffers{left.data(), right.data()} {
        bus.numChannels = 2;
        bus.channelBuffers32 = buffers;
        data.processMode = vst::kRealtime;
        data.symbolicSampleSize = vst::kSample32;
        data.numSamples = frames;
        data.numOutputs = 1;
        data.outputs = &bus;
    }
    StereoBlock(const StereoBlock&) = delete;
    StereoBlock& operator=(const StereoBlock&) = delete;
};

// What the audio thread's calls took, published for the reporting thread: the longest since the
// last report (taken with `exchange(0)`) and overall, in wall time (what the host waits, a loaded
// machine's delays included) and in the thread's processor time; its minor page faults since it
// began calling; the calls.
struct CallTimes {
    std::atomic<long> faults{0};
    std::atomic<std::uint64_t> calls{0};
    std::atomic<std::int64_t> longest_ns{0}, longest_cpu_ns{0};
    std::atomic<std::int64_t> longest_all_ns{0}, longest_cpu_all_ns{0};
};

// One timed call from the audio thread, whose faults stood at `faults_before` when it began.
struct CallTime {
    std::int64_t wall_ns;
    std::int64_t cpu_ns;
};
inline CallTime timed_process(korvane_vst::Plugin& plugin, vst::ProcessData& data, CallTimes& times, long faults_before) {
    const auto start = std::chrono::steady_clock::now();
    const std::int64_t cpu_start = thread_cpu_ns();
    plugin.process(&data);
    const std::int64_t cpu = thread_cpu_ns() - cpu_start;
    const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    keep_max(times.longest_ns, wall);
    keep_max(times.longest_all_ns, wall);
    keep_max(times.longest_cpu_ns, cpu);
    keep_max(times.longest_cpu_all_ns, cpu);
    times.faults.store(thread_minor_faults() - faults_before, std::memory_order_relaxed);
    times.calls.fetch_add(1, std::memory_order_relaxed);
    return {wall, cpu};
}

// The instrument made ready to play as a host does it, at `frames` a call; false where it refused.
inline bool start_processing(korvane_vst::Plugin& plugin, double rate, vst::int32 frames) {
    vst::ProcessSetup setup{vst::kRealtime, vst::kSample32, frames, rate};
    return plugin.initialize(nullptr) == vst::kResultOk && plugin.setupProcessing(&setup) == vst::kResultOk &&
           plugin.setActive(true) == vst::kResultOk && plugin.setProcessing(true) == vst::kResultOk;
}

// Stopped, terminated and released, as a host does when the project closes.
inline void release_instrument(korvane_vst::Plugin& plugin) {
    plugin.setProcessing(false);
    plugin.setActive(false);
    plugin.terminate();
    plugin.release();
}

}  // namespace korvane_bench
