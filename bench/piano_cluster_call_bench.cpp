// What the host's audio thread pays for a pedalled whole-keyboard cluster on the piano at 48 kHz:
// all 88 keys (velocity 0.9) struck in one call under the sustain pedal, in the first call after
// the instrument is built, again 3 s later on the same engine (steady), and in the first call
// after `setState` to another piano sound. For each, the largest processor time of the thread
// over the calls from the one that brings the keys to the last that may sound them (the
// instrument renders 480 frames ahead, and live a strike of a cluster waits up to a block for its
// preparation), and the thread's fresh pages over them; then, over the second of calls after
// those, while the 88 young voices ring, the longest call and the calls over their block
// (ringing_ms, ringing_over: the worst of the three clusters). Calls are paced as a host paces
// them, one block apart, in real-time processing. Arg 0: the block in frames.
//
// Run by hand, pinned: taskset -c 6,7 build/default/bench/piano_cluster_call_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "instrument_host.hpp"
#include "korvane_vst/params.hpp"
#include "korvane_vst/plugin.hpp"
#include "stream_fakes.hpp"

namespace {

namespace v = korvane_vst::vst3;
using korvane_vst::testing::EventList;
using korvane_vst::testing::MemoryStream;
using korvane_vst::testing::ParamChanges;

constexpr double RATE = 48000;
constexpr std::size_t AHEAD = 720;

struct Cost {
    double cpu_ms = 0;
    long faults = 0;
    double ringing_ms = 0;  // the longest call of the second after
    std::size_t ringing_over = 0;
};

class Host {
public:
    explicit Host(v::int32 block) : block_(block), out_(block) {
        plugin_ = korvane_vst::Plugin::create();
        MemoryStream kept(R"({"layers":[{"slot":"A","params":{"engine":1}}]})");
        (void)plugin_->set_component_state(&kept);
        ok_ = korvane_bench::start_processing(*plugin_, RATE, block);
        start_ = std::chrono::steady_clock::now();
    }
    ~Host() { korvane_bench::release_instrument(*plugin_); }
    bool ok() const { return ok_; }

    void switch_to(const char* state) {
        korvane_bench::TextStream s(state);
        (void)plugin_->set_component_state(&s);
        // The host's calls go on one block apart from here: the switch's own time is not made up
        // for by calls in a row.
        start_ = std::chrono::steady_clock::now();
        called_ = 0;
    }

    // The cluster in the next call; the calls until it sounds.
    Cost cluster() {
        EventList keys;
        for (v::int16 key = 21; key <= 108; ++key) keys.note(true, 0, key, 0.9f);
        ParamChanges pedal;
        pedal.queues.emplace_back(korvane_vst::SUSTAIN_PEDAL, std::vector<std::pair<v::int32, double>>{{0, 1.0}});
        Cost c;
        const std::size_t calls = (AHEAD + static_cast<std::size_t>(block_)) / static_cast<std::size_t>(block_) + 2;
        for (std::size_t i = 0; i < calls; ++i) {
            const long f0 = korvane_bench::thread_minor_faults();
            const double t = call(i == 0 ? &keys : nullptr, i == 0 ? &pedal : nullptr);
            c.cpu_ms = std::max(c.cpu_ms, t);
            c.faults += korvane_bench::thread_minor_faults() - f0;
        }
        const double block_ms = block_ / RATE * 1e3;
        for (std::size_t i = 0; i < static_cast<std::size_t>(RATE) / static_cast<std::size_t>(block_); ++i) {
            const double t = call(nullptr, nullptr);
            c.ringing_ms = std::max(c.ringing_ms, t);
            if (t > block_ms) ++c.ringing_over;
        }
        return c;
    }
    // Every key let go and the pedal lifted, then `seconds` of calls.
    void rest(double seconds) {
        EventList keys;
        for (v::int16 key = 21; key <= 108; ++key) keys.note(false, 0, key);
        ParamChanges pedal;
        pedal.queues.emplace_back(korvane_vst::SUSTAIN_PEDAL, std::vector<std::pair<v::int32, double>>{{0, 0.0}});
        (void)call(&keys, &pedal);
        play(seconds);
    }
    void play(double seconds) {
        const auto n = static_cast<std::size_t>(seconds * RATE / block_);
        for (std::size_t i = 0; i < n; ++i) (void)call(nullptr, nullptr);
    }

private:
    double call(EventList* notes, ParamChanges* changes) {
        std::this_thread::sleep_until(start_ + std::chrono::duration<double>(static_cast<double>(called_ * static_cast<std::size_t>(block_)) / RATE));
        ++called_;
        out_.data.inputEvents = notes ? static_cast<v::IEventList*>(notes) : &none_;
        out_.data.inputParameterChanges = changes ? static_cast<v::IParameterChanges*>(changes) : &nothing_;
        const std::int64_t t0 = korvane_bench::thread_cpu_ns();
        plugin_->process(&out_.data);
        return static_cast<double>(korvane_bench::thread_cpu_ns() - t0) * 1e-6;
    }

    v::int32 block_;
    korvane_bench::StereoBlock out_;
    korvane_vst::Plugin* plugin_ = nullptr;
    bool ok_ = false;
    std::chrono::steady_clock::time_point start_;
    std::size_t called_ = 0;
    EventList none_;
    ParamChanges nothing_;
};

void BM_ClusterCall(benchmark::State& state) {
    const auto block = static_cast<v::int32>(state.range(0));
    Cost built, steady, switched;
    for (auto _ : state) {
        Host host(block);
        if (!host.ok()) {
            state.SkipWithError("the instrument could not be built");
            return;
        }
        built = host.cluster();
        host.rest(3.0);
        steady = host.cluster();
        host.rest(3.0);
        host.switch_to(R"({"layers":[{"slot":"A","params":{"engine":1,"pe_hardness":0.7}}]})");
        switched = host.cluster();
        host.rest(0.5);
    }
    state.counters["built_ms"] = built.cpu_ms;
    state.counters["steady_ms"] = steady.cpu_ms;
    state.counters["switched_ms"] = switched.cpu_ms;
    state.counters["block_ms"] = block / RATE * 1e3;
    state.counters["faults"] = static_cast<double>(built.faults + steady.faults + switched.faults);
    state.counters["ringing_ms"] = std::max({built.ringing_ms, steady.ringing_ms, switched.ringing_ms});
    state.counters["ringing_over"] =
        static_cast<double>(std::max({built.ringing_over, steady.ringing_over, switched.ringing_over}));
}
BENCHMARK(BM_ClusterCall)->Arg(64)->Arg(256)->Arg(1024)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
