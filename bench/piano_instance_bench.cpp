// What a piano track costs a host in memory: the instrument loaded with the piano sound at 48 kHz
// and played for 2 s of chords (512-frame calls, as a host calls), once and then a second time
// beside the first. Reported, as counters of one run:
// - first_mb: the resident memory the first instance adds to the host's own, after its load and
//   its chords (it pays for what the process loads once as well);
// - second_mb: what a second instance of the same sound adds on top;
// - first_heap_mb, second_heap_mb: the same for the heap in use;
// - threads: the threads each instance adds.
// The sound is played once before, in a child process, so that its measured dynamics come from the
// cache as on a machine where it has been played. The breakdown by what allocates is for a heap
// profiler (heaptrack) run over this program.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "korvane_vst/plugin.hpp"
#include "stream_fakes.hpp"
#include "support/held_now.hpp"

namespace {

namespace v = korvane_vst::vst3;
using korvane_vst::testing::EventList;
using korvane_vst::testing::MemoryStream;

constexpr double RATE = 48000.0;
constexpr v::int32 BLOCK = 512;

struct Use {
    double rss_mb, heap_mb;
    long threads;
    static Use now() {
        return {static_cast<double>(korvane_test::status_field("VmRSS")) / 1024.0,
                static_cast<double>(korvane_test::heap_in_use()) / (1 << 20), korvane_test::status_field("Threads")};
    }
};

// An instance of the piano sound, loaded and played for 2 s: a four-note chord every
// half second, the last let go before the next.
korvane_vst::Plugin* played() {
    korvane_vst::Plugin* plugin = korvane_vst::Plugin::create();
    MemoryStream kept(R"({"layers":[{"slot":"A","params":{"engine":1}}]})");
    (void)plugin->set_component_state(&kept);
    v::ProcessSetup setup{0, v::kSample32, BLOCK, RATE};
    if (plugin->setupProcessing(&setup) != v::kResultOk) return plugin;
    std::vector<float> left(BLOCK), right(BLOCK);
    float* channels[] = {left.data(), right.data()};
    const std::size_t calls = static_cast<std::size_t>(2.0 * RATE) / BLOCK;
    const std::size_t every = static_cast<std::size_t>(0.5 * RATE) / BLOCK;
    const v::int16 chords[4][4] = {{36, 48, 55, 64}, {41, 53, 60, 69}, {43, 55, 62, 71}, {24, 48, 60, 76}};
    for (std::size_t c = 0; c < calls; ++c) {
        EventList events;
        if (c % every == 0) {
            const std::size_t i = c / every;
            if (i > 0)
                for (v::int16 k : chords[i - 1]) events.note(false, 0, k);
            for (v::int16 k : chords[i % 4]) events.note(true, 1, k, 0.8f);
        }
        v::AudioBusBuffers bus{};
        bus.numChannels = 2;
        bus.channelBuffers32 = channels;
        v::ProcessData data{};
        data.symbolicSampleSize = v::kSample32;
        data.numSamples = BLOCK;
        data.numOutputs = 1;
        data.outputs = &bus;
        data.inputEvents = &events;
        (void)plugin->process(&data);
        benchmark::DoNotOptimize(left.data());
    }
    return plugin;
}

void PianoInstances(benchmark::State& state) {
    const auto cache = std::filesystem::temp_directory_path() / ("korvane-instance-bench-" + std::to_string(::getpid()));
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    if (const pid_t child = ::fork(); child == 0) {
        played()->release();
        std::_Exit(0);
    } else if (child > 0) {
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    for (auto _ : state) {
        const Use host = Use::now();
        korvane_vst::Plugin* first = played();
        const Use one = Use::now();
        korvane_vst::Plugin* second = played();
        const Use two = Use::now();
        state.counters["first_mb"] = one.rss_mb - host.rss_mb;
        state.counters["second_mb"] = two.rss_mb - one.rss_mb;
        state.counters["first_heap_mb"] = one.heap_mb - host.heap_mb;
        state.counters["second_heap_mb"] = two.heap_mb - one.heap_mb;
        state.counters["threads"] = static_cast<double>(two.threads - one.threads);
        second->release();
        first->release();
    }
    std::filesystem::remove_all(cache);
}
BENCHMARK(PianoInstances)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
