/*
 * Plays the plug-in host to an App and checks how its recorder arms, takes, ends and saves. A test
 * presses Record, renders blocks, sends notes stamped with the frames counted so far, and reads
 * the recorder's state and status line. A finished take leaves the recorder in one of two ways:
 * collect_takes hands it to a job that later ticks collect, while end_takes has it saved on
 * return. The frame count kept in Hosted ties notes to sound, so it must grow with each block
 * rendered.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "app_fixture.hpp"
#include "korvane_core/audio/decode.hpp"
#include "support/eventually.hpp"
#include "support/temp_folder.hpp"

namespace {

using korvane::live::App;
using korvane_core::midi::EventKind;
using korvane_live_test::World;

constexpr double RATE = 48000.0;

// A plug-in's App: the test is the host, pulling the sound block by block, so the recorder's
// frames are the test's to count.
struct Hosted {
    explicit Hosted(const std::filesystem::path& home) {
        korvane::live::LiveArgs args;
        args.host = static_cast<std::uint32_t>(RATE);
        args.home = home;
        auto made = App::create(args, world.services());
        if (!made) throw std::runtime_error(made.error());
        app = std::move(*made);
        app->file_level = korvane_core::loudness::FileLevel::EngineLevel();
        host = app->player->take_host_render();
    }
    // Goes in whole blocks of 480 frames: 0.01 s is exactly one, 0.1 s is ten, and a part of a
    // block would be rounded up to a full one.
    void render(double seconds) {
        const auto total = static_cast<std::uint64_t>(seconds * RATE);
        std::vector<float> l(480), r(480);
        for (std::uint64_t done = 0; done < total; done += 480) {
            host->render(l, r, 480);
            frames += 480;
        }
    }
    // Stamped with the frames rendered so far, the event falls on the first frame of the next
    // block, so a render has to follow before the state can show it.
    void play(EventKind kind) { app->player->events().send({frames, 0, kind}); }
    // As the tests read it: 0 is off, 1 waits for the first note, 2 is a take running.
    std::uint8_t state() const { return app->player->stats()->recording.load(); }

    // Members are destroyed from the last to the first, so the App goes while the World its
    // services came from still stands.
    World world;
    std::unique_ptr<App> app;
    std::unique_ptr<korvane::player::HostRender> host;
    std::uint64_t frames = 0;
};

// A folder that does not exist gives an empty list, since the error code keeps the iterator from
// throwing. The order of a directory walk is unspecified, hence the sort: of two files with one
// stem, ".flac" then comes before ".mid".
std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(Record, EachStateOfTheRecorderHasItsCommandAndWords) {
    korvane_test::TempFolder dir("record-words");
    Hosted h(dir.path());
    h.app->record();
    EXPECT_EQ(h.app->status,
              "Record is ready. The first note starts the take, and it ends by itself when the sound has died, or faded "
              "out 8 s after the last note. Press Record again to switch it off.");
    h.render(0.01);
    EXPECT_EQ(h.state(), 1);
    h.app->record();  // before any note: off again, no take
    EXPECT_EQ(h.app->status, "Record is off.");
    h.render(0.01);
    EXPECT_EQ(h.state(), 0);

    h.app->file_ending = true;  // ring out
    h.app->record();
    EXPECT_EQ(h.app->status,
              "Record is ready. The first note starts the take, and it ends by itself when the sound has died. Press "
              "Record again to switch it off.");
    h.render(0.01);
    h.play(EventKind::NoteOn(60, 100));
    h.render(0.1);
    EXPECT_EQ(h.state(), 2);
    // A press during a take starts the fade instead of cutting the sound, and no file is there
    // yet.
    h.app->record();
    EXPECT_EQ(h.app->status, "Ending the take. It fades out over 4 s; press Record again to end it at once.");
    EXPECT_TRUE(files_in(dir.path() / "recordings").empty());
}

TEST(Record, ATakeEndedBySilenceKeepsOneSecondBeforeAndOneAndAHalfAfter) {
    korvane_test::TempFolder dir("record-silence");
    Hosted h(dir.path());
    h.app->record();
    h.render(0.5);  // a history shorter than the pre-roll: silence goes before it
    h.play(EventKind::NoteOn(69, 127));
    h.render(0.5);
    h.app->collect_takes(false);
    EXPECT_EQ(h.app->status, "Recording. It ends by itself when the sound has died; Record ends it now.");
    ASSERT_TRUE(h.app->recording);
    // Two floats a frame make 96,000 for the pre-roll's full second, although just 24,000 frames
    // were rendered before the note.
    EXPECT_EQ(h.app->recording->blocks.front().size(), 2 * static_cast<std::size_t>(RATE));
    h.play(EventKind::NoteOff(69));
    h.render(4.0);
    EXPECT_EQ(h.state(), 0);
    h.app->collect_takes(false);
    EXPECT_EQ(h.app->status, "Writing the take.");
    EXPECT_FALSE(h.app->recording);
    ASSERT_TRUE(korvane_test::eventually([&] {
        h.app->tick();
        return h.app->jobs.empty();
    }));
    EXPECT_TRUE(h.app->status.starts_with("Recorded ")) << h.app->status;
    // 1 s of pre-roll, 0.5 s of held note and 1.5 s of silence make 3 s. The release and the
    // block's rest add a little, so the fraction is left open.
    EXPECT_NE(h.app->status.find("_1_notes.flac and its MIDI file in the recordings folder (0:03."), std::string::npos)
        << h.app->status;
    EXPECT_EQ(h.app->status.find("faded"), std::string::npos);

    const auto files = files_in(dir.path() / "recordings");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].extension(), ".flac");
    EXPECT_EQ(files[1].extension(), ".mid");
    auto decoded = korvane_core::audio::decode(files[0]);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    const auto& s = decoded->samples;
    const std::size_t n = s.size() / 2;
    // The note sounds after the pre-roll's second, within the block it came in.
    std::size_t first = 0;
    while (first < n && std::abs(s[2 * first]) <= 3.2e-5f) ++first;
    // Both scans read the left channel and take up to 3.2e-5, about -90 dB of full scale, as
    // silence.
    EXPECT_GE(first, static_cast<std::size_t>(RATE));
    EXPECT_LT(first, static_cast<std::size_t>(RATE) + 1024);
    // After the note off: 1.5 s of the silence, plus the quiet rest of the block the sound ended in.
    std::size_t last = n;
    while (last > 0 && std::abs(s[2 * (last - 1)]) <= 3.2e-5f) --last;
    EXPECT_GE(n - last, static_cast<std::size_t>(1.5 * RATE));
    // Between 72,000 and 72,480 frames: the end is found a block at a time, so one block is the
    // slack.
    EXPECT_LE(n - last, static_cast<std::size_t>(1.5 * RATE) + 480);
}

TEST(Record, AFinishingCollectionSavesTheTakeAtOnce) {
    korvane_test::TempFolder dir("record-finish");
    Hosted h(dir.path());
    h.app->record();
    h.render(0.1);
    h.play(EventKind::NoteOn(60, 90));
    h.play(EventKind::NoteOn(64, 90));
    h.render(0.5);
    ASSERT_EQ(h.state(), 2);
    h.app->end_takes();  // the window goes: nothing renders after the Record presses
    EXPECT_FALSE(h.app->recording);
    // No job is left to wait for, so the files can be counted below without a tick.
    EXPECT_TRUE(h.app->jobs.empty());
    // 1 s of pre-roll and the 0.5 s played: the fade adds no time, because no more sound comes.
    EXPECT_NE(h.app->status.find("_2_notes.flac and its MIDI file in the recordings folder (0:01.5, 2 notes, faded out)"),
              std::string::npos)
        << h.app->status;
    EXPECT_EQ(files_in(dir.path() / "recordings").size(), 2u);
}

TEST(Record, SavingErrorsReachTheStatusLine) {
    korvane_test::TempFolder dir("record-error");
    // A plain file holds the folder's name, so the folder cannot be created when the take is
    // saved.
    std::ofstream(dir.path() / "recordings") << "a file where the folder goes";
    Hosted h(dir.path());
    h.app->record();
    h.render(0.1);
    h.play(EventKind::NoteOn(60, 90));
    h.render(0.2);
    h.app->end_takes();
    EXPECT_TRUE(h.app->status.starts_with("The take could not be saved: the recordings folder could not be made: "))
        << h.app->status;
    // Between the fixed start and this end stands the system's own wording, which is not compared.
    EXPECT_TRUE(h.app->status.ends_with(")."));
}

}  // namespace
