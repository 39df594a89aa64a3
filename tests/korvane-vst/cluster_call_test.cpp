// All 88 keys struck at once under the sustain pedal in the first calls of a piano sound, just
// built or just switched to, at the buffer sizes hosts use: the host's audio thread meets no page
// for the first time in those calls, and a bounce of the cluster sounds as it always did, bit
// for bit, at the instrument's own quality.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "instrument_fixture.hpp"
#include "korvane_vst/params.hpp"
#include "stream_fakes.hpp"
#include "support/alloc_counter.hpp"
#include "support/held_now.hpp"
#include "support/sample_fingerprint.hpp"
#include "support/sanitized.hpp"

namespace {

namespace v = korvane_vst::vst3;
using korvane_vst::testing::EventList;
using korvane_vst::testing::Instrument;
using korvane_vst::testing::MemoryStream;
using korvane_vst::testing::OutputBlock;
using korvane_vst::testing::ParamChanges;

constexpr double RATE = 48000.0;
// The notes are heard this long after the call that brings them: 480 frames of render-ahead and
// 240 of limiter look-ahead; live, a cluster's strikes whose preparations are not ready start up
// to a block later still.
constexpr std::size_t LATENCY = 720;

// What the host's thread met in the calls up to the one where the cluster is heard.
struct Met {
    std::uint64_t faults = 0;
    float peak = 0.0f;
};

// The pedal down and every key struck at once in the first call, then calls until the strikes
// are heard (or `frames` in all), each call's output added to `heard` where given; `mode` is
// the host's processing mode.
Met cluster(Instrument& in, v::int32 block, std::size_t frames = 0, korvane_test::SampleFingerprint* heard = nullptr,
            v::int32 mode = v::kRealtime) {
    const auto n = static_cast<std::size_t>(block);
    const std::size_t calls = std::max((LATENCY + n) / n + 2, (frames + n - 1) / n);
    EventList keys;
    for (v::int16 key = 21; key <= 108; ++key) keys.note(true, 1, key, 0.9f);
    ParamChanges pedal;
    pedal.queues.emplace_back(korvane_vst::SUSTAIN_PEDAL, std::vector<std::pair<v::int32, double>>{{0, 1.0}});
    EventList none;
    ParamChanges nothing;
    std::vector<float> l(n), r(n);
    float* buffers[] = {l.data(), r.data()};
    Met met;
    for (std::size_t c = 0; c < calls; ++c) {
        OutputBlock call(buffers, 2, block, c == 0 ? &keys : &none, c == 0 ? &pedal : &nothing);
        call.data.processMode = mode;
        const std::uint64_t faults = korvane_test::thread_minor_faults();
        EXPECT_EQ(in->process(&call.data), v::kResultOk);
        met.faults += korvane_test::thread_minor_faults() - faults;
        for (float x : l) met.peak = std::max(met.peak, std::fabs(x));
        if (heard) {
            heard->add(l);
            heard->add(r);
        }
    }
    return met;
}

TEST(ClusterCalls, EveryKeyAtOnceMeetsNoFreshPageAfterABuildOrASwitch) {
    if (!korvane_test::counts_locks()) GTEST_SKIP() << "a sanitizer's runtime faults in its own shadow pages";
    const char* sounds[] = {R"({"layers":[{"slot":"A","params":{"engine":1}}]})",
                            R"({"layers":[{"slot":"A","params":{"engine":1,"pe_hardness":0.7}}]})"};
    for (const v::int32 block : {64, 256, 1024}) {
        Instrument in(std::nullopt);
        // Draft keeps the test cheap; a voice's room is mapped or not whatever its size.
        in.piano_quality = korvane::Quality::Draft;
        for (std::size_t s = 0; s < 2; ++s) {
            MemoryStream kept(sounds[s]);
            ASSERT_EQ(in->set_component_state(&kept), v::kResultOk);
            if (s == 0) {
                ASSERT_EQ(in.setup(RATE, block), v::kResultOk);
            }
            const Met met = cluster(in, block);
            const char* when = s == 0 ? "after the build" : "after a switch";
            EXPECT_GT(met.peak, 0.0f) << block << " frames, " << when;
            EXPECT_LE(met.faults, korvane_test::PAGES_THE_KERNEL_MOVES) << block << " frames, " << when;
        }
    }
}

TEST(ClusterCalls, EveryKeyAtOnceBouncesAsItAlwaysDid) {
    // The sound's own quality, where a strike costs the most; under the sanitizers, which
    // multiply that cost, one buffer size. The host's offline processing: a bounce.
    struct Row {
        v::int32 block;
        std::uint64_t built, switched;
    };
    const Row rows[] = {{64, 0xE774B302FBD05571ULL, 0x6B4CF194594A2376ULL},
                        {256, 0x83DC9DA381705BCFULL, 0xED5BD0DA827F9B9DULL},
                        {1024, 0x5138BEEF178EB3FBULL, 0xE55AF959C023A9CAULL}};
    const char* sounds[] = {R"({"layers":[{"slot":"A","params":{"engine":1}}]})",
                            R"({"layers":[{"slot":"A","params":{"engine":1,"pe_hardness":0.7}}]})"};
    for (const Row& row : rows) {
        if (korvane_test::SANITIZED && row.block != 256) continue;
        Instrument in(std::nullopt);
        for (std::size_t s = 0; s < 2; ++s) {
            MemoryStream kept(sounds[s]);
            ASSERT_EQ(in->set_component_state(&kept), v::kResultOk);
            if (s == 0) {
                ASSERT_EQ(in.setup(RATE, row.block), v::kResultOk);
            }
            korvane_test::SampleFingerprint heard;
            (void)cluster(in, row.block, static_cast<std::size_t>(0.25 * RATE), &heard, v::kOffline);
            korvane_test::expect_fingerprint(heard, s == 0 ? row.built : row.switched,
                                             std::to_string(row.block) + (s == 0 ? " frames, after the build" : " frames, after a switch"));
        }
    }
}

}  // namespace
