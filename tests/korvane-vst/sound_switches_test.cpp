// The host's audio thread playing the instrument while its other thread loads kept sounds that
// switch between the plucked strings and the piano: the sounds switched away from give back
// their memory and threads once they have rung out, the audio thread frees none of it and meets
// no page for the first time; and instances made, switched and destroyed one after another
// leave the process holding what it held before them.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "instrument_fixture.hpp"
#include "korvane/sound/engine_build.hpp"
#include "korvane_base/heap_trim.hpp"
#include "korvane_core/stream/layers/housekeeper.hpp"
#include "stream_fakes.hpp"
#include "support/alloc_counter.hpp"
#include "support/default_sound.hpp"
#include "support/held_now.hpp"
#include "support/eventually.hpp"
#include "support/program_pages.hpp"

namespace {

namespace v = korvane_vst::vst3;
using korvane_core::stream::layers::housekeeper;
using korvane_vst::testing::EventList;
using korvane_vst::testing::Instrument;
using korvane_vst::testing::MemoryStream;

constexpr v::int32 BLOCK = 256;
// Host calls in half a second, and in the time a switched-away sound may ring (6 s) and more.
constexpr std::uint64_t HALF_SECOND = 48000 / 2 / BLOCK;
constexpr std::uint64_t RING_OUT = 7 * 48000 / BLOCK;

const char* const SOUNDS[] = {R"({"layers":[{"slot":"A","params":{"engine":1}}]})", R"({"layers":[{"slot":"A"}]})"};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer's allocator keeps freed blocks in quarantine and its shadow memory is mapped as it
// is first used: neither resident memory nor fresh pages say anything of the program's there.
constexpr bool MEASURES_PAGES = false;
#else
constexpr bool MEASURES_PAGES = true;
#endif

long resident_kb() { return korvane_test::status_field("VmRSS"); }
long live_kb() { return static_cast<long>(korvane_test::live_bytes() >> 10); }

// The host's audio thread: `process` over and over as fast as it goes, a note every quarter
// second held for a fifth of one, counting its calls, what it allocated, freed and locked, and
// the pages it met for the first time.
class HostAudio {
public:
    explicit HostAudio(Instrument& in) : thread_([this, &in] { run(in); }) {}
    ~HostAudio() { (void)stop(); }
    HostAudio(const HostAudio&) = delete;
    HostAudio& operator=(const HostAudio&) = delete;

    // Returns once `count` more calls are made: paced on the host's calls, not on the clock, so
    // a loaded machine changes only how long a test takes.
    void play(std::uint64_t count) const {
        const std::uint64_t until = calls_.load() + count;
        while (calls_.load() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::uint64_t faults() const { return faults_.load(); }
    korvane_test::Tally stop() {
        if (thread_.joinable()) {
            stop_.store(true);
            thread_.join();
        }
        return tally_;
    }

private:
    void run(Instrument& in) {
        std::vector<float> l(BLOCK), r(BLOCK);
        float* buffers[] = {l.data(), r.data()};
        v::AudioBusBuffers bus{};
        bus.numChannels = 2;
        bus.channelBuffers32 = buffers;
        v::ProcessData data{};
        data.symbolicSampleSize = v::kSample32;
        data.numSamples = BLOCK;
        data.numOutputs = 1;
        data.outputs = &bus;
        EventList on, off, none;
        on.note(true, 10, 60, 0.8f);
        off.note(false, 10, 60);
        korvane_test::CountAllocations counting;
        const std::uint64_t faults_before = korvane_test::thread_minor_faults();
        for (std::uint64_t call = 0; !stop_.load(); ++call) {
            data.inputEvents = call % 47 == 0 ? &on : call % 47 == 37 ? &off : &none;
            EXPECT_EQ(in->process(&data), v::kResultOk);
            faults_.store(korvane_test::thread_minor_faults() - faults_before);
            calls_.fetch_add(1);
        }
        tally_ = counting.tally();
    }

    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> calls_{0};
    std::atomic<std::uint64_t> faults_{0};
    korvane_test::Tally tally_;
    std::thread thread_;
};

void load(Instrument& in, int sound) {
    MemoryStream state(SOUNDS[sound % 2]);
    ASSERT_EQ(in->set_component_state(&state), v::kResultOk);
}

TEST(InstrumentSwitches, KeptSoundsSwitchedWhileTheHostPlaysLeaveNothingBehind) {
    Instrument in(std::nullopt);
    in.piano_quality = korvane::Quality::Draft;  // the cheapest piano build, with its look-ahead threads
    ASSERT_EQ(in.setup(48000.0, BLOCK), v::kResultOk);
    korvane_test::map_program_in();
    HostAudio audio(in);

    long threads_after_first = 0;
    std::size_t heap_after_first = 0;
    // Sixty switches: every kept piano would show in the heap and the threads, and the layer
    // mix's own test switches two hundred times. A sanitizer looks for memory errors and races,
    // which the first switches show as well as the last, and makes every switch many times dearer.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr int SWITCHES = 20;
#else
    constexpr int SWITCHES = 60;
#endif
    std::uint64_t quiet_faults = 0, switching_from = 0;
    constexpr std::uint64_t QUIET = 8 * HALF_SECOND;
    for (int s = 0; s < SWITCHES; ++s) {
        audio.play(HALF_SECOND);
        ASSERT_NO_FATAL_FAILURE(load(in, s)) << "switch " << s;
        if (s == 1) {
            // Both sounds played once: as many calls as eight switches take, with no switch.
            audio.play(HALF_SECOND);
            const std::uint64_t from = audio.faults();
            audio.play(QUIET);
            quiet_faults = audio.faults() - from;
            switching_from = audio.faults();
        }
        if (s == 9) {
            audio.play(RING_OUT);
            threads_after_first = korvane_test::status_field("Threads");
            heap_after_first = korvane_test::heap_in_use();
        }
    }
    audio.play(HALF_SECOND);
    const std::uint64_t switching_faults = audio.faults() - switching_from;
    audio.play(RING_OUT);
    // Both settle on the strings sound; the last piano's threads end once it is destroyed.
    EXPECT_TRUE(korvane_test::eventually([&] { return korvane_test::status_field("Threads") <= threads_after_first; },
                                         std::chrono::seconds(30)))
        << korvane_test::status_field("Threads") << " threads after " << SWITCHES << " switches, " << threads_after_first << " after 10";
    const std::size_t heap = korvane_test::heap_in_use();

    EXPECT_EQ(audio.stop(), korvane_test::Tally{});
    EXPECT_LT(heap, heap_after_first + (16u << 20))
        << "bytes held after 10 switches " << heap_after_first << ", after " << SWITCHES << " " << heap;
    if (MEASURES_PAGES) {
        // Per call, no more fresh pages with switches than without but for the few the kernel
        // moves (the switches' calls exclude those of the ring-outs).
        const std::uint64_t switching_calls = static_cast<std::uint64_t>(SWITCHES - 2) * HALF_SECOND + RING_OUT;
        EXPECT_LE(switching_faults * QUIET, quiet_faults * switching_calls + korvane_test::PAGES_THE_KERNEL_MOVES * QUIET)
            << switching_faults << " fresh pages over " << SWITCHES - 2 << " switches, " << quiet_faults << " over "
            << QUIET << " calls without";
    }
}

TEST(InstrumentInstances, MadeSwitchedAndDestroyedInALoopTheyLeaveTheProcessAsItWas) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr int INSTANCES = 2;
#else
    constexpr int INSTANCES = 4;
#endif
    // What the process keeps for good once it has made both sounds (the piano's measured tables,
    // shared transform plans) and its code, mapped in: the start, with nothing alive.
    {
        korvane::EngineSpec spec{.quality = korvane::Quality::Draft};
        korvane_core::params::Params sound;
        sound.values = korvane_test::default_sound();
        (void)spec.build(sound, 48000.0);
        sound.values[*korvane_core::params::Params::index("engine")] = 1;
        (void)spec.build(sound, 48000.0);
    }
    korvane_test::map_program_in();
    korvane_base::trim_heap();
    const long start_kb = resident_kb();
    const long beside_kb = start_kb - live_kb();

    for (int i = 0; i < INSTANCES; ++i) {
        SCOPED_TRACE(testing::Message() << "instance " << i);
        {
            Instrument in(std::nullopt);
            in.piano_quality = korvane::Quality::Draft;
            ASSERT_EQ(in.setup(48000.0, BLOCK), v::kResultOk);
            HostAudio audio(in);
            // Strings (the instance's first sound), the piano, the strings, the piano.
            for (int s = 0; s < 3; ++s) {
                audio.play(HALF_SECOND);
                ASSERT_NO_FATAL_FAILURE(load(in, s));
            }
            audio.play(RING_OUT);
            const std::uint64_t trims = housekeeper().trims();
            housekeeper().trim_soon();
            EXPECT_TRUE(korvane_test::eventually([&] { return housekeeper().trims() > trims; }));
            if (MEASURES_PAGES) {
                // Beside what it keeps alive, the process holds little more than it did with
                // nothing alive, however many instances came before.
                EXPECT_LT(resident_kb() - live_kb(), beside_kb + (24 << 10))
                    << "resident " << resident_kb() << " kB, live " << live_kb() << " kB";
            }
            EXPECT_EQ(audio.stop(), korvane_test::Tally{});
            in->terminate();
        }
        // What the instance held leaves with it.
        const std::uint64_t trims = housekeeper().trims();
        housekeeper().trim_soon();
        EXPECT_TRUE(korvane_test::eventually([&] { return housekeeper().trims() > trims; }));
        if (MEASURES_PAGES) {
            EXPECT_LT(resident_kb(), start_kb + (16 << 10)) << "resident " << resident_kb() << " kB, " << start_kb
                                                             << " kB at the start";
        }
    }
}

}  // namespace
