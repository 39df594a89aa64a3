/*
 * Starts the whole application through App::create with steered services and checks what it makes
 * of its options, its settings file and the devices it finds. Most tests write a settings file in
 * a temporary folder, create the app, and compare its fields, the file left behind and the lines
 * sent to the error stream. Notices are followed by hand: status_drawn tells the app that a frame
 * showed the text, the World's clock is moved, and tick lets the next one up. The services point
 * back into the World, so a World has to be declared before its app and outlive it.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "app_fixture.hpp"
#include "korvane/live/settings.hpp"
#include "korvane/product/product.hpp"
#include "platform/audio/fake_hw.hpp"
#include "platform/audio/fake_shared.hpp"
#include "platform/udp.hpp"
#include "support/midi_writer.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using korvane::live::App;
using korvane_live_test::World;

// Binary mode keeps line ends as they are, so files can be compared byte for byte. A file that
// cannot be opened reads as an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces whatever the file held. The stream is a temporary, so it is flushed and closed when the
// statement ends and the app can read the whole text straight away.
void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

TEST(AppSay, AppendsAfterOneSpace) {
    korvane_test::TempFolder dir("app-say");
    World world;
    auto app = App::create(korvane_live_test::silent_args(dir.path() / "settings.json"), world.services());
    ASSERT_TRUE(app) << app.error();
    App& a = **app;
    // Starting from an empty line shows that the first sentence gets no space before it.
    a.status.clear();
    a.say("First.");
    EXPECT_EQ(a.status, "First.");
    a.say("Second.");
    EXPECT_EQ(a.status, "First. Second.");
    // Plain assignment replaces the line and say appends to whatever stands there, so the earlier
    // two sentences do not come back.
    a.status = "Replaced.";
    a.say("More.");
    EXPECT_EQ(a.status, "Replaced. More.");
}

TEST(AppCreate, AFreshAppHoldsTheStartValues) {
    korvane_test::TempFolder dir("app-fresh");
    World world;
    // The folder "deeper" does not exist yet; the file check at the end therefore also shows that
    // keeping a setting creates missing folders.
    const auto path = dir.path() / "deeper" / "settings.json";
    auto app = App::create(korvane_live_test::silent_args(path), world.services());
    ASSERT_TRUE(app) << app.error();
    const App& a = **app;
    EXPECT_EQ(world.builds->count.load(), 1);
    // Mode 2 is the silent output. In the other tests here 0 is shared, 1 is exclusive and 3 is
    // the host's.
    EXPECT_EQ(a.output_mode, 2u);
    EXPECT_EQ(a.player->rate(), 48000.0);
    EXPECT_DOUBLE_EQ(a.delay, 0.02);
    EXPECT_EQ(a.dynamics, 18.0);
    EXPECT_EQ(a.engine_spec.dynamics, 18.0);
    EXPECT_EQ(a.sliders, 2);
    EXPECT_EQ((std::array<bool, 4>{true, false, false, false}), a.slot_on);
    // The three slots that are off are filled as well: each holds the start sound both as its
    // sound and as its preset, so none begins with a difference between the two.
    for (const auto& slot : a.slots) {
        EXPECT_EQ(slot.sound, a.sound);
        EXPECT_EQ(slot.preset, a.sound);
        EXPECT_EQ(slot.name, korvane::product::current().default_sound_name);
        EXPECT_TRUE(slot.undo.empty());
    }
    for (const auto& mix : a.slot_mix) EXPECT_EQ(mix, korvane::live::FULL_MIX);
    EXPECT_EQ(a.preset_name, korvane::product::current().default_sound_name);
    EXPECT_TRUE(a.undo.empty());
    EXPECT_FALSE(a.dialog);
    EXPECT_TRUE(a.has_next);
    EXPECT_FALSE(a.has_prev);
    EXPECT_TRUE(a.take_loop->load());
    EXPECT_EQ(a.touch, korvane::touch::Touch{});
    EXPECT_EQ(a.recordings, fs::path("recordings"));
    EXPECT_EQ(a.status, "");
    // A first run keeps the slider view it chose.
    EXPECT_EQ(slurp(path), "{\n  \"sliders\": \"2\",\n  \"version\": 1\n}");
}

// Kept values against what construction makes of them, in silent mode.
TEST(AppCreate, KeptChoicesTable) {
    struct Case {
        const char* name;
        // No file and a file without the key are different cases: the first gives view 2, the
        // second view 3.
        std::optional<std::string> file;  // the settings file before, none for no file
        // The delay as the start options give it. 0.02 is also what an app has when no delay is
        // given, and a valid kept delay takes its place.
        double delay_option;
        double delay;
        double dynamics;
        std::uint8_t sliders;
        // Left empty in the rows that are about the delay or the dynamics, where the file is not
        // compared.
        std::optional<std::string> after;  // the file after, when it is checked
    };
    // A kept delay counts only when it is usable and the option is at 0.02: 0.05 is taken, but
    // loses to an option of 0.03, while 3, 0.005 and "soon" all fall back to 0.02. Dynamics are
    // pulled into range instead of refused: -4 becomes 0, 4 becomes 6, 100 becomes 60, and only
    // text that is no number gives 18. A slider view that is present, even the unusable "4", is
    // left in the file as written.
    const Case cases[] = {
        {"first run", std::nullopt, 0.02, 0.02, 18, 2, "{\n  \"sliders\": \"2\",\n  \"version\": 1\n}"},
        {"no sliders", R"({"version": 1})", 0.02, 0.02, 18, 3, "{\n  \"sliders\": \"3\",\n  \"version\": 1\n}"},
        {"kept view", R"({"sliders": "+1"})", 0.02, 0.02, 18, 1, R"({"sliders": "+1"})"},
        {"view out of range", R"({"sliders": "4"})", 0.02, 0.02, 18, 3, R"({"sliders": "4"})"},
        {"kept delay", R"({"sliders": "2", "delay": "0.05"})", 0.02, 0.05, 18, 2, {}},
        {"delay option wins", R"({"sliders": "2", "delay": "0.05"})", 0.03, 0.03, 18, 2, {}},
        {"delay too long", R"({"sliders": "2", "delay": "3"})", 0.02, 0.02, 18, 2, {}},
        {"delay under the floor", R"({"sliders": "2", "delay": "0.005"})", 0.02, 0.02, 18, 2, {}},
        {"delay not a number", R"({"sliders": "2", "delay": "soon"})", 0.02, 0.02, 18, 2, {}},
        {"dynamics below 0", R"({"sliders": "2", "dynamics": "-4"})", 0.02, 0.02, 0, 2, {}},
        {"dynamics low", R"({"sliders": "2", "dynamics": "4"})", 0.02, 0.02, 6, 2, {}},
        {"dynamics high", R"({"sliders": "2", "dynamics": "100"})", 0.02, 0.02, 60, 2, {}},
        {"dynamics not a number", R"({"sliders": "2", "dynamics": "x"})", 0.02, 0.02, 18, 2, {}},
        {"dynamics kept", R"({"sliders": "2", "dynamics": "24.5"})", 0.02, 0.02, 24.5, 2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row, since the app may write the settings file and the next row
        // must not find it.
        korvane_test::TempFolder dir("app-table");
        const auto path = dir.path() / "settings.json";
        if (c.file) put(path, *c.file);
        World world;
        auto args = korvane_live_test::silent_args(path);
        args.delay = c.delay_option;
        auto app = App::create(args, world.services());
        ASSERT_TRUE(app) << app.error();
        EXPECT_DOUBLE_EQ((*app)->delay, c.delay);
        EXPECT_EQ((*app)->dynamics, c.dynamics);
        // The engine's specification has to carry the corrected value, not the one read from the
        // file.
        EXPECT_EQ((*app)->engine_spec.dynamics, c.dynamics);
        EXPECT_EQ((*app)->sliders, c.sliders);
        if (c.after) {
            EXPECT_EQ(slurp(path), *c.after);
        }
    }
}

TEST(AppCreate, HostModeTouchesNoSettings) {
    korvane_test::TempFolder dir("app-host");
    World world;
    // A roaming folder is offered on purpose: the emptiness check at the end would mean little if
    // the app had nowhere to write.
    world.roaming = dir.path();
    korvane::live::LiveArgs args;
    args.host = 44100;
    args.delay = 0.004;
    // The OSC port and the video request are options the host mode sets aside, as the port of 0
    // and the missing request below show. The rate and the delay are taken as given.
    args.osc_in = 9313;
    args.video.make_video = "song.mid";
    auto app = App::create(args, world.services());
    ASSERT_TRUE(app) << app.error();
    const App& a = **app;
    EXPECT_EQ(a.output_mode, 3u);
    EXPECT_EQ(a.player->rate(), 44100.0);
    EXPECT_FALSE(a.settings_path);
    EXPECT_EQ(a.sliders, 2);
    EXPECT_EQ(a.osc_port, 0);
    EXPECT_FALSE(a.video_request);
    EXPECT_EQ(a.dynamics, 18.0);
    EXPECT_DOUBLE_EQ(a.delay, 0.004);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(AppCreate, SettingsUnderTheRoamingFolderByDefault) {
    korvane_test::TempFolder dir("app-roaming");
    World world;
    world.roaming = dir.path();
    korvane::live::LiveArgs args;
    args.silent = true;
    auto app = App::create(args, world.services());
    ASSERT_TRUE(app) << app.error();
    const auto expected = dir.path() / "Ostrel" / std::string(korvane::product::current().name) / "settings.json";
    EXPECT_EQ((*app)->settings_path, expected);
    // Read back from the file itself, which shows that the path was not only worked out but also
    // written to.
    EXPECT_EQ(korvane::live::setting(expected, "sliders"), "2");

    // No folder named by the system: no settings, view 3.
    World nowhere;
    // This World names no roaming folder and the arguments give no settings path, so the app has
    // to start without either.
    auto bare = App::create(args, nowhere.services());
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_FALSE((*bare)->settings_path);
    EXPECT_EQ((*bare)->sliders, 3);
}

TEST(AppCreate, ErrorsOfTheSoundAndTheFirstEngineEndConstruction) {
    korvane_test::TempFolder dir("app-errors");
    World world;
    auto args = korvane_live_test::silent_args(dir.path() / "settings.json");
    args.sound.sets = {"no_such_knob=1"};
    auto bad_set = App::create(args, world.services());
    ASSERT_FALSE(bad_set);
    // The wording is left open here; only an empty error would fail. The engine's refusal further
    // down has to come through word for word.
    EXPECT_FALSE(bad_set.error().empty());

    // The bad knob has to go first, or construction would end on it again before an engine is
    // asked for.
    args.sound.sets.clear();
    world.builds->fail = "the engine refused";
    auto refused = App::create(args, world.services());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the engine refused");
}

TEST(AppCreate, MidiOutNamedButMissingIsReported) {
    korvane_test::TempFolder dir("app-midi-out");
    World world;
    // Some other port is present, so the message has to come from comparing names and not from
    // finding an empty list.
    world.out_ports = {"Other Port"};
    auto args = korvane_live_test::silent_args(dir.path() / "settings.json");
    args.midi_out = "Synth";
    auto app = App::create(args, world.services());
    ASSERT_TRUE(app) << app.error();
    EXPECT_EQ((*app)->status, "The MIDI port “Synth” isn't connected. Choose another.");

    world.out_ports = {"SYNTH"};  // letter case does not matter
    auto present = App::create(args, world.services());
    ASSERT_TRUE(present) << present.error();
    EXPECT_EQ((*present)->status, "");
}

// What goes wrong at the start reaches the status line, holds it for a while against what the
// rest of the start says (which shows after it), and is copied to the error stream.
TEST(AppCreate, WhatGoesWrongAtTheStartIsShownLongEnoughToRead) {
    korvane_test::TempFolder dir("app-start-notices");
    World world;
    // A frame shows the notice; its time runs from there.
    auto tick_past_hold = [&](App& a) {
        a.status_drawn(a.status);
        // Exactly the hold is enough: a notice still stands one millisecond earlier and gives way
        // at the full time.
        world.clock += korvane::live::NOTICE_HOLD;
        a.tick();
    };

    // An unreadable settings file: kept byte for byte beside the fresh one, and said where.
    const auto garbage_at = dir.path() / "garbage" / "settings.json";
    const std::string garbage = "{\"preset\": \"file:/home/me/My Tone.json\", \"delay\": \"0.05\"";  // cut short
    put(garbage_at, garbage);
    auto started = App::create(korvane_live_test::silent_args(garbage_at), world.services());
    ASSERT_TRUE(started) << started.error();
    const auto kept = korvane::live::unreadable_name(garbage_at, std::chrono::system_clock::now(), 1);
    EXPECT_EQ(slurp(kept), garbage);
    // The unreadable file does not count as a first run, so the view is 3 and not 2. Nothing is
    // salvaged from the text either: its preset and its delay are absent from the fresh file.
    EXPECT_EQ(slurp(garbage_at), "{\n  \"sliders\": \"3\",\n  \"version\": 1\n}");
    EXPECT_EQ((*started)->status,
              "The settings could not be read; the old file is kept as " + kept.filename().string() + ".");
    EXPECT_EQ(world.errors,
              std::vector<std::string>{"settings " + garbage_at.string() + ": could not be read; kept as " + kept.string() + "\n"});
    // The three starts share one World, so this app is ended before the error list is cleared and
    // the next app is made.
    started->reset();

    // A folder where the file should be: the program starts on its defaults, says so once, and
    // never tries to keep a choice there.
    world.errors.clear();
    const auto folder = dir.path() / "folder" / "settings.json";
    // Creates a directory at the very path where the settings file is expected.
    fs::create_directories(folder);
    auto blocked = App::create(korvane_live_test::silent_args(folder), world.services());
    ASSERT_TRUE(blocked) << blocked.error();
    App& b = **blocked;
    const std::string cannot = "The settings file " + folder.string() +
                               " can't be used: it is a folder. Korvane starts on its defaults and keeps no settings.";
    EXPECT_EQ(b.status, cannot);
    EXPECT_EQ(world.errors, std::vector<std::string>{"settings " + folder.string() +
                                                     ": it is a folder; starting on the defaults, nothing is kept there\n"});
    b.set_sliders(1);  // the slider view's own sentence waits behind the notice
    b.tick();
    EXPECT_EQ(b.status, cannot);
    // The waiting sentence about the sliders is ordinary news and adds nothing to the error
    // stream; only the notice was copied there.
    EXPECT_EQ(world.errors.size(), 1u);
    EXPECT_TRUE(fs::is_directory(folder));
    tick_past_hold(b);
    EXPECT_EQ(b.status, "Settings: hidden.");
    blocked->reset();

    // A busy OSC port with a file given: the port's message first, then the file's.
    auto other = platform::udp::Socket::bind(platform::udp::Address::loopback_v4(0));
    // Port 0 lets the system pick a free port. The socket stays open to the end of the test, so
    // the app is sure to find that port taken.
    ASSERT_TRUE(other);
    korvane_test::MidiTrack track;
    // A single note from tick 0 to 480 is enough for the file to be accepted as a song.
    track.note_on(0, 0, 60, 90).note_off(480, 0, 60).end();
    const auto bytes = korvane_test::midi_file(0, 480, {track});
    const auto song = dir.path() / "song.mid";
    std::ofstream(song, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    auto args = korvane_live_test::silent_args(dir.path() / "osc" / "settings.json");
    args.osc_in = other->port();
    args.file = song;
    auto busy = App::create(args, world.services());
    ASSERT_TRUE(busy) << busy.error();
    App& o = **busy;
    EXPECT_TRUE(o.status.starts_with(fmt::format("OSC is off: port {} is in use", other->port()))) << o.status;
    // No frame has been reported as drawn yet, so a tick alone must not let the notice go.
    o.tick();
    EXPECT_TRUE(o.status.starts_with("OSC is off")) << o.status;
    tick_past_hold(o);
    EXPECT_EQ(o.status, "Opened song.mid. Click Play (or press Space) to hear it.");
}

// A kept preset that is broken or gone is the news the user needs most at a start: the sound
// they left is not the one they hear. With a busy OSC port and a file that is no regular file
// to tell of as well, each reason holds the line in its turn, in the order the start met them,
// and each is on the error stream once.
TEST(AppCreate, AKeptPresetsReasonIsReadInItsTurnWithTheStartsOtherNews) {
    korvane_test::TempFolder dir("app-kept-preset-news");
    const auto& product = korvane::product::current();
    const auto broken = dir.path() / "Broken Tone.json";
    put(broken, "{\"base\": \"default\", \"params\": ");  // cut short
    const auto gone = dir.path() / "Gone Tone.json";
    auto other = platform::udp::Socket::bind(platform::udp::Address::loopback_v4(0));
    ASSERT_TRUE(other);
    const std::string osc = fmt::format("OSC is off: port {} is in use by another program. {} takes the port as "
                                        "soon as it is free.",
                                        other->port(), product.name);
    struct Case {
        fs::path kept;
        // An error line that ends in a line break is compared whole. Without one it is only the
        // beginning, for the damaged preset, whose line goes on with details the test does not
        // fix.
        std::string said, error_line;
    };
    const Case cases[] = {
        {broken,
         fmt::format("Can't open the preset “Broken Tone”: the file is damaged or was made by another version of {}.",
                     product.name),
         "preset Broken Tone: "},
        {gone,
         fmt::format("The preset “Gone Tone” isn't there any more. {} starts on {}.", product.name,
                     product.default_sound_name),
         fmt::format("preset Gone Tone: {} isn't there any more; starting on {}\n", gone.string(),
                     product.default_sound_name)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kept);
        World world;
        // Each case keeps its settings in a folder named after its preset, "Broken Tone" or "Gone
        // Tone", so the first start leaves nothing for the second.
        const auto settings = dir.path() / c.kept.stem() / "settings.json";
        // The choice is stored before the app exists, as an earlier run would have left it; the
        // prefix "file:" marks a path.
        korvane::live::keep_setting(settings, "preset", "file:" + c.kept.string());
        auto args = korvane_live_test::silent_args(settings);
        args.home = dir.path();
        args.osc_in = other->port();
        // A device that can be opened but never ends: the app has to refuse it by its type, as
        // reading it to the end would never finish.
        args.file = "/dev/zero";
        auto started = App::create(args, world.services());
        ASSERT_TRUE(started) << started.error();
        App& a = **started;
        const std::string file = "/dev/zero can't be played: it is not a regular file.";
        // The order of this list is part of the check: the preset first, then the port, then the
        // file.
        for (const std::string& shown : {c.said, osc, file}) {
            EXPECT_EQ(a.status, shown);
            a.tick();
            EXPECT_EQ(a.status, shown) << "before a frame has shown it";
            a.status_drawn(a.status);
            // One millisecond short of the hold the notice must still stand. The further
            // millisecond below completes it, and the tick after that brings up the notice which
            // the next pass expects at its start.
            world.clock += korvane::live::NOTICE_HOLD - std::chrono::milliseconds(1);
            a.tick();
            EXPECT_EQ(a.status, shown) << "within its time";
            world.clock += std::chrono::milliseconds(1);
            a.tick();
        }
        EXPECT_EQ(a.preset_name, product.default_sound_name);
        // One line for each notice, although each was ticked over several times. The test has to
        // stop here if the count is wrong, because the lines are then read by index.
        ASSERT_EQ(world.errors.size(), 3u);
        if (c.error_line.ends_with('\n')) {
            EXPECT_EQ(world.errors[0], c.error_line);
        } else {
            EXPECT_TRUE(world.errors[0].starts_with(c.error_line)) << world.errors[0];
            EXPECT_NE(world.errors[0].find(c.kept.string()), std::string::npos) << world.errors[0];
        }
        EXPECT_EQ(world.errors[1], osc + "\n");
        EXPECT_EQ(world.errors[2], "file /dev/zero: it is not a regular file\n");
        // The kept preset stays kept: the file may be put back or put right.
        EXPECT_EQ(korvane::live::setting(settings, "preset"), "file:" + c.kept.string());
    }
}

class AppStatsLog : public ::testing::Test {
protected:
    // The environment belongs to the whole process. Clearing it here rather than in the test body
    // also covers a test that an assertion ends early.
    void TearDown() override { ::unsetenv("KORVANE_STATS_LOG"); }
};

TEST_F(AppStatsLog, HeaderOnlyForANewOrEmptyLog) {
    korvane_test::TempFolder dir("app-stats");
    std::string header;
    // Tabs go between the columns only: two columns a and b would give a, a tab and b, and the
    // line break follows after the loop.
    for (auto column : korvane::live::STATS_COLUMNS) header += std::string(header.empty() ? "" : "\t") + std::string(column);
    header += '\n';
    const auto fresh = dir.path() / "fresh.tsv";
    const auto empty = dir.path() / "empty.tsv";
    const auto kept = dir.path() / "kept.tsv";
    put(empty, "");
    put(kept, "rows\n");
    // The three logs are one that does not exist, one of zero bytes and one with a row. The first
    // two get the header; the third stays as it is. The variable is set before each start because
    // the app takes the path from it then.
    for (const auto& [log, after] : {std::pair{fresh, header}, std::pair{empty, header}, std::pair{kept, std::string("rows\n")}}) {
        ::setenv("KORVANE_STATS_LOG", log.c_str(), 1);
        World world;
        auto app = App::create(korvane_live_test::silent_args(dir.path() / "settings.json"), world.services());
        ASSERT_TRUE(app) << app.error();
        EXPECT_EQ((*app)->stats_log, log);
        EXPECT_EQ(slurp(log), after) << log;
    }
    ::setenv("KORVANE_STATS_LOG", "", 1);
    World world;
    auto app = App::create(korvane_live_test::silent_args(dir.path() / "settings.json"), world.services());
    ASSERT_TRUE(app) << app.error();
    // A variable that is set but empty counts as no log at all.
    EXPECT_FALSE((*app)->stats_log);
}

// Puts a fake card and a fake shared output in place of the real devices for each test. They are
// installed for the whole process, so TearDown hands over null to keep them from reaching later
// tests. Both start with nothing plugged in; a test adds the devices it needs.
class AppExclusive : public ::testing::Test {
protected:
    void SetUp() override {
        platform::audio::install_hw(hw);
        platform::audio::install_shared(shared);
    }
    void TearDown() override {
        platform::audio::install_hw(nullptr);
        platform::audio::install_shared(nullptr);
    }
    std::shared_ptr<platform::audio::FakeHw> hw = std::make_shared<platform::audio::FakeHw>();
    std::shared_ptr<platform::audio::FakeShared> shared = std::make_shared<platform::audio::FakeShared>();
};

TEST_F(AppExclusive, ARefusedCardFallsBackToSharedWithTheReason) {
    korvane_test::TempFolder dir("app-exclusive");
    const auto path = dir.path() / "settings.json";
    put(path, R"({"sliders": "2", "output": "exclusive", "delay": "0.005"})");
    // Only the shared output gets a device. The fake card has none, so the exclusive mode that the
    // settings ask for must be refused.
    shared->plug({"Speakers", 48000, 2});
    World world;
    korvane::live::LiveArgs args;
    args.settings = path;
    auto app = App::create(args, world.services());
    ASSERT_TRUE(app) << app.error();
    // The reason is asked from the player instead of being written out, so the test follows its
    // wording.
    const auto exclusive_error = korvane::player::output_rate(korvane::player::Mode::Exclusive, 0).error();
    EXPECT_EQ((*app)->output_mode, 0u);
    // The kept 0.005 is under the shared output's floor, so after the fallback the delay is 0.02.
    EXPECT_DOUBLE_EQ((*app)->delay, 0.02);
    EXPECT_EQ((*app)->status, "Exclusive mode isn't available (" + exclusive_error + "). " +
                                  std::string(korvane::product::current().name) + " plays through the shared output.");

    // With no shared output either, the exclusive reason is what stops construction, with the
    // ways on; without a device at all, the same for the shared output's reason.
    const std::string name(korvane::product::current().name);
    auto ways_on = [&](std::string_view reason) {
        return name + " can't play: " + std::string(reason) +
               ". Start the sound server (PipeWire or PulseAudio) and open " + name +
               " again, or start it with --silent to use it without sound.";
    };
    shared->unplug();
    // The settings still ask for exclusive mode, so its reason is the one reported although the
    // shared output failed too.
    auto none = App::create(args, world.services());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), ways_on(exclusive_error));
    // No file exists at this path, so no output is kept and the app tries the shared one; this
    // time the error carries that output's reason.
    args.settings = dir.path() / "shared.json";
    auto no_device = App::create(args, world.services());
    ASSERT_FALSE(no_device);
    EXPECT_EQ(no_device.error(), ways_on("no audio output device"));
}

// Every message of the start is read in its turn and is on standard error once: a refused card's
// reason did replace the missing MIDI port's words before the first frame could show them.
TEST_F(AppExclusive, EveryStartMessageIsReadInItsTurn) {
    korvane_test::TempFolder dir("app-exclusive-turns");
    const auto path = dir.path() / "settings.json";
    put(path, R"({"sliders": "2", "output": "exclusive", "delay": "0.005"})");
    shared->plug({"Speakers", 48000, 2});
    World world;
    // Gives the start a second thing to report: the port "Synth" is not in the list.
    world.out_ports = {"Other Port"};
    korvane::live::LiveArgs args;
    args.settings = path;
    args.midi_out = "Synth";
    auto app = App::create(args, world.services());
    ASSERT_TRUE(app) << app.error();
    App& a = **app;
    const auto exclusive_error = korvane::player::output_rate(korvane::player::Mode::Exclusive, 0).error();
    const std::string port = "The MIDI port “Synth” isn't connected. Choose another.";
    const std::string card = "Exclusive mode isn't available (" + exclusive_error + "). " +
                             std::string(korvane::product::current().name) + " plays through the shared output.";
    for (const std::string& shown : {port, card}) {
        // In the first pass this tick must leave the port's notice alone, as no frame has shown
        // it. In the second, the clock has just reached the full hold, so the same call brings up
        // the card's notice.
        a.tick();
        EXPECT_EQ(a.status, shown);
        a.status_drawn(a.status);
        world.clock += korvane::live::NOTICE_HOLD - std::chrono::milliseconds(1);
        a.tick();
        EXPECT_EQ(a.status, shown) << "within its time";
        world.clock += std::chrono::milliseconds(1);
    }
    // Comparing the whole list fixes the order and also rules out a message written twice.
    EXPECT_EQ(world.errors, (std::vector<std::string>{port + "\n", card + "\n"}));
}

TEST_F(AppExclusive, AKeptDelayUnderTheFloorTakesTheExclusiveFloor) {
    korvane_test::TempFolder dir("app-exclusive-floor");
    const auto path = dir.path() / "settings.json";
    put(path, R"({"sliders": "2", "output": "exclusive", "delay": "0.005"})");
    // With a card present the exclusive mode opens, unlike in the two tests before.
    hw->plug("Card", {{48000, 0}}, 144);
    World world;
    korvane::live::LiveArgs args;
    args.settings = path;
    auto app = App::create(args, world.services());
    ASSERT_TRUE(app) << app.error();
    EXPECT_EQ((*app)->output_mode, 1u);
    // The kept 0.005 is raised to the exclusive floor of 0.015; it is neither used as it is nor
    // replaced by the 0.02 that the shared output gives.
    EXPECT_DOUBLE_EQ((*app)->delay, 0.015);
    EXPECT_EQ((*app)->status, "Output: " + (*app)->player->name() + ", for " +
                                  std::string(korvane::product::current().name) +
                                  " alone. No other program sounds on it meanwhile.");
}

TEST_F(AppExclusive, SilentOutranksExclusive) {
    korvane_test::TempFolder dir("app-silent-exclusive");
    World world;
    auto args = korvane_live_test::silent_args(dir.path() / "settings.json");
    // Both options are set and no device is plugged in, so a start that succeeds in mode 2 shows
    // that silent was chosen without needing one.
    args.exclusive = true;
    auto app = App::create(args, world.services());
    ASSERT_TRUE(app) << app.error();
    EXPECT_EQ((*app)->output_mode, 2u);
    EXPECT_EQ((*app)->player->rate(), 48000.0);
}

}  // namespace
