// The host's audio thread through the instrument: where host notes land, what is skipped, the
// parameter points, the output buses, and that none of it allocates, frees or locks.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <vector>

#include "instrument_fixture.hpp"
#include "korvane_vst/params.hpp"
#include "stream_fakes.hpp"
#include "support/alloc_counter.hpp"

namespace {

namespace v = korvane_vst::vst3;
using korvane_vst::testing::EventList;
using korvane_vst::testing::Instrument;
using korvane_vst::testing::MemoryStream;
using korvane_vst::testing::ParamChanges;
using korvane_vst::testing::ParamQueue;

// The latency at 48000 Hz: 480 frames of render-ahead and 240 of limiter look-ahead.
constexpr std::size_t LATENCY = 720;

struct Output {
    std::vector<float> left, right;
};

// Runs `blocks` host calls of `block` frames; the first carries `events` and `changes`.
Output run(Instrument& in, EventList events, ParamChanges changes, std::size_t blocks, v::int32 block = 512,
           int channels = 2) {
    Output out;
    std::vector<float> l(static_cast<std::size_t>(block)), r(static_cast<std::size_t>(block)),
        third(static_cast<std::size_t>(block), 7.0f);
    for (std::size_t b = 0; b < blocks; ++b) {
        float* buffers[] = {l.data(), r.data(), third.data()};
        v::AudioBusBuffers bus{};
        bus.numChannels = channels;
        bus.silenceFlags = ~0ull;
        bus.channelBuffers32 = buffers;
        v::ProcessData data{};
        data.symbolicSampleSize = v::kSample32;
        data.numSamples = block;
        data.numOutputs = 1;
        data.outputs = &bus;
        EventList none;
        ParamChanges nothing;
        data.inputEvents = b == 0 ? &events : &none;
        data.inputParameterChanges = b == 0 ? &changes : &nothing;
        EXPECT_EQ(in->process(&data), v::kResultOk);
        EXPECT_EQ(bus.silenceFlags, 0u);
        for (float x : third) EXPECT_EQ(x, channels >= 3 ? 0.0f : 7.0f);
        out.left.insert(out.left.end(), l.begin(), l.end());
        if (channels >= 2) out.right.insert(out.right.end(), r.begin(), r.end());
    }
    return out;
}

// A host's stereo output and process data for calls of `block` frames; events and parameter
// changes are set per call.
struct StereoCall {
    explicit StereoCall(v::int32 block)
        : left(static_cast<std::size_t>(block)), right(static_cast<std::size_t>(block)), buffers{left.data(), right.data()} {
        bus.numChannels = 2;
        bus.channelBuffers32 = buffers;
        data.symbolicSampleSize = v::kSample32;
        data.numSamples = block;
        data.numOutputs = 1;
        data.outputs = &bus;
    }
    StereoCall(const StereoCall&) = delete;
    StereoCall& operator=(const StereoCall&) = delete;
    float peak() const {
        float p = 0.0f;
        for (float x : left) p = std::max(p, std::fabs(x));
        return p;
    }

    std::vector<float> left, right;
    float* buffers[2];
    v::AudioBusBuffers bus{};
    v::ProcessData data{};
};

EventList note_at(v::int32 offset, v::int16 pitch = 60, float velocity = 0.8f) {
    EventList e;
    e.note(true, offset, pitch, velocity);
    return e;
}

std::vector<std::size_t> sounding(const std::vector<float>& x) {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (x[i] != 0.0f) at.push_back(i);
    }
    return at;
}

TEST(InstrumentProcess, WithoutASoundTheBuffersAreZero) {
    Instrument in;
    const Output out = run(in, note_at(0), {}, 2);
    EXPECT_TRUE(sounding(out.left).empty());
    EXPECT_TRUE(sounding(out.right).empty());
    EXPECT_EQ(in.log.count(), 0u);
}

TEST(InstrumentProcess, ANoteLandsOnItsFrameAfterTheLatency) {
    const struct {
        v::int32 offset;
        std::size_t heard;
    } cases[] = {{0, LATENCY}, {100, LATENCY + 100}, {-5, LATENCY}, {512, LATENCY + 511}, {100000, LATENCY + 511}};
    for (const auto& c : cases) {
        Instrument in;
        ASSERT_EQ(in.setup(48000.0), v::kResultOk);
        const Output out = run(in, note_at(c.offset), {}, 4);
        EXPECT_EQ(sounding(out.left), std::vector<std::size_t>{c.heard}) << c.offset;
        EXPECT_EQ(sounding(out.right), std::vector<std::size_t>{c.heard}) << c.offset;
    }
}

TEST(InstrumentProcess, NotesOutsideThePianoAreSkipped) {
    const struct {
        v::int16 pitch;
        bool heard;
    } cases[] = {{20, false}, {21, true}, {108, true}, {109, false}, {-1, false}};
    for (const auto& c : cases) {
        Instrument in;
        ASSERT_EQ(in.setup(48000.0), v::kResultOk);
        EXPECT_EQ(sounding(run(in, note_at(0, c.pitch), {}, 3).left).size(), c.heard ? 1u : 0u) << c.pitch;
    }
}

TEST(InstrumentProcess, VelocityZeroAndAllNotesOffRelease) {
    // A sine sounds while its key is down; each way of letting go must end it on the same frame.
    auto released = [](EventList events, ParamChanges changes) {
        Instrument in(Instrument::sine());
        EXPECT_EQ(in.setup(48000.0), v::kResultOk);
        EventList held = note_at(0);
        for (const auto& e : events.events) held.events.push_back(e);
        return run(in, held, std::move(changes), 4).left;
    };
    EventList off;
    off.note(false, 256, 60);
    const auto by_off = released(off, {});
    ASSERT_FALSE(sounding(by_off).empty());
    EXPECT_EQ(sounding(by_off).back(), LATENCY + 255);

    EventList zero;
    zero.note(true, 256, 60, 0.0f);
    EXPECT_EQ(released(zero, {}), by_off);

    for (v::ParamID id : {korvane_vst::ALL_NOTES_OFF, korvane_vst::ALL_SOUND_OFF}) {
        ParamChanges all;
        all.queues.emplace_back(id, std::vector<std::pair<v::int32, double>>{{256, 0.0}});
        EXPECT_EQ(released({}, std::move(all)), by_off) << id;
    }
}

TEST(InstrumentProcess, TheSustainPointIsKeptAsTheParameterValue) {
    Instrument in;
    ASSERT_EQ(in.setup(48000.0), v::kResultOk);
    ParamChanges pedal;
    pedal.queues.emplace_back(korvane_vst::SUSTAIN_PEDAL, std::vector<std::pair<v::int32, double>>{{0, 0.25}, {10, 0.75}});
    run(in, {}, std::move(pedal), 1);
    EXPECT_EQ(in->getParamNormalized(korvane_vst::SUSTAIN_PEDAL), 0.75);
}

TEST(InstrumentProcess, AMonoBusCarriesTheMeanOfTheStereoOutput) {
    auto sine = Instrument::sine();
    Instrument stereo(sine), mono(sine);
    ASSERT_EQ(stereo.setup(48000.0), v::kResultOk);
    ASSERT_EQ(mono.setup(48000.0), v::kResultOk);
    const Output both = run(stereo, note_at(0), {}, 4, 3000);
    const Output one = run(mono, note_at(0), {}, 4, 3000, 1);
    ASSERT_EQ(one.left.size(), both.left.size());
    std::size_t heard = 0;
    for (std::size_t i = 0; i < both.left.size(); ++i) {
        EXPECT_EQ(one.left[i], (both.left[i] + both.right[i]) * 0.5f) << i;
        heard += both.left[i] != 0.0f;
    }
    EXPECT_GT(heard, 1000u);
}

TEST(InstrumentProcess, OutputStaysUnderTheLimitersCeiling) {
    auto loud = Instrument::sine();
    loud.level = 4.0f;
    Instrument in(loud);
    ASSERT_EQ(in.setup(48000.0), v::kResultOk);
    EventList chord;
    for (v::int16 p : {48, 60, 64, 67}) chord.note(true, 0, p, 1.0f);
    const Output out = run(in, chord, {}, 20);
    float peak = 0.0f;
    for (float x : out.left) peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.5f);
    EXPECT_LE(peak, 0.891f);
}

TEST(InstrumentProcess, AllocatesFreesAndLocksNothing) {
    // The sound's own engines: the default sound (plucked strings) and the same sound set to the
    // piano engine, which strikes, releases, pedals and "All notes off" all reach.
    for (const char* kept : {static_cast<const char*>(nullptr), R"({"layers":[{"slot":"A","params":{"engine":1}}]})"}) {
        Instrument in(std::nullopt);
        if (kept) {
            MemoryStream state(kept);
            ASSERT_EQ(in->set_component_state(&state), v::kResultOk);
        }
        ASSERT_EQ(in.setup(48000.0), v::kResultOk);
        StereoCall call(512);
        EventList notes;
        for (v::int16 p = 40; p < 60; ++p) notes.note(true, p, p, 0.7f);
        notes.note(false, 300, 45);
        ParamChanges changes;
        changes.queues.emplace_back(korvane_vst::SUSTAIN_PEDAL, std::vector<std::pair<v::int32, double>>{{0, 1.0}, {400, 0.0}});
        changes.queues.emplace_back(korvane_vst::ALL_NOTES_OFF, std::vector<std::pair<v::int32, double>>{{500, 1.0}});
        call.data.inputEvents = &notes;
        call.data.inputParameterChanges = &changes;
        float peak = 0.0f;
        korvane_test::CountAllocations counting;
        for (int i = 0; i < 8; ++i) {
            ASSERT_EQ(in->process(&call.data), v::kResultOk);
            peak = std::max(peak, call.peak());
        }
        EXPECT_EQ(counting.tally(), korvane_test::Tally{}) << (kept ? kept : "default sound");
        EXPECT_GT(peak, 0.0f) << "the notes must sound: " << (kept ? kept : "default sound");
    }
}

// The measured guitars' pick taps through the whole instrument: the four tap lengths, each guitar
// at two of them (the engine's own test sweeps every pair).
TEST(InstrumentProcess, PickTapsAllocateFreeAndLockNothing) {
    for (const char* kept : {R"({"layers":[{"slot":"A","params":{"engine":1,"pe_voicing":2,"pe_pick_tau":0.5}}]})",
                             R"({"layers":[{"slot":"A","params":{"engine":1,"pe_voicing":2,"pe_pick_tau":30}}]})",
                             R"({"layers":[{"slot":"A","params":{"engine":1,"pe_voicing":3,"pe_pick_tau":3}}]})",
                             R"({"layers":[{"slot":"A","params":{"engine":1,"pe_voicing":3,"pe_pick_tau":8}}]})"}) {
        Instrument in(std::nullopt);
        MemoryStream state(kept);
        ASSERT_EQ(in->set_component_state(&state), v::kResultOk);
        ASSERT_EQ(in.setup(48000.0), v::kResultOk);
        StereoCall call(512);
        EventList notes, none;
        for (v::int16 p : {40, 45, 52, 57, 60, 64}) notes.note(true, p * 4, p, 0.8f);
        float peak = 0.0f;
        korvane_test::CountAllocations counting;
        for (int i = 0; i < 6; ++i) {
            call.data.inputEvents = i == 0 ? &notes : &none;
            ASSERT_EQ(in->process(&call.data), v::kResultOk);
            peak = std::max(peak, call.peak());
        }
        EXPECT_EQ(counting.tally(), korvane_test::Tally{}) << kept;
        EXPECT_GT(peak, 0.0f) << kept;
    }
}

// The faults the calling thread took while `f` ran: pages met for the first time.
template <typename F>
long minor_faults(F&& f) {
    rusage before{}, after{};
    getrusage(RUSAGE_THREAD, &before);
    f();
    getrusage(RUSAGE_THREAD, &after);
    return after.ru_minflt - before.ru_minflt;
}

// Five seconds of chords and a pedalled 32-key cluster through `process` in 256-frame calls: the
// minor page faults the host's thread took in the calls.
long faults_playing(Instrument& in) {
    constexpr v::int32 BLOCK = 256;
    StereoCall host(BLOCK);
    v::ProcessData& data = host.data;
    EventList chord, release, cluster, none;
    for (v::int16 p : {40, 47, 52, 56, 59, 64}) chord.note(true, 10, p, 0.8f);
    for (v::int16 p : {40, 47, 52, 56, 59, 64}) release.note(false, 10, p);
    for (v::int16 p = 48; p < 80; ++p) cluster.note(true, 20, p, 0.75f);
    ParamChanges down, up, nothing;
    down.queues.emplace_back(korvane_vst::SUSTAIN_PEDAL, std::vector<std::pair<v::int32, double>>{{0, 1.0}});
    up.queues.emplace_back(korvane_vst::SUSTAIN_PEDAL, std::vector<std::pair<v::int32, double>>{{0, 0.0}});
    long faults = 0;
    for (int call = 0; call < 5 * 48000 / BLOCK; ++call) {
        const int beat = call % 94;  // a chord about every half second
        data.inputEvents = call == 400 ? &cluster : beat == 0 ? &chord : beat == 60 ? &release : &none;
        data.inputParameterChanges = call == 390 ? &down : call == 800 ? &up : &nothing;
        faults += minor_faults([&] { EXPECT_EQ(in->process(&data), v::kResultOk); });
    }
    return faults;
}

TEST(InstrumentProcess, ThePianoMeetsFewNewPagesInItsFirstSeconds) {
    if (!korvane_test::counts_locks()) GTEST_SKIP() << "a sanitizer's runtime faults in its own shadow pages";
    Instrument in(std::nullopt);
    MemoryStream piano(R"({"layers":[{"slot":"A","params":{"engine":1}}]})");
    ASSERT_EQ(in->set_component_state(&piano), v::kResultOk);
    ASSERT_EQ(in.setup(48000.0, 256), v::kResultOk);
    EXPECT_LE(faults_playing(in), 40) << "after the build";
    // Another sound on the piano engine, swapped in while playing.
    MemoryStream nylon(R"({"layers":[{"slot":"A","params":{"engine":1,"pe_voicing":3,"pe_pick_tau":8}}]})");
    ASSERT_EQ(in->set_component_state(&nylon), v::kResultOk);
    EXPECT_LE(faults_playing(in), 40) << "after a sound switch";
}

// Three times all 88 keys struck at once (velocity 0.9) under the sustain pedal, let go after
// 1 s, the pedal lifted 2.5 s later, in calls of `block` frames: at 512 frames and more every strike
// falls inside the call that must sound it. What the host's thread did in the calls: what it
// allocated, freed and waited on, and the most pages it met for the first time in any second.
struct ClusterCalls {
    korvane_test::Tally tally;
    long most_faults_a_second = 0;
    float peak = 0.0f;
};
ClusterCalls play_clusters(Instrument& in, v::int32 block) {
    constexpr double RATE = 48000, SPACING = 4.0;
    const auto frames = static_cast<std::size_t>(block);
    const auto call_at = [&](double seconds) { return static_cast<std::size_t>(seconds * RATE) / frames; };
    const auto offset_at = [&](double seconds) { return static_cast<v::int32>(static_cast<std::size_t>(seconds * RATE) % frames); };
    // What the host sends, made before the calls are counted.
    struct Sent {
        EventList notes;
        ParamChanges pedal;
    };
    const std::size_t calls = call_at(3 * SPACING);
    std::vector<Sent> sent(calls);
    for (int i = 0; i < 3; ++i) {
        const double t = 0.25 + SPACING * i;
        sent[call_at(t - 0.05)].pedal.queues.emplace_back(
            korvane_vst::SUSTAIN_PEDAL, std::vector<std::pair<v::int32, double>>{{offset_at(t - 0.05), 1.0}});
        for (v::int16 key = 21; key <= 108; ++key) sent[call_at(t)].notes.note(true, offset_at(t), key, 0.9f);
        for (v::int16 key = 21; key <= 108; ++key) sent[call_at(t + 1.0)].notes.note(false, offset_at(t + 1.0), key);
        sent[call_at(t + 3.5)].pedal.queues.emplace_back(
            korvane_vst::SUSTAIN_PEDAL, std::vector<std::pair<v::int32, double>>{{offset_at(t + 3.5), 0.0}});
    }
    StereoCall host(block);
    std::vector<long> faults(calls, 0);
    ClusterCalls out;
    {
        korvane_test::CountAllocations counting;
        for (std::size_t c = 0; c < calls; ++c) {
            host.data.inputEvents = &sent[c].notes;
            host.data.inputParameterChanges = &sent[c].pedal;
            faults[c] = minor_faults([&] { EXPECT_EQ(in->process(&host.data), v::kResultOk); });
            out.peak = std::max(out.peak, host.peak());
        }
        out.tally = counting.tally();
    }
    std::vector<long> seconds(static_cast<std::size_t>(3 * SPACING) + 1, 0);
    for (std::size_t c = 0; c < calls; ++c) seconds[c * frames / static_cast<std::size_t>(RATE)] += faults[c];
    out.most_faults_a_second = *std::max_element(seconds.begin(), seconds.end());
    return out;
}

TEST(InstrumentProcess, PedalledClustersInLargeBlocksKeepTheAudioThreadsRules) {
    const char* sounds[] = {R"({"layers":[{"slot":"A","params":{"engine":1}}]})",
                            // another piano sound, swapped in while the first still rings
                            R"({"layers":[{"slot":"A","params":{"engine":1,"pe_hardness":0.7}}]})"};
    const char* when[] = {"after the build", "after a sound switch"};
    // A sanitizer's runtime faults in its own shadow pages and counts no locks, and it renders
    // the clusters some five times slower: there, one block size and one sound show what the
    // calls allocate and free.
    const bool sanitized = !korvane_test::counts_locks();
    const std::vector<v::int32> blocks = sanitized ? std::vector<v::int32>{1024} : std::vector<v::int32>{512, 1024, 4096};
    for (const v::int32 block : blocks) {
        Instrument in(std::nullopt);
        for (std::size_t s = 0; s < (sanitized ? 1u : 2u); ++s) {
            MemoryStream kept(sounds[s]);
            ASSERT_EQ(in->set_component_state(&kept), v::kResultOk);
            if (s == 0) {
                ASSERT_EQ(in.setup(48000.0, block), v::kResultOk);
            }
            const ClusterCalls calls = play_clusters(in, block);
            EXPECT_EQ(calls.tally, korvane_test::Tally{}) << block << " frames, " << when[s];
            EXPECT_GT(calls.peak, 0.0f) << block << " frames, " << when[s];
            if (!sanitized) {
                EXPECT_LE(calls.most_faults_a_second, 36) << block << " frames, " << when[s];
            }
        }
    }
}

}  // namespace
