// The instrument over long sound browsing, as a host plays it: `process` paced at 256 frames,
// 48000 Hz, a note every quarter second, and from another host thread the kept sound switched
// between the plucked strings and the piano every 1 to 3 s (a random wait). Every half minute,
// and at the end, it prints:
// - the process's resident memory against what is live: the heap in use (mallinfo2) and the
//   instrument's large blocks, which sit in mappings of their own outside the heap;
// - the heap's free bytes the allocator keeps, and the threads;
// - minor page faults on the audio thread and the longest `process` call, in wall time (what the
//   host waits, a loaded machine's delays included) and in the audio thread's processor time,
//   since the last line and overall;
// - the longest a third host thread waited in the allocator (a 256 KiB block taken and given
//   back every 2 ms), for what the instrument's memory work costs the host's own threads.
// Then it destroys the instrument and prints what the process holds afterwards, and again once
// the piano's sounds have waited out their minute. With --pianos 1
// it switches among eight piano sounds instead, and prints how long `setState` held the host's
// thread: median, 99th percentile and longest, over the switches after each sound's first (those
// build a sound the process has not made yet) and over all.
// Built with the benchmarks, run by hand (ten minutes by default):
//
//   instrument_soak [--minutes N] [--seed N] [--pianos 0|1]
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#if __has_include("korvane_base/mapped_blocks.hpp")
#include "korvane_base/mapped_blocks.hpp"
#define KORVANE_SOAK_MAPPED 1
#endif
#include "korvane_base/decimal.hpp"
#include "korvane_vst/plugin.hpp"
#include "instrument_host.hpp"

namespace {

namespace v = korvane_vst::vst3;
using Clock = std::chrono::steady_clock;
using korvane_bench::keep_max;

constexpr double RATE = 48000.0;
constexpr v::int32 BLOCK = 256;

int usage() {
    std::fprintf(stderr, "usage: instrument_soak [--minutes N] [--seed N] [--pianos 0|1]\n");
    return 2;
}

long status_kb(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return 0;
}

double megabytes(std::size_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

std::size_t mapped_now() {
#ifdef KORVANE_SOAK_MAPPED
    return korvane_base::mapped_bytes();
#else
    return 0;
#endif
}

// A note on or off at the start of the block, or nothing.
struct Events final : korvane_bench::Uncounted<v::IEventList> {
    v::Event event{};
    bool any = false;
    v::int32 getEventCount() noexcept override { return any ? 1 : 0; }
    v::tresult getEvent(v::int32, v::Event* e) noexcept override {
        *e = event;
        return v::kResultOk;
    }
    v::tresult addEvent(v::Event*) noexcept override { return v::kResultFalse; }
};

}  // namespace

int main(int argc, char** argv) {
    double minutes = 10.0;
    double seed = 1.0;
    bool pianos = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) return usage();
        const auto n = korvane_base::read_decimal(argv[++i], {.finite_only = true});
        if (!n || *n < 0) return usage();
        if (arg == "--minutes") {
            minutes = *n;
        } else if (arg == "--seed") {
            seed = *n;
        } else if (arg == "--pianos") {
            pianos = *n != 0;
        } else {
            return usage();
        }
    }

    const auto home = std::filesystem::temp_directory_path() / ("korvane-instrument-soak-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    ::setenv("KORVANE_HOME", home.c_str(), 1);

    korvane_vst::Plugin* plugin = korvane_vst::Plugin::create();
    if (plugin == nullptr) return 1;
    if (!korvane_bench::start_processing(*plugin, RATE, BLOCK)) {
        std::fprintf(stderr, "instrument_soak: the instrument did not start\n");
        return 1;
    }

    const auto began = Clock::now();
    const auto end = began + std::chrono::duration<double>(minutes * 60.0);
    std::atomic<bool> audio_stop{false}, host_stop{false};
    korvane_bench::CallTimes seen;
    std::thread audio([&] {
        korvane_bench::StereoBlock block(BLOCK);
        Events events;
        block.data.inputEvents = &events;
        const long faults_before = korvane_bench::thread_minor_faults();
        const auto period = std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 * BLOCK / RATE));
        auto due = Clock::now();
        for (std::uint64_t call = 0; !audio_stop.load(std::memory_order_relaxed); ++call) {
            // A note every quarter second (47 calls), held for a fifth of one, over two octaves.
            const auto key = static_cast<v::int16>(48 + (call / 47) % 24);
            events.any = call % 47 == 0 || call % 47 == 37;
            events.event = v::Event{};
            if (call % 47 == 0) {
                events.event.type = v::kNoteOnEvent;
                events.event.noteOn = {0, key, 0.0f, 0.7f, 0, -1};
            } else {
                events.event.type = v::kNoteOffEvent;
                events.event.noteOff = {0, key, 0.0f, -1, 0.0f};
            }
            korvane_bench::timed_process(*plugin, block.data, seen, faults_before);
            due += period;
            std::this_thread::sleep_until(due);
        }
    });

    std::atomic<std::int64_t> host_wait_ns{0}, host_wait_all_ns{0};
    std::thread host_thread([&] {
        while (!host_stop.load(std::memory_order_relaxed)) {
            const auto start = Clock::now();
            void* block = std::malloc(256 * 1024);
            if (block != nullptr) static_cast<volatile char*>(block)[0] = 1;
            std::free(block);
            const auto spent = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
            keep_max(host_wait_ns, spent);
            keep_max(host_wait_all_ns, spent);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    const std::vector<std::string> sounds =
        pianos ? std::vector<std::string>{R"({"layers":[{"slot":"A","params":{"engine":1}}]})",
                                          R"({"layers":[{"slot":"A","params":{"engine":1,"pe_hardness":0.4}}]})",
                                          R"({"layers":[{"slot":"A","params":{"engine":1,"pe_hardness":0.6}}]})",
                                          R"({"layers":[{"slot":"A","params":{"engine":1,"pe_hardness":0.45}}]})",
                                          R"({"layers":[{"slot":"A","params":{"engine":1,"pe_hardness":0.55}}]})",
                                          R"({"layers":[{"slot":"A","params":{"engine":1,"pe_hardness":0.35}}]})",
                                          R"({"layers":[{"slot":"A","params":{"engine":1,"pe_hardness":0.65}}]})",
                                          R"({"layers":[{"slot":"A","params":{"engine":1,"pe_hardness":0.7}}]})"}
               : std::vector<std::string>{R"({"layers":[{"slot":"A","params":{"engine":1}}]})", R"({"layers":[{"slot":"A"}]})"};
    std::vector<double> held_ms, held_again_ms;  // every switch; those to a sound switched to before
    std::mt19937_64 random(static_cast<std::uint64_t>(seed));
    std::uniform_real_distribution<double> wait(1.0, 3.0);
    std::uint64_t switches = 0;
    double longest_switch_ms = 0.0;
    auto next_switch = Clock::now() + std::chrono::duration<double>(wait(random));
    auto next_report = began + std::chrono::seconds(30);
    long faults_last = 0;

    std::printf("%8s %8s %8s %8s %8s %8s %7s %8s %8s %10s %7s %10s %9s\n", "seconds", "switches", "rss_mb", "heap_mb",
                "mapped", "live_mb", "free_mb", "threads", "faults", "longest_ms", "cpu_ms", "switch_ms", "host_ms");
    const auto report = [&] {
        const struct mallinfo2 info = mallinfo2();
        const std::size_t heap = info.uordblks + info.hblkhd;
        const std::size_t mapped = mapped_now();
        const long faults = seen.faults.load();
        std::printf("%8.0f %8llu %8.1f %8.1f %8.1f %8.1f %7.1f %8ld %8ld %10.2f %7.2f %10.0f %9.2f\n",
                    std::chrono::duration<double>(Clock::now() - began).count(), static_cast<unsigned long long>(switches),
                    static_cast<double>(status_kb("VmRSS")) / 1024, megabytes(heap), megabytes(mapped),
                    megabytes(heap + mapped), megabytes(info.fordblks), status_kb("Threads"), faults - faults_last,
                    static_cast<double>(seen.longest_ns.exchange(0)) / 1e6,
                    static_cast<double>(seen.longest_cpu_ns.exchange(0)) / 1e6, longest_switch_ms,
                    static_cast<double>(host_wait_ns.exchange(0)) / 1e6);
        std::fflush(stdout);
        faults_last = faults;
        longest_switch_ms = 0.0;
    };

    while (Clock::now() < end) {
        const auto now = Clock::now();
        if (now >= next_switch) {
            korvane_bench::TextStream state(sounds[switches % sounds.size()]);
            if (plugin->set_component_state(&state) != v::kResultOk) std::fprintf(stderr, "instrument_soak: switch %llu refused\n", static_cast<unsigned long long>(switches));
            const double held = std::chrono::duration<double, std::milli>(Clock::now() - now).count();
            longest_switch_ms = std::max(longest_switch_ms, held);
            held_ms.push_back(held);
            if (switches >= sounds.size()) held_again_ms.push_back(held);
            ++switches;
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
    std::printf("overall: %llu switches, %ld minor faults on the audio thread over %llu calls, longest call %.2f ms "
                "(%.2f ms of processor time), longest host allocation %.2f ms\n",
                static_cast<unsigned long long>(switches), seen.faults.load(),
                static_cast<unsigned long long>(seen.calls.load()), static_cast<double>(seen.longest_all_ns.load()) / 1e6,
                static_cast<double>(seen.longest_cpu_all_ns.load()) / 1e6, static_cast<double>(host_wait_all_ns.load()) / 1e6);

    const auto print_held = [](const char* which, std::vector<double> ms) {
        if (ms.empty()) return;
        std::sort(ms.begin(), ms.end());
        const auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size())))]; };
        std::printf("setState, %s: %zu switches, median %.0f ms, 99th percentile %.0f ms, longest %.0f ms, %zu over 600 ms\n",
                    which, ms.size(), at(0.5), at(0.99), ms.back(),
                    static_cast<std::size_t>(std::ranges::count_if(ms, [](double x) { return x > 600.0; })));
    };
    print_held("every switch", held_ms);
    print_held("to a sound switched to before", held_again_ms);

    korvane_bench::release_instrument(*plugin);
    // What is destroyed goes back within the housekeeping's rounds.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::printf("destroyed:\n");
    report();
    // The piano's sounds wait a minute for reuse after their last engine, then go.
    std::this_thread::sleep_for(std::chrono::seconds(63));
    std::printf("after the sounds' minute:\n");
    report();
    // The resident size counts the program's code and files mapped in; what the heap keeps shows
    // in the anonymous part, against what is live.
    const struct mallinfo2 info = mallinfo2();
    const double anonymous = static_cast<double>(status_kb("RssAnon")) / 1024;
    const double live = megabytes(info.uordblks + info.hblkhd + mapped_now());
    std::printf("anonymous resident %.1f MB, %.1f MB above the %.1f MB live; file-backed %.1f MB\n", anonymous,
                anonymous - live, live, static_cast<double>(status_kb("RssFile")) / 1024);
    host_stop.store(true);
    host_thread.join();
    std::filesystem::remove_all(home);
    return 0;
}
