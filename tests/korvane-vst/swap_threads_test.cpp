// The host's audio thread against its user-interface thread: while one calls `process` without
// pause, the other rebuilds the application at alternating rates and loads states. The audio
// thread must find a whole sound every time and never allocate, free or wait; the thread
// sanitizer build checks the hand-over for races.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "instrument_fixture.hpp"
#include "stream_fakes.hpp"
#include "support/alloc_counter.hpp"

namespace {

namespace v = korvane_vst::vst3;
using korvane_vst::testing::EventList;
using korvane_vst::testing::Instrument;
using korvane_vst::testing::MemoryStream;

TEST(InstrumentThreads, SwapsWhileTheHostRenders) {
    Instrument in(Instrument::sine());
    ASSERT_EQ(in.setup(48000.0), v::kResultOk);

    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> calls{0};
    korvane_test::Tally audio;
    std::thread host_audio([&] {
        std::vector<float> l(256), r(256);
        float* buffers[] = {l.data(), r.data()};
        v::AudioBusBuffers bus{};
        bus.numChannels = 2;
        bus.channelBuffers32 = buffers;
        EventList notes;
        notes.note(true, 10, 60);
        notes.note(false, 200, 60);
        v::ProcessData data{};
        data.symbolicSampleSize = v::kSample32;
        data.numSamples = 256;
        data.numOutputs = 1;
        data.outputs = &bus;
        EventList none;
        korvane_test::CountAllocations counting;
        while (!stop.load()) {
            // A note now and then: the test engine records what it is given, in room kept for
            // a few thousand events.
            data.inputEvents = calls.load() % 64 == 0 ? &notes : &none;
            in->process(&data);
            calls.fetch_add(1);
        }
        audio = counting.tally();
    });

    for (int round = 0; round < 12; ++round) {
        EXPECT_EQ(in.setup(round % 2 == 0 ? 44100.0 : 48000.0), v::kResultOk);
        MemoryStream state(round % 3 == 0 ? R"({"layers":[{"slot":"B"}]})" : R"({"layers":[{"slot":"A"}],"volume":-3})");
        EXPECT_EQ(in->set_component_state(&state), v::kResultOk);
    }
    EXPECT_EQ(in->terminate(), v::kResultOk);
    EXPECT_EQ(in->setActive(true), v::kResultOk);
    const std::uint64_t seen = calls.load();
    while (calls.load() < seen + 10) std::this_thread::yield();
    stop.store(true);
    host_audio.join();

    EXPECT_EQ(in.log.count(), 14u);
    EXPECT_EQ(audio, korvane_test::Tally{});
}

}  // namespace
