// The host's audio thread playing the instrument while its other thread loads kept sounds that
// switch between the plucked strings and the piano: the sounds switched away from give back
// their memory and threads once they have rung out, and the audio thread frees none of it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "instrument_fixture.hpp"
#include "stream_fakes.hpp"
#include "support/alloc_counter.hpp"
#include "support/held_now.hpp"
#include "support/eventually.hpp"

namespace {

namespace v = korvane_vst::vst3;
using korvane_vst::testing::EventList;
using korvane_vst::testing::Instrument;
using korvane_vst::testing::MemoryStream;

constexpr v::int32 BLOCK = 256;
// Host calls in half a second, and in the time a switched-away sound may ring (6 s) and more.
constexpr std::uint64_t HALF_SECOND = 48000 / 2 / BLOCK;
constexpr std::uint64_t RING_OUT = 7 * 48000 / BLOCK;


TEST(InstrumentSwitches, KeptSoundsSwitchedWhileTheHostPlaysLeaveNothingBehind) {
    Instrument in(std::nullopt);
    in.piano_quality = korvane::Quality::Draft;  // the cheapest piano build, with its look-ahead threads
    ASSERT_EQ(in.setup(48000.0, BLOCK), v::kResultOk);

    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> calls{0};
    korvane_test::Tally audio;
    std::thread host_audio([&] {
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
        for (std::uint64_t call = 0; !stop.load(); ++call) {
            // A note every quarter second, held for a fifth of one.
            data.inputEvents = call % 47 == 0 ? &on : call % 47 == 37 ? &off : &none;
            EXPECT_EQ(in->process(&data), v::kResultOk);
            calls.fetch_add(1);
        }
        audio = counting.tally();
    });
    // Paced on the host's calls, not on the clock, so a loaded machine changes only how long the
    // test takes.
    const auto play = [&](std::uint64_t count) {
        const std::uint64_t until = calls.load() + count;
        while (calls.load() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };

    const char* sounds[] = {R"({"layers":[{"slot":"A","params":{"engine":1}}]})", R"({"layers":[{"slot":"A"}]})"};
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
    for (int s = 0; s < SWITCHES; ++s) {
        play(HALF_SECOND);
        MemoryStream state(sounds[s % 2]);
        ASSERT_EQ(in->set_component_state(&state), v::kResultOk) << "switch " << s;
        if (s == 9) {
            play(RING_OUT);
            threads_after_first = korvane_test::status_field("Threads");
            heap_after_first = korvane_test::heap_in_use();
        }
    }
    play(RING_OUT);
    // Both settle on the strings sound; the last piano's threads end once it is destroyed.
    EXPECT_TRUE(korvane_test::eventually([&] { return korvane_test::status_field("Threads") <= threads_after_first; },
                                         std::chrono::seconds(30)))
        << korvane_test::status_field("Threads") << " threads after " << SWITCHES << " switches, " << threads_after_first << " after 10";
    const std::size_t heap = korvane_test::heap_in_use();
    stop.store(true);
    host_audio.join();

    EXPECT_EQ(audio, korvane_test::Tally{});
    EXPECT_LT(heap, heap_after_first + (16u << 20))
        << "bytes held after 10 switches " << heap_after_first << ", after " << SWITCHES << " " << heap;
}

}  // namespace
