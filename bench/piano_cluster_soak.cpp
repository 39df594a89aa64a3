// The instrument as a pianist's project plays it while sounds are browsed: `process` paced at 256
// frames, 48000 Hz, on one host audio thread; from another host thread the kept sound switched
// every 1 to 3 s (a random wait) among eight piano sounds (the presets' knobs on the piano engine)
// and three strings sounds; every 10 s all 88 keys struck at once under the sustain pedal (let go
// after 2 s, the pedal lifted 1 s later), between them a note every quarter second. It prints, every
// half minute and at the end:
// - calls that took longer than their block (5.33 ms) in the audio thread's processor time, and in
//   wall time (what the host waits, a loaded machine's delays included);
// - the longest call in both;
// - minor page faults on the audio thread;
// - the `setState` calls' median, 99th percentile and longest.
// Built with the benchmarks, run by hand (ten minutes by default):
//
//   piano_cluster_soak [--seconds N] [--seed N]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvane_base/decimal.hpp"
#include "korvane_vst/params.hpp"
#include "korvane_vst/plugin.hpp"
#include "instrument_host.hpp"

namespace {

namespace v = korvane_vst::vst3;
using Clock = std::chrono::steady_clock;
using korvane_bench::Uncounted;

constexpr double RATE = 48000.0;
constexpr v::int32 BLOCK = 256;
constexpr std::int64_t BLOCK_NS = static_cast<std::int64_t>(1e9 * BLOCK / RATE);

int usage() {
    std::fprintf(stderr, "usage: piano_cluster_soak [--seconds N] [--seed N]\n");
    return 2;
}

// The notes of one call, at its first frame.
struct Events final : Uncounted<v::IEventList> {
    std::vector<v::Event> events;
    Events() { events.reserve(128); }
    v::int32 getEventCount() noexcept override { return static_cast<v::int32>(events.size()); }
    v::tresult getEvent(v::int32 i, v::Event* e) noexcept override {
        if (i < 0 || static_cast<std::size_t>(i) >= events.size()) return v::kResultFalse;
        *e = events[static_cast<std::size_t>(i)];
        return v::kResultOk;
    }
    v::tresult addEvent(v::Event*) noexcept override { return v::kResultFalse; }
    void note(bool on, v::int16 key, float velocity) {
        v::Event e{};
        e.type = on ? v::kNoteOnEvent : v::kNoteOffEvent;
        if (on) e.noteOn = {0, key, 0.0f, velocity, 0, -1};
        else e.noteOff = {0, key, 0.0f, -1, 0.0f};
        events.push_back(e);
    }
};

// The sustain pedal at one value at the call's first frame, or nothing.
struct Pedal final : Uncounted<v::IParamValueQueue> {
    double value = 0.0;
    v::ParamID getParameterId() noexcept override { return korvane_vst::SUSTAIN_PEDAL; }
    v::int32 getPointCount() noexcept override { return 1; }
    v::tresult getPoint(v::int32, v::int32* offset, v::ParamValue* x) noexcept override {
        *offset = 0;
        *x = value;
        return v::kResultOk;
    }
    v::tresult addPoint(v::int32, v::ParamValue, v::int32*) noexcept override { return v::kResultFalse; }
};
struct Changes final : Uncounted<v::IParameterChanges> {
    Pedal pedal;
    bool any = false;
    v::int32 getParameterCount() noexcept override { return any ? 1 : 0; }
    v::IParamValueQueue* getParameterData(v::int32) noexcept override { return any ? &pedal : nullptr; }
    v::IParamValueQueue* addParameterData(const v::ParamID*, v::int32*) noexcept override { return nullptr; }
};

// The sound texts: the first eight single-layer presets' knobs on the piano engine, then the next
// three single-layer presets as they are (strings).
std::vector<std::string> sounds() {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(KORVANE_PRESETS))
        if (e.path().extension() == ".json") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<std::string> out;
    for (std::size_t i = 0; i < files.size() && out.size() < 11; ++i) {
        std::ifstream in(files[i]);
        const nlohmann::json preset = nlohmann::json::parse(in);
        if (!preset.contains("params")) continue;  // a layered preset
        nlohmann::json params = preset.at("params");
        const bool piano = out.size() < 8;
        params["engine"] = piano ? 1 : 0;
        out.push_back(nlohmann::json{{"layers", nlohmann::json::array({{{"slot", "A"}, {"params", params}}})}}.dump());
    }
    return out;
}

// What the audio thread has seen, published for the reporting thread: its calls' times, the calls
// over their block, the clusters struck.
struct AudioSeen : korvane_bench::CallTimes {
    std::atomic<std::uint64_t> over_cpu{0}, over_wall{0};
    std::atomic<std::uint64_t> clusters{0};
};

double quantile(std::vector<double> x, double q) {
    if (x.empty()) return 0.0;
    std::sort(x.begin(), x.end());
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(x.size())));
    return x[std::min(x.size(), std::max<std::size_t>(rank, 1)) - 1];
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 600.0;
    double seed = 1.0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) return usage();
        const auto n = korvane_base::read_decimal(argv[++i], {.finite_only = true});
        if (!n || *n < 0) return usage();
        if (arg == "--seconds") seconds = *n;
        else if (arg == "--seed") seed = *n;
        else return usage();
    }

    const auto home = std::filesystem::temp_directory_path() / ("korvane-cluster-soak-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    ::setenv("KORVANE_HOME", home.c_str(), 1);
    const std::vector<std::string> texts = sounds();

    korvane_vst::Plugin* plugin = korvane_vst::Plugin::create();
    if (plugin == nullptr) return 1;
    {
        korvane_bench::TextStream first(texts[0]);
        (void)plugin->set_component_state(&first);
    }
    if (!korvane_bench::start_processing(*plugin, RATE, BLOCK)) {
        std::fprintf(stderr, "piano_cluster_soak: the instrument did not start\n");
        return 1;
    }

    const auto began = Clock::now();
    const auto end = began + std::chrono::duration<double>(seconds);
    std::atomic<bool> audio_stop{false};
    AudioSeen seen;
    std::thread audio([&] {
        korvane_bench::StereoBlock block(BLOCK);
        Events events;
        Changes changes;
        block.data.inputEvents = &events;
        block.data.inputParameterChanges = &changes;
        const long faults_before = korvane_bench::thread_minor_faults();
        const auto period = std::chrono::nanoseconds(BLOCK_NS);
        // Calls per 10 s cycle, and where in it the cluster's steps fall.
        const auto call_of = [](double s) { return static_cast<std::uint64_t>(s * RATE / BLOCK); };
        const std::uint64_t cycle = call_of(10.0);
        auto due = Clock::now();
        for (std::uint64_t call = 0; !audio_stop.load(std::memory_order_relaxed); ++call) {
            events.events.clear();
            changes.any = false;
            const std::uint64_t c = call % cycle;
            if (c == call_of(5.0) - 2) {
                changes.any = true;
                changes.pedal.value = 1.0;
            } else if (c == call_of(5.0)) {
                for (v::int16 key = 21; key <= 108; ++key) events.note(true, key, 0.9f);
                seen.clusters.fetch_add(1, std::memory_order_relaxed);
            } else if (c == call_of(7.0)) {
                for (v::int16 key = 21; key <= 108; ++key) events.note(false, key, 0.0f);
            } else if (c == call_of(8.0)) {
                changes.any = true;
                changes.pedal.value = 0.0;
            } else if (c < call_of(4.5) || c > call_of(8.5)) {
                // A note every quarter second (47 calls), held for a fifth of one, over two octaves.
                const auto key = static_cast<v::int16>(48 + (call / 47) % 24);
                if (call % 47 == 0) events.note(true, key, 0.7f);
                else if (call % 47 == 37) events.note(false, key, 0.0f);
            }
            const auto took = korvane_bench::timed_process(*plugin, block.data, seen, faults_before);
            if (took.cpu_ns > BLOCK_NS) seen.over_cpu.fetch_add(1, std::memory_order_relaxed);
            if (took.wall_ns > BLOCK_NS) seen.over_wall.fetch_add(1, std::memory_order_relaxed);
            due += period;
            std::this_thread::sleep_until(due);
        }
    });

    std::mt19937_64 random(static_cast<std::uint64_t>(seed));
    std::uniform_real_distribution<double> wait(1.0, 3.0);
    std::vector<double> switch_ms;
    std::uint64_t refused = 0;
    auto next_switch = Clock::now() + std::chrono::duration<double>(wait(random));
    auto next_report = began + std::chrono::seconds(30);
    std::uint64_t over_cpu_last = 0, over_wall_last = 0;
    long faults_last = 0;

    std::printf("%8s %8s %8s %9s %9s %10s %8s %8s %9s %9s %9s\n", "seconds", "switches", "clusters", "over_cpu", "over_wall",
                "longest_ms", "cpu_ms", "faults", "set_p50", "set_p99", "set_max");
    const auto report = [&] {
        const long faults = seen.faults.load();
        const std::uint64_t oc = seen.over_cpu.load(), ow = seen.over_wall.load();
        std::printf("%8.0f %8zu %8llu %9llu %9llu %10.2f %8.2f %8ld %9.1f %9.1f %9.1f\n",
                    std::chrono::duration<double>(Clock::now() - began).count(), switch_ms.size(),
                    static_cast<unsigned long long>(seen.clusters.load()), static_cast<unsigned long long>(oc - over_cpu_last),
                    static_cast<unsigned long long>(ow - over_wall_last), static_cast<double>(seen.longest_ns.exchange(0)) / 1e6,
                    static_cast<double>(seen.longest_cpu_ns.exchange(0)) / 1e6, faults - faults_last, quantile(switch_ms, 0.5),
                    quantile(switch_ms, 0.99), switch_ms.empty() ? 0.0 : *std::max_element(switch_ms.begin(), switch_ms.end()));
        std::fflush(stdout);
        faults_last = faults;
        over_cpu_last = oc;
        over_wall_last = ow;
    };

    std::uniform_int_distribution<std::size_t> pick(0, texts.size() - 1);
    std::size_t current = 0;
    while (Clock::now() < end) {
        const auto now = Clock::now();
        if (now >= next_switch) {
            std::size_t next = pick(random);
            if (next == current) next = (next + 1) % texts.size();
            current = next;
            korvane_bench::TextStream state(texts[current]);
            if (plugin->set_component_state(&state) != v::kResultOk) ++refused;
            switch_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - now).count());
            next_switch = Clock::now() + std::chrono::duration<double>(wait(random));
        }
        if (now >= next_report) {
            report();
            next_report += std::chrono::seconds(30);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    report();
    audio_stop.store(true);
    audio.join();
    std::printf("overall: %llu calls, %llu over their block in processor time, %llu in wall time; longest call %.2f ms "
                "(%.2f ms of processor time); %ld minor faults on the audio thread; %llu clusters; %zu switches (%llu refused), "
                "setState median %.1f ms, 99th percentile %.1f ms, longest %.1f ms\n",
                static_cast<unsigned long long>(seen.calls.load()), static_cast<unsigned long long>(seen.over_cpu.load()),
                static_cast<unsigned long long>(seen.over_wall.load()), static_cast<double>(seen.longest_all_ns.load()) / 1e6,
                static_cast<double>(seen.longest_cpu_all_ns.load()) / 1e6, seen.faults.load(),
                static_cast<unsigned long long>(seen.clusters.load()), switch_ms.size(), static_cast<unsigned long long>(refused),
                quantile(switch_ms, 0.5), quantile(switch_ms, 0.99),
                switch_ms.empty() ? 0.0 : *std::max_element(switch_ms.begin(), switch_ms.end()));

    korvane_bench::release_instrument(*plugin);
    std::filesystem::remove_all(home);
    return 0;
}
