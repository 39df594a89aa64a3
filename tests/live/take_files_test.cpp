/*
 * Checks that save_take turns a recorded Take into a FLAC file and a MIDI twin of the same name,
 * and returns the sentence shown to the user or an error. The helpers build the input: take_of
 * makes stereo blocks with a sine that can stop early, note makes events timed in frames, and
 * saved_at fixes the clock so that file names are known beforehand. The tests then read both files
 * back from a temporary folder, comparing the twin byte for byte with one built from the expected
 * events. Later tests cover name clashes between threads and saves that fail.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <fstream>
#include <iterator>
#include <thread>

#include <fmt/format.h>

#include "korvane/live/take_files.hpp"
#include "korvane_base/read_file.hpp"
#include "korvane_core/audio/decode.hpp"
#include "korvane_core/midi/to_smf.hpp"
#include "support/small_disk.hpp"
#include "support/temp_folder.hpp"

namespace {

using korvane::live::save_take;
using korvane::live::Take;
using korvane::live::unused;
using korvane_core::loudness::FileLevel;
using korvane_core::midi::EventKind;

// A low rate keeps the takes small and the sums easy: a block of 800 frames lasts 0.1 s.
constexpr double RATE = 8000.0;

// 2026-03-07 20:15:05, local time.
std::chrono::system_clock::time_point saved_at() {
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 2 mean March 2026. With tm_isdst at
    // -1, mktime works out daylight saving itself. The time is built as local time, so the
    // expected names hold in whatever time zone the test runs.
    t.tm_year = 126, t.tm_mon = 2, t.tm_mday = 7, t.tm_hour = 20, t.tm_min = 15, t.tm_sec = 5, t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

// A take of `seconds` in blocks of 800 frames: a 0.25 sine that stops at `sound_until` seconds,
// and the given events.
Take take_of(double seconds, double sound_until, std::vector<korvane::player::Rec::Event> events) {
    Take take;
    const auto frames = static_cast<std::size_t>(seconds * RATE);
    for (std::size_t start = 0; start < frames; start += 800) {
        std::vector<float> block;
        for (std::size_t f = start; f < std::min(frames, start + 800); ++f) {
            // The sine ends at sound_until and zeros follow. A value past the take's length leaves
            // no silence at all, which the fade case relies on.
            const float s = f < sound_until * RATE ? 0.25f * static_cast<float>(std::sin(0.3 * static_cast<double>(f))) : 0.0f;
            block.push_back(s);
            // The right channel is the left one negated, so the two can be told apart in the
            // interleaved block.
            block.push_back(-s);
        }
        take.blocks.push_back(std::move(block));
    }
    take.events = std::move(events);
    return take;
}

// The time is a frame number, not seconds, and the channel is 0, which is MIDI channel 1.
korvane::player::Rec::Event note(std::uint64_t frame, std::uint8_t key, std::uint8_t velocity = 90) {
    return {frame, 0, EventKind::NoteOn(key, velocity)};
}

// Works out the level sentence that save_take should report, by running the same level step over
// the kept frames only. The cut must not exceed the take's frames, because frames - cut is
// unsigned and would wrap round.
std::string level_report(Take take, std::uint64_t cut) {
    std::vector<float> l, r;
    std::size_t frames = 0;
    for (auto& b : take.blocks) frames += b.size() / 2;
    for (auto& b : take.blocks) {
        // Splits the interleaved samples into left and right and stops at the kept length: 24000
        // frames with a cut of 800 leave 23200.
        for (std::size_t i = 0; i < b.size() && l.size() < frames - cut; i += 2) l.push_back(b[i]), r.push_back(b[i + 1]);
    }
    return FileLevel::EngineLevel().apply(l, r, RATE);
}

TEST(SaveTake, WritesTheSoundCutAndItsTwinWithTheEventsKept) {
    korvane_test::TempFolder dir("save-take");
    const auto folder = dir.path() / "home" / "recordings";  // made with its parent
    const std::vector<korvane::player::Rec::Event> events{
        {0, 0, EventKind::Sustain(100)},  // held before the first note
        note(8000, 60),
        {12000, 2, EventKind::NoteOff(60)},
        note(3 * 8000 - 400, 64),  // in the cut tail: left out of the twin
    };
    const auto take = take_of(3.0, 1.5, events);
    const std::uint64_t cut = 800;
    const auto message = save_take(take, cut, RATE, folder, FileLevel::EngineLevel(), saved_at());
    ASSERT_TRUE(message.has_value()) << message.error();
    // The kept length is 23200 / 8000 = 2.9 s. The count of 2 includes the note struck in the cut
    // tail, although the twin leaves that note out.
    EXPECT_EQ(*message, fmt::format("Recorded 2026-03-07_201505_2_notes.flac and its MIDI file in the recordings folder "
                                    "(0:02.9, 2 notes). {}.",
                                    level_report(take, cut)));

    auto decoded = korvane_core::audio::decode(folder / "2026-03-07_201505_2_notes.flac");
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(decoded->rate, 8000u);
    // Two samples for each of the 23200 kept frames.
    ASSERT_EQ(decoded->samples.size(), 2 * (3 * 8000 - cut));
    // Left sample of frame 100. FLAC stores whole-number samples, so the float comes back only
    // nearly equal.
    EXPECT_NEAR(decoded->samples[2 * 100], take.blocks[0][2 * 100], 1e-6);

    // The note off on channel 3 does not end channel 1's note, and the pedal is still down: both
    // are closed where the kept sound ends.
    const std::vector<korvane_core::midi::Event> kept{{EventKind::Sustain(100), 0.0, 0},
                                                      {EventKind::NoteOn(60, 90), 1.0, 0},
                                                      {EventKind::NoteOff(60), 1.5, 2},
                                                      {EventKind::NoteOff(60), 2.9, 0},
                                                      {EventKind::Sustain(0), 2.9, 0}};
    const auto twin = korvane_base::read_file(folder / "2026-03-07_201505_2_notes.mid");
    ASSERT_TRUE(twin.has_value());
    const auto expected = korvane_core::midi::to_smf(kept);
    EXPECT_EQ(*twin, std::string(expected.begin(), expected.end()));
    // Nothing else is left in the folder: no temporary.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 2);
}

TEST(SaveTake, TheTwinClosesWhatIsStillDownAtItsEnd) {
    korvane_test::TempFolder dir("save-take-closed");
    const std::vector<korvane::player::Rec::Event> events{
        note(0, 60),
        note(800, 60),  // struck again before its note off: it owes two note offs and gets one
        {1600, 0, EventKind::NoteOff(60)},
        {1600, 5, EventKind::NoteOn(64, 80)},
        {2400, 5, EventKind::NoteOff(64)},  // closed already
        {2400, 1, EventKind::Sostenuto(127)},
        {2400, 1, EventKind::Soft(90)},
        {3200, 1, EventKind::Soft(0)},  // up already
        {3200, 2, EventKind::NoteOff(70)},  // a note off of a key never struck changes nothing
    };
    ASSERT_TRUE(save_take(take_of(0.5, 0.5, events), 0, RATE, dir.path(), FileLevel::EngineLevel(), saved_at()));
    std::vector<korvane_core::midi::Event> expected;
    // The recorded events must all come through unchanged, including the needless ones; only their
    // times turn from frames into seconds, such as 800 into 0.1.
    for (const auto& e : events) expected.push_back({e.kind, static_cast<double>(e.time) / RATE, e.channel});
    // Just two things are still down at 0.5 s: key 60 on channel 0 and the sostenuto pedal on
    // channel 1. The files are compared as bytes, so the note off has to come before the pedal.
    expected.push_back({EventKind::NoteOff(60), 0.5, 0});
    expected.push_back({EventKind::Sostenuto(0), 0.5, 1});
    // Three notes, because each note on counts: key 60 twice and key 64 once.
    const auto twin = korvane_base::read_file(dir.path() / "2026-03-07_201505_3_notes.mid");
    ASSERT_TRUE(twin.has_value());
    const auto smf = korvane_core::midi::to_smf(expected);
    EXPECT_EQ(*twin, std::string(smf.begin(), smf.end()));
}

TEST(SaveTake, CountsNotesAndSaysWhenTheEndWasFaded) {
    korvane_test::TempFolder dir("save-take-words");
    struct Case {
        std::vector<korvane::player::Rec::Event> events;
        double sound_until;
        std::string_view words;
        std::string_view name;
    };
    // The words use the singular for one note, but the file name keeps "1_notes". In the last case
    // the sine would run to 9 s, so the 2 s take ends while still sounding and is faded. Each case
    // has its own note count, which keeps the names apart in the shared folder.
    const Case cases[] = {
        {{}, 0.5, "(0:02.0, 0 notes)", "2026-03-07_201505_0_notes.flac"},
        {{note(100, 60)}, 0.5, "(0:02.0, 1 note)", "2026-03-07_201505_1_notes.flac"},
        {{note(100, 60), note(200, 61), note(300, 62)}, 9.0, "(0:02.0, 3 notes, faded out)",
         "2026-03-07_201505_3_notes.flac"},
    };
    for (const auto& c : cases) {
        const auto message = save_take(take_of(2.0, c.sound_until, c.events), 0, RATE, dir.path(), FileLevel::EngineLevel(),
                                       saved_at());
        ASSERT_TRUE(message.has_value()) << message.error();
        EXPECT_NE(message->find(c.words), std::string::npos) << *message;
        EXPECT_NE(message->find(c.name), std::string::npos) << *message;
    }
}

TEST(SaveTake, NamesNeverClash) {
    korvane_test::TempFolder dir("save-take-names");
    const auto& folder = dir.path();
    // A leftover twin with no sound beside it takes the first name.
    std::ofstream(folder / "2026-03-07_201505_1_notes.mid") << "old";
    // The FLAC itself does not exist, but its .mid does, and that is enough to make the name
    // taken. Otherwise saving would overwrite the old twin.
    EXPECT_FALSE(unused(folder / "2026-03-07_201505_1_notes.flac"));
    EXPECT_TRUE(unused(folder / "2026-03-07_201505_0_notes.flac"));

    // Writers saving in the same second with the same note count all keep their files.
    std::vector<std::thread> writers;
    // Sized before the threads start and not resized after, so each writer can fill its own
    // element without a lock.
    std::vector<std::expected<std::string, std::string>> results(4);
    for (std::size_t i = 0; i < results.size(); ++i) {
        writers.emplace_back([&, i] {
            results[i] = save_take(take_of(1.0, 0.5, {note(10, 60)}), 0, RATE, folder, FileLevel::EngineLevel(), saved_at());
        });
    }
    // All writers are joined before the first assertion that can leave the test, since destroying
    // a thread that is still joinable ends the program.
    for (auto& w : writers) w.join();
    for (const auto& r : results) ASSERT_TRUE(r.has_value()) << r.error();
    // The leftover holds the plain name, so numbering starts at _2 and the four writers take _2 to
    // _5. Which writer gets which number is up to chance, so only the set of names is checked,
    // each with both of its files.
    for (const char* name : {"2026-03-07_201505_1_notes_2", "2026-03-07_201505_1_notes_3",
                             "2026-03-07_201505_1_notes_4", "2026-03-07_201505_1_notes_5"}) {
        EXPECT_TRUE(std::filesystem::exists(folder / (std::string(name) + ".flac"))) << name;
        EXPECT_TRUE(std::filesystem::exists(folder / (std::string(name) + ".mid"))) << name;
    }
    EXPECT_EQ(*korvane_base::read_file(folder / "2026-03-07_201505_1_notes.mid"), "old");
}

TEST(SaveTake, AFolderThatCannotBeMadeIsTheError) {
    korvane_test::TempFolder dir("save-take-folder");
    // A plain file stands where a parent folder is needed, so creating the folder below it must
    // fail.
    std::ofstream(dir.path() / "file") << "x";
    const auto message = save_take(take_of(1.0, 0.5, {}), 0, RATE, dir.path() / "file" / "recordings",
                                   FileLevel::EngineLevel(), saved_at());
    ASSERT_FALSE(message.has_value());
    EXPECT_TRUE(message.error().starts_with("the recordings folder could not be made: Not a directory")) << message.error();
}

// A take that the disk has no room for names the file it was to become, and leaves nothing.
TEST(SaveTake, AFullDiskNamesTheFile) {
    korvane_test::TempFolder dir("save-take-full");
    // Declared outside the block so that the result outlives the SmallDisk, whose scope covers the
    // save and nothing else.
    std::expected<std::string, std::string> message;
    {
        const korvane_test::SmallDisk full(64);
        message = save_take(take_of(1.0, 0.5, {}), 0, RATE, dir.path(), FileLevel::EngineLevel(), saved_at());
    }
    ASSERT_FALSE(message.has_value());
    // The message starts with the full path of the final name, not of a temporary file; error 27
    // is the system's code for a file that is too large.
    EXPECT_EQ(message.error(), (dir.path() / "2026-03-07_201505_0_notes.flac").string() + ": File too large (os error 27)");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
