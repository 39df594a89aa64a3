/*
 * Renders a loaded MIDI file to FLAC through App::render_file and checks the status line, the
 * dialog and what lands in the recordings folder. A press starts a job beside the App; ticks
 * collect its result, and until then App::rendering holds the progress, stop flag and stage it
 * works with. Holding the engine build keeps a job at its start, so that a test can look at it or
 * press again in a known state. The last tests check how the message names slots that are on but
 * not heard.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>

#include "app_fixture.hpp"
#include "korvane/live/render_file.hpp"
#include "korvane_core/audio/decode.hpp"
#include "support/eventually.hpp"
#include "support/midi_writer.hpp"
#include "support/small_disk.hpp"
#include "support/temp_folder.hpp"

namespace {

using korvane::live::App;
using korvane_live_test::World;

// A plug-in's App (no device) with its home in a test folder and a MIDI file loaded: one note
// of a quarter second on channel 1, `delta` ticks in (1920 ticks a second).
struct Rendering {
    explicit Rendering(const std::string& label, const std::string& name = "Moon River (live).mid",
                       std::uint32_t delta = 0)
        : dir(label) {
        korvane::live::LiveArgs args;
        args.host = 48000;
        args.home = dir.path();
        auto made = App::create(args, world.services());
        if (!made) throw std::runtime_error(made.error());
        app = std::move(*made);
        app->file_level = korvane_core::loudness::FileLevel::EngineLevel();
        app->preset_name = "Warm jazz";
        korvane_test::MidiTrack track;
        // The track sets no tempo, so MIDI's default of 120 quarters a minute holds: 960 ticks a
        // quarter are 1920 a second, and 480 ticks last 0.25 s. Channel 0 here is the channel
        // users call 1.
        track.note_on(delta, 0, 60, 100).note_off(480, 0, 60).end();
        midi = dir.path() / name;
        const auto bytes = korvane_test::midi_file(0, 960, {track});
        // The unnamed stream closes at the end of this statement, so the file is complete on disk
        // before load_file opens it.
        std::ofstream(midi, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        app->load_file(midi, false);
    }
    // Renders and waits for the result to be collected; the status line.
    std::string render() {
        // The press returns while the job still runs; the status holds the outcome once a tick has
        // collected it.
        app->render_file();
        wait();
        return app->status;
    }
    void wait() {
        EXPECT_TRUE(korvane_test::eventually([&] {
            app->tick();
            return !app->rendering;
        }));
    }
    std::filesystem::path recordings() const { return dir.path() / "recordings"; }

    // Declared first, so the constructor can set it up before anything needs the folder, and
    // destroyed last, after the App that has its home there.
    korvane_test::TempFolder dir;
    World world;
    std::unique_ptr<App> app;
    std::filesystem::path midi;
};

TEST(RenderFile, NumbersTheFilesNamedForTheSongAndThePreset) {
    Rendering r("render-names");
    // Taken before the press, so the time measured here covers the whole render and bounds the
    // seconds the message claims.
    const auto began = std::chrono::steady_clock::now();
    const auto said = r.render();
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // In the name " (" becomes a single underscore and the closing bracket leaves none of its own:
    // "Moon River (live)" gives Moon_River_live, then come the preset and a number of three
    // digits.
    EXPECT_TRUE(said.starts_with("Rendered Moon_River_live_Warm_jazz_001.flac in the recordings folder (0:0")) << said;
    // The whole seconds it took: 0 on a quiet machine, more on a loaded one, never more than waited.
    std::smatch took;
    ASSERT_TRUE(std::regex_search(said, took, std::regex(R"(\. It took (\d+) s\.$)"))) << said;
    EXPECT_LE(std::stod(took[1].str()), std::ceil(waited)) << said;
    EXPECT_EQ(said.find("layers"), std::string::npos);
    ASSERT_TRUE(r.app->dialog);
    // Points into the open dialog, so it is good for as long as that dialog is not replaced.
    const auto* shown = std::get_if<korvane::live::Dialog::Rendered>(&r.app->dialog->value);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->path, r.recordings() / "Moon_River_live_Warm_jazz_001.flac");
    EXPECT_EQ(shown->message, said);

    // The sound is the note as the engine played it: 1000 Hz from the start.
    const auto decoded = korvane_core::audio::decode(shown->path);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(decoded->rate, 48000u);
    EXPECT_EQ(decoded->samples.size(), 2u * 12000);  // the note's quarter second
    // At 48,000 frames a second a 1000 Hz cycle takes 48 frames, so frame 12 is a quarter cycle
    // in, where the sine is 1. Velocity 100 then gives 0.5 * 100 / 127, about 0.394, in the left
    // channel.
    EXPECT_NEAR(decoded->samples[2 * 12], 0.5 * 100.0 / 127.0 * std::sin(2 * M_PI * 1000.0 * 12 / 48000.0), 1e-3);

    // A second render, with a dialog open: the next number, the dialog left as it is.
    r.render();
    EXPECT_TRUE(r.app->status.starts_with("Rendered Moon_River_live_Warm_jazz_002.flac")) << r.app->status;
    // A file of another type takes a number too, and counting goes on from the highest one: after
    // 041 comes 042, though 003 is free.
    std::ofstream(r.recordings() / "Moon_River_live_Warm_jazz_041.mid") << "x";
    r.render();
    EXPECT_TRUE(r.app->status.starts_with("Rendered Moon_River_live_Warm_jazz_042.flac")) << r.app->status;
    EXPECT_EQ(std::get<korvane::live::Dialog::Rendered>(r.app->dialog->value).path,
              r.recordings() / "Moon_River_live_Warm_jazz_001.flac");
}

// A render that the disk has no room for names the file it was to become, and leaves nothing.
TEST(RenderFile, AFullDiskNamesTheFile) {
    Rendering r("render-full");
    // Made beforehand, so the audio file is what meets the limit, and is_empty below has a folder
    // to look into; it throws on a missing one.
    std::filesystem::create_directory(r.recordings());
    std::string said;
    {
        // Lives for this block alone, so the checks after it run without the limit.
        const korvane_test::SmallDisk full(64);
        said = r.render();
    }
    EXPECT_EQ(said, "The render failed: " + (r.recordings() / "Moon_River_live_Warm_jazz_001.flac").string() +
                        ": File too large (os error 27).");
    EXPECT_TRUE(std::filesystem::is_empty(r.recordings()));
}

TEST(RenderFile, ASecondPressStopsItAndNothingIsWritten) {
    Rendering r("render-stop");
    r.world.builds->hold = true;  // the job waits in its engine build
    r.app->render_file();
    EXPECT_EQ(r.app->status, "Rendering the file to audio. Press Render again to stop it.");
    r.app->render_file();
    EXPECT_EQ(r.app->status, "Stopping the render.");
    // Let go after the second press: a job free to run earlier could finish before the stop
    // reached it.
    r.world.builds->hold = false;
    r.wait();
    EXPECT_EQ(r.app->status, "The render was stopped. Nothing was written.");
    EXPECT_FALSE(r.app->dialog);
    // The folder may or may not have been made by then, and either will do. Existence is asked
    // first because is_empty throws when there is no folder.
    EXPECT_TRUE(!std::filesystem::exists(r.recordings()) || std::filesystem::is_empty(r.recordings()));
}

// Past the song, the levelling and the writing of a long render take seconds of their own: the
// progress tells them apart from a render stuck at 100%, and a press then stops nothing.
TEST(RenderFile, TheProgressTellsTheFinishingStages) {
    Rendering r("render-stages");
    r.world.builds->hold = true;
    r.app->render_file();
    ASSERT_TRUE(r.app->rendering);
    // A copy of the shared pointer: the tick that collects the result clears App::rendering, and
    // the stage is read after that.
    const auto stage = r.app->rendering->stage;
    EXPECT_EQ(korvane::live::render_progress(*r.app->rendering, true), "Rendering 0% (stop)");
    r.world.builds->hold = false;
    r.wait();
    EXPECT_EQ(stage->load(), korvane::live::RenderStage::Writing);  // the job went through its stages

    using korvane::live::RenderStage;
    // For each stage, the button's text and the longer note; the second argument of
    // render_progress chooses between them, true for the button.
    const std::tuple<RenderStage, const char*, const char*> shown[] = {
        {RenderStage::Rendering, "Rendering 42% (stop)", "rendering to audio 42%"},
        {RenderStage::Levelling, "Levelling\u2026", "rendering to audio: levelling"},
        {RenderStage::Writing, "Writing FLAC\u2026", "rendering to audio: writing the file"},
    };
    for (const auto& [now, button, note] : shown) {
        auto [tx, rx] = korvane::chan::oneshot<korvane::live::Rendering::Result>();
        // Progress counts in thousandths, so 420 reads as 42%. The thread is an empty one with
        // nothing to join, and as no tick runs in this loop, the made-up render stays until the
        // next turn replaces it.
        r.app->rendering.emplace(std::move(rx), std::make_shared<std::atomic<std::uint32_t>>(420),
                                 std::make_shared<std::atomic<bool>>(false),
                                 std::make_shared<std::atomic<RenderStage>>(now), std::jthread());
        EXPECT_EQ(korvane::live::render_progress(*r.app->rendering, true), button);
        EXPECT_EQ(korvane::live::render_progress(*r.app->rendering, false), note);
        r.app->render_file();
        // A press raises the stop flag in the Rendering stage alone; in the two later ones it
        // stays down and the status says why.
        EXPECT_EQ(r.app->rendering->stop->load(), now == RenderStage::Rendering) << button;
        EXPECT_EQ(r.app->status, now == RenderStage::Rendering
                                     ? "Stopping the render."
                                     : "The render is being written and can no longer be stopped.");
    }
    r.app->rendering.reset();
}

TEST(RenderFile, RefusalsAndFailures) {
    {
        Rendering r("render-nothing-loaded");
        // The fixture has loaded a song, so it is taken away again to get the state before any
        // file was opened.
        r.app->file_play.reset();
        r.app->render_file();
        EXPECT_EQ(r.app->status, "Open a MIDI file first. Render to audio then writes it as audio with the sound as it is.");
        EXPECT_FALSE(r.app->rendering);
    }
    {
        Rendering r("render-muted");
        // Slot A is the one slot on at the start, so muting it leaves nothing to hear. The refusal
        // comes at the press, before a job starts.
        r.app->slot_mute[0] = true;
        r.app->render_file();
        EXPECT_EQ(r.app->status, "Nothing is heard: every layer is muted, so there's nothing to render.");
        EXPECT_FALSE(r.app->rendering);
    }
    {
        Rendering r("render-no-engine");
        // The reason brings its own full stop, and the status must not end in two.
        r.world.builds->fail = "no engine for this sound.";
        EXPECT_EQ(r.render(), "The render failed: no engine for this sound.");
    }
    {
        // 28,000,000 ticks at 1920 a second: 4:03:03.
        Rendering r("render-long", "far.mid", 28'000'000);
        // 28,000,000 / 1920 is 14,583.33 s, and the note makes it 14,583.58. Four hours are 14,400
        // s, which leaves 183 s, or 3:03; the fraction is dropped, not rounded.
        EXPECT_EQ(r.render(), "The render failed: far.mid: the song lasts 4:03:03 (longer than 4 hours).");
    }
    {
        Rendering r("render-gone");
        // Removed after loading: the job reads the song from disk again, so a file that has gone
        // since makes the render fail.
        std::filesystem::remove(r.midi);
        EXPECT_EQ(r.render(), "The render failed: Moon River (live).mid: No such file or directory (os error 2).");
    }
    {
        Rendering r("render-damaged");
        // Opening for writing empties the file first, so none of the song loaded before is left in
        // it.
        std::ofstream(r.midi) << "not a song";
        EXPECT_TRUE(r.render().starts_with("The render failed: Moon River (live).mid: invalid MIDI file: ")) << r.app->status;
    }
    {
        Rendering r("render-folder");
        std::ofstream(r.recordings()) << "a file where the folder goes";
        EXPECT_TRUE(r.render().starts_with("The render failed: the recordings folder could not be made: ")) << r.app->status;
    }
}

TEST(RenderFile, TheMessageCountsLayersAndNamesTheSlotsLeftOut) {
    Rendering r("render-layers");
    r.app->slot_on = {true, true, true, true};
    // With four slots on, muting B and D leaves two layers for the count and two slots for the
    // list.
    r.app->slot_mute = {false, true, false, true};
    const auto said = r.render();
    EXPECT_NE(said.find(", 2 layers, without B and D (muted or not soloed), faded out)."), std::string::npos) << said;
}

TEST(WithoutText, ListsTheSlotsThatAreOnButNotHeard) {
    using korvane::live::without_text;
    using Flags = std::array<bool, 4>;
    struct Case {
        // One flag a slot, from A to D; an empty pair of braces in the cases below sets all four
        // to false.
        Flags on, solo, mute;
        // When set, slots that are on are listed though none is muted or soloed, as the last case
        // shows.
        bool compared;
        std::string_view text;
    };
    const Case cases[] = {
        {{1, 0, 0, 0}, {}, {}, false, ""},
        {{1, 1, 1, 1}, {}, {0, 1, 0, 1}, false, ", without B and D (muted or not soloed)"},
        {{1, 0, 1, 0}, {}, {0, 1, 0, 1}, false, ""},  // muted but not on: never listed
        {{1, 1, 1, 0}, {0, 1, 0, 0}, {}, false, ", without A and C (muted or not soloed)"},
        {{1, 1, 1, 0}, {0, 1, 1, 0}, {0, 0, 1, 0}, false, ", without A and C (muted or not soloed)"},
        {{1, 1, 0, 0}, {0, 0, 1, 0}, {}, false, ""},  // a soloed slot that is off solos nothing
        {{1, 0, 1, 0}, {}, {}, true, ", without A and C (muted or not soloed)"},
    };
    // In the fifth case A, B and C are on, B and C are soloed and C is muted. A drops out for want
    // of a solo, C because a mute beats its solo, and B is heard, which gives "without A and C".
    for (const auto& c : cases) EXPECT_EQ(without_text(c.on, c.solo, c.mute, c.compared), c.text);
}

}  // namespace
