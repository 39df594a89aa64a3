// The piano engine's sound as the programs deliver it, held to fingerprints of the samples it
// gave before its memory was sized by what each sound plays: the tool's renders of piano sounds
// at three rates, the instrument bounced as a host bounces it at the buffer sizes hosts use, and
// a sound switch in the middle of a bounce. Room, look-ahead and threads may change; a sample may
// not.
//
// A short song (about three seconds) is enough: it strikes the lowest keys hard (the largest
// notes), high keys soft, chords under the sustain pedal and notes under the soft pedal, so that
// every list a strike fills is met. Draft where a row allows, and one row of each kind at the
// programs' own quality. Under the sanitizers, which multiply the cost, the rows marked for them
// only: one of each kind at Draft.
//
// To make the fingerprints again (only for a change that is meant to alter the sound), run this
// test and copy the "got" values it prints into the tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "cli/render_run.hpp"
#include "instrument_fixture.hpp"
#include "korvane_vst/params.hpp"
#include "stream_fakes.hpp"
#include "support/cache_home.hpp"
#include "support/midi_writer.hpp"
#include "support/sample_fingerprint.hpp"
#include "support/sanitized.hpp"
#include "support/temp_folder.hpp"

namespace {

using korvane_test::SANITIZED;

namespace fs = std::filesystem;
namespace v = korvane_vst::vst3;
using korvane_vst::testing::EventList;
using korvane_vst::testing::Instrument;
using korvane_vst::testing::MemoryStream;
using korvane_vst::testing::OutputBlock;
using korvane_vst::testing::ParamChanges;

using Fingerprint = korvane_test::SampleFingerprint;

// ---- The song -------------------------------------------------------------------------------

// What is played, on the song's own clock (seconds), the same for the tool and the host.
struct Cue {
    enum Kind { On, Off, Sustain, Soft } kind;
    double at;
    std::uint8_t key = 0;
    std::uint8_t value = 0;  // velocity, or the pedal's position (0..127)
};

std::vector<Cue> song() {
    std::vector<Cue> c;
    c.push_back({Cue::Sustain, 0.0, 0, 127});
    // The largest notes: the lowest keys struck as hard as they go.
    for (std::uint8_t k : {21, 24, 28}) c.push_back({Cue::On, 0.01, k, 127});
    // A loud chord, then high keys struck softly, under the pedal.
    for (std::uint8_t k : {36, 48, 55, 60, 64}) c.push_back({Cue::On, 0.25, k, 110});
    for (std::uint8_t k : {84, 96, 108}) c.push_back({Cue::On, 0.55, k, 18});
    for (std::uint8_t k : {21, 24, 28, 36, 48, 55, 60, 64, 84, 96, 108}) c.push_back({Cue::Off, 0.9, k});
    c.push_back({Cue::Sustain, 1.2, 0, 0});
    // Under the soft pedal, then a last loud pair after it comes up.
    c.push_back({Cue::Soft, 1.3, 0, 127});
    for (std::uint8_t k : {57, 69, 76}) c.push_back({Cue::On, 1.35, k, 64});
    for (std::uint8_t k : {57, 69, 76}) c.push_back({Cue::Off, 1.8, k});
    c.push_back({Cue::Soft, 1.85, 0, 0});
    for (std::uint8_t k : {30, 100}) c.push_back({Cue::On, 1.9, k, 96});
    for (std::uint8_t k : {30, 100}) c.push_back({Cue::Off, 2.4, k});
    return c;
}
constexpr double SONG_SECONDS = 2.9;

// The song as a Standard MIDI File at 120 beats a minute, 480 ticks a beat: 960 ticks a second.
std::vector<std::uint8_t> song_file() {
    korvane_test::MidiTrack t;
    std::uint32_t now = 0;
    for (const Cue& c : song()) {
        const auto tick = static_cast<std::uint32_t>(c.at * 960.0 + 0.5);
        const std::uint32_t delta = tick - now;
        now = tick;
        switch (c.kind) {
            case Cue::On: t.note_on(delta, 0, c.key, c.value); break;
            case Cue::Off: t.note_off(delta, 0, c.key); break;
            case Cue::Sustain: t.controller(delta, 0, 64, c.value); break;
            case Cue::Soft: t.controller(delta, 0, 67, c.value); break;
        }
    }
    t.end(static_cast<std::uint32_t>(SONG_SECONDS * 960.0) - now);
    return korvane_test::midi_file(0, 480, {t});
}

class PianoRenders : public ::testing::Test {
protected:
    korvane_test::TempFolder folder_{"piano-renders"};
    // Measured dynamics are kept here, not in the user's cache.
    korvane_test::CacheHome home_{folder_.path() / "cache"};
};

// ---- The tool's renders ---------------------------------------------------------------------

struct ToolRow {
    const char* preset;
    std::uint32_t rate;
    korvane::Quality quality;
    std::uint64_t hash;
    bool sanitized = false;  // run under the sanitizers too
};

TEST_F(PianoRenders, TheToolRendersPianoSoundsAsItAlwaysDid) {
    const fs::path midi = folder_.path() / "song.mid";
    const auto bytes = song_file();
    std::ofstream(midi, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    using Q = korvane::Quality;
    // The default sound on the piano engine (steel strings) at each rate, and a nylon one whose
    // pick taps come rendered rather than described.
    const ToolRow table[] = {
        {"default", 44100, Q::Draft, 0xF9635B9C53EB91B5ULL},
        {"default", 48000, Q::Draft, 0x7A1CED50E6759A93ULL, true},
        {"default", 96000, Q::Draft, 0x88E95CC86FE3230BULL},
        {"Andalusia", 48000, Q::Draft, 0x681F92357D04CAB6ULL, true},
        {"default", 48000, Q::Final, 0x46AA68F8E858EC2EULL},
    };
    for (const ToolRow& row : table) {
        if (SANITIZED && !row.sanitized) continue;
        korvane::RenderArgs args;
        args.input = midi;
        args.output = folder_.path() / "out.wav";
        args.sound.preset = row.preset;
        args.sound.sets = {"engine=1"};
        args.sound.quality = row.quality;
        args.rate = row.rate;
        args.max_tail = 0.2;
        const auto run = korvane_test::run_render(args);
        ASSERT_TRUE(run.outcome.has_value()) << (run.outcome ? "" : run.outcome.error().message);
        Fingerprint f;
        f.add(korvane_test::samples(*args.output));
        korvane_test::expect_fingerprint(f, row.hash,
              std::string(row.preset) + " at " + std::to_string(row.rate) + (row.quality == Q::Final ? " Final" : " Draft"));
    }
}

// ---- Bounces through the instrument ---------------------------------------------------------

constexpr double RATE = 48000.0;
const char* const PIANO = R"({"layers":[{"slot":"A","params":{"engine":1}}]})";
const char* const NYLON = R"({"layers":[{"slot":"A","params":{"engine":1,"pe_voicing":3,"pe_pick_tau":8}}]})";

// The song bounced by a host whose calls are `block` frames long, each cue in the call that holds
// its frame (the soft pedal aside: a host sends the instrument no such controller). With
// `switch_to`, the host sets that state between two calls at `switch_at` seconds, as a project
// switching sounds mid-song does.
Fingerprint bounce(std::optional<korvane::Quality> quality, v::int32 block, const char* switch_to = nullptr,
                   double switch_at = 0.0) {
    Instrument in(std::nullopt);
    in.piano_quality = quality;
    MemoryStream state(PIANO);
    EXPECT_EQ(in->set_component_state(&state), v::kResultOk);
    EXPECT_EQ(in.setup(RATE, block), v::kResultOk);
    const auto n = static_cast<std::size_t>(block);
    const auto frame = [](double s) { return static_cast<std::size_t>(s * RATE); };
    const std::vector<Cue> cues = song();
    const std::size_t frames = frame(SONG_SECONDS);
    std::vector<float> l(n), r(n);
    float* buffers[] = {l.data(), r.data()};
    Fingerprint f;
    bool switched = switch_to == nullptr;
    for (std::size_t start = 0; start < frames; start += n) {
        if (!switched && start >= frame(switch_at)) {
            MemoryStream next(switch_to);
            EXPECT_EQ(in->set_component_state(&next), v::kResultOk);
            switched = true;
        }
        EventList events;
        std::vector<std::pair<v::int32, double>> pedal;
        for (const Cue& c : cues) {
            const std::size_t at = frame(c.at);
            if (at < start || at >= start + n || c.kind == Cue::Soft) continue;
            const auto offset = static_cast<v::int32>(at - start);
            if (c.kind == Cue::Sustain) pedal.emplace_back(offset, c.value / 127.0);
            else events.note(c.kind == Cue::On, offset, c.key, static_cast<float>(c.value) / 127.0f);
        }
        ParamChanges changes;
        if (!pedal.empty()) changes.queues.emplace_back(korvane_vst::SUSTAIN_PEDAL, pedal);
        OutputBlock call(buffers, 2, block, &events, &changes);
        EXPECT_EQ(in->process(&call.data), v::kResultOk);
        f.add(l);
        f.add(r);
    }
    return f;
}

struct BounceRow {
    std::optional<korvane::Quality> quality;  // none: the instrument's own
    v::int32 block;
    std::uint64_t hash;
    bool sanitized = false;  // run under the sanitizers too
};

TEST_F(PianoRenders, BouncesAtEveryBufferSizeSoundAsTheyAlwaysDid) {
    const BounceRow table[] = {
        {korvane::Quality::Draft, 64, 0xB5382990FB406003ULL},
        {korvane::Quality::Draft, 512, 0x792E6FB46520F88DULL, true},
        {korvane::Quality::Draft, 4096, 0xDC2CE2A249B25C48ULL},
        {std::nullopt, 1024, 0x5D355AE81C78D508ULL},
    };
    for (const BounceRow& row : table)
        if (!SANITIZED || row.sanitized)
            korvane_test::expect_fingerprint(bounce(row.quality, row.block), row.hash,
                  "bounce at " + std::to_string(row.block) + (row.quality ? " frames, Draft" : " frames, own quality"));
}

TEST_F(PianoRenders, ASoundSwitchMidSongSoundsAsItAlwaysDid) {
    // Piano to nylon while the pedalled chord rings, at a call boundary no look falls on.
    korvane_test::expect_fingerprint(bounce(korvane::Quality::Draft, 256, NYLON, 0.7), 0xBB84ADCC947ACA11ULL, "switch to nylon at 0.7 s");
}

}  // namespace
