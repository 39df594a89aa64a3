/*
 * Drives a headless App through its own members and checks how it handles presets, unsaved
 * changes, knob rounding, key curves, undo, variations and comparisons. The fixture builds an App
 * over a temporary home and settings file; a test then sets fields directly, calls a method and
 * reads back the App's fields, the settings file or the errors collected in world. Deadlines are
 * checked against world.clock, which tests move by hand, and work that waits goes forward through
 * tick(). A test that needs another service or a kept setting must put it in place before
 * App::create, so such tests build an App of their own.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "app_fixture.hpp"
#include "korvane/live/knob_text.hpp"
#include "korvane/live/label.hpp"
#include "korvane/live/settings.hpp"
#include "korvane/presets/built_ins.hpp"
#include "korvane/product/product.hpp"
#include "korvane_base/read_file.hpp"
#include "korvane_core/params/table.hpp"
#include "korvane_core/selections/selector.hpp"
#include "support/eventually.hpp"
#include "support/socket_file.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using korvane::live::App;
using korvane_core::params::Params;
using korvane_live_test::World;
using namespace std::chrono_literals;

// The folder is made first because a fresh temporary home has no presets folder yet. The stream is
// a temporary, so the file is flushed and closed before put returns and the App can read it at
// once.
void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// The result of find_spec is dereferenced unchecked, so the name must be one from the parameter
// table.
const korvane_core::params::ParamSpec& row(std::string_view name) { return *korvane_core::params::find_spec(name); }

// A headless App in a temporary home with its own settings file.
struct Sound : ::testing::Test {
    // Member order matters here: settings is initialised from dir, and members are destroyed in
    // reverse, so the App goes before the world and the folder it was built on.
    korvane_test::TempFolder dir{"sound-state"};
    World world;
    std::unique_ptr<App> app;
    fs::path settings = dir.path() / "settings.json";
    // Read once, in SetUp. A test that sets it must reset app and call SetUp again for the new App
    // to get it.
    std::function<std::uint64_t()> wall_ns;  // the variations' clock; the fixture's seed when empty

    void SetUp() override {
        auto args = korvane_live_test::silent_args(settings);
        // The home is where the App looks for the presets folder, so files put under dir.path() /
        // "presets" show up in its order and list.
        args.home = dir.path();
        auto services = world.services();
        services.wall_ns = wall_ns;
        auto made = App::create(args, std::move(services));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so a() is not reached with
        // an empty pointer.
        ASSERT_TRUE(made) << made.error();
        app = std::move(*made);
    }
    App& a() { return *app; }
    // Goes through the settings path, not the App's fields, so a check with it shows what was
    // really kept for the next start.
    std::optional<std::string> kept(std::string_view key) { return korvane::live::setting(settings, key); }
    // Writes a preset with slots A and C, indexes 0 and 2, and returns the id that open_preset
    // takes for files. Slot C gets a level and a channel that differ from a flat preset's, so a
    // later reset can be seen.
    std::string layered_file() {
        const auto path = dir.path() / "presets" / "Duo.json";
        put(path, R"({"base": "default", "room": "A", "layers": [
            {"slot": "A", "params": {"pluck_point": 0.1}},
            {"slot": "C", "level": -6, "channels": [2], "params": {"pluck_point": 0.2}}]})");
        return "file:" + path.string();
    }
};

// ---- preset ids, order and stepping

TEST_F(Sound, StepsThroughTheOrderWithoutWrapping) {
    const auto& list = korvane::built_ins();
    const auto order = a().preset_order();
    // The order is the default sound, then the built-ins as set:0, set:1 and so on, then saved
    // files. No file exists yet, so the size is one more than the list.
    ASSERT_EQ(order.size(), 1 + list.size());
    a().preset_name = list.back().name;
    EXPECT_EQ(a().preset_step(order, true), std::nullopt);
    // The last built-in has index size - 1, so the step back from it lands on size - 2.
    EXPECT_EQ(a().preset_step(order, false), "set:" + std::to_string(list.size() - 2));
    a().preset_name = "Gone meanwhile";
    // A name that is not in the order has no neighbours: forward starts at the first entry and
    // backward at the last one.
    EXPECT_EQ(a().preset_step(order, true), "builtin:default");
    EXPECT_EQ(a().preset_step(order, false), order.back().first);
    a().preset_name = std::string(korvane::product::current().default_sound_name);
    EXPECT_EQ(a().preset_step(order, false), std::nullopt);
    // An empty order must give no step either, whatever the name is.
    EXPECT_EQ(a().preset_step({}, true), std::nullopt);

    // The last key says nothing and changes nothing.
    a().preset_name = list.back().name;
    a().status = "before";
    a().step_preset(true);
    EXPECT_EQ(a().status, "before");
}

TEST_F(Sound, StepsAskFirstOverChangesAndTheTickFollows) {
    const auto& list = korvane::built_ins();
    // The last but one built-in has a neighbour on both sides, so both flags can be seen true
    // before the step forward makes one of them false.
    a().open_preset("set:" + std::to_string(list.size() - 2));
    a().tick();
    EXPECT_TRUE(a().has_prev);
    EXPECT_TRUE(a().has_next);
    a().step_preset(true);
    EXPECT_EQ(a().preset_name, list.back().name);
    // The step drops the stamp, and the tick after it works out has_prev and has_next again.
    EXPECT_FALSE(a().order_stamp);
    a().tick();
    EXPECT_FALSE(a().has_next);

    // A move of 0.01 is far above the tolerance of changed(), so this step asks instead of
    // opening. The name stays as it was, and the id to load waits in the question's then.
    a().sound.values[*Params::index("pluck_point")] += 0.01;
    a().step_preset(false);
    EXPECT_EQ(a().preset_name, list.back().name);
    const auto* question = a().dialog ? a().dialog->as<korvane::live::Dialog::Question>() : nullptr;
    ASSERT_TRUE(question);
    EXPECT_EQ(question->text, "Open this preset? The changes you have made are not saved.");
    EXPECT_EQ(question->button, "Open preset");
    EXPECT_EQ(std::get<korvane::live::Then::Load>(question->then.what).id, "set:" + std::to_string(list.size() - 2));
}

// Two entries share one name here. A lookup by name alone meets the built-in first, while opening
// by id remembers which of the two it was, so the step back starts from the file at the end of the
// order.
TEST_F(Sound, AFileNamedLikeABuiltInIsFoundByNameUnlessOpenedById) {
    const auto& list = korvane::built_ins();
    const auto file = dir.path() / "presets" / (list[0].name + ".json");
    put(file, R"({"params": {}})");
    const auto order = a().preset_order();
    ASSERT_EQ(order.back().second, list[0].name);
    a().preset_name = list[0].name;
    EXPECT_EQ(a().preset_step(order, false), "builtin:default");  // the built-in's neighbour
    a().open_preset("file:" + file.string());
    EXPECT_EQ(a().preset_step(order, false), order[order.size() - 2].first);
}

TEST_F(Sound, PresetListRowsGroupByFamily) {
    // Two saved files with different fates: the first can be read and gets a layer count, even of
    // 0, and the second is not valid JSON but is still listed, without a count.
    put(dir.path() / "presets" / "Two.json", R"({"layers": []})");
    put(dir.path() / "presets" / "broken.json", "{");
    const auto rows = App::preset_items(dir.path());
    const auto& list = korvane::built_ins();
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(rows[0], (std::pair<std::string, std::string>{"heading:Session", "Session"}));
    EXPECT_EQ(rows[1].first, "builtin:default");
    std::size_t headings = 0;
    // Adds a bool, so the sum is the number of heading rows.
    for (const auto& [key, text] : rows) headings += key.starts_with("heading:");
    std::size_t families = 0;
    std::string family = "Session";
    // std::exchange hands back the family before and stores the new one, so the sum grows by one
    // at each change of family. Starting from "Session" means that built-ins of that family at the
    // head of the list add no second heading.
    for (const auto& b : list) families += std::exchange(family, b.family) != b.family;
    // One heading for Session, one for each change of family and one for the saved presets.
    EXPECT_EQ(headings, 1 + families + 1);
    EXPECT_EQ(rows[rows.size() - 3], (std::pair<std::string, std::string>{"heading:saved", "Your presets"}));
    // A tab parts the name from the description within a row's text.
    EXPECT_EQ(rows[rows.size() - 2].second, "Two\tYour saved preset, 0 layers.");
    EXPECT_EQ(rows[rows.size() - 1].second, "broken\tYour saved preset.");
}

// ---- opening presets and unsaved changes

TEST_F(Sound, OpeningKeepsTheIdAndFailuresChangeNothing) {
    const auto& list = korvane::built_ins();
    a().open_preset("set:2");
    EXPECT_EQ(a().preset_name, list[2].name);
    // A built-in is opened by index but kept by name, so the setting still means the same preset
    // if its place in the list moves.
    EXPECT_EQ(kept("preset"), "set:" + list[2].name);
    // Opening plans a rebuild by setting a deadline; it leaves no unsaved changes, since the sound
    // and the preset it is measured against are now the same.
    EXPECT_TRUE(a().rebuild_at.has_value());
    EXPECT_FALSE(a().changed());

    a().open_preset("builtin:default");
    EXPECT_EQ(a().preset_name, korvane::product::current().default_sound_name);
    EXPECT_EQ(kept("preset"), "builtin:default");
    // A full copy, to show below that a failed opening leaves each value alone.
    const Params before = a().sound;

    // Cleared so that the count below covers the failing call alone.
    world.errors.clear();
    a().open_preset("builtin:other");
    EXPECT_EQ(a().status, "Can't open the preset “other”: the file is damaged or was made by another version of Korvane.");
    ASSERT_EQ(world.errors.size(), 1u);
    EXPECT_TRUE(world.errors[0].starts_with("preset other: ")) << world.errors[0];
    EXPECT_EQ(a().sound, before);
    EXPECT_EQ(kept("preset"), "builtin:default");
    // The remembered id must survive a failure as well, or stepping would start from a preset that
    // never opened.
    EXPECT_EQ(a().opened_preset->first, "builtin:default");

    const auto file = dir.path() / "presets" / "Mine.json";
    put(file, R"({"params": {"pluck_point": 0.1}})");
    a().open_preset("file:" + file.string());
    EXPECT_EQ(kept("preset"), "file:" + file.string());
    EXPECT_EQ(a().sound.get("pluck_point"), 0.1);
}

TEST_F(Sound, AFlatPresetAfterALayeredOneLeavesOneSlot) {
    a().open_preset(layered_file());
    ASSERT_TRUE(a().layered);
    // Slot C is index 2; the layered file turned it on.
    ASSERT_TRUE(a().slot_on[2]);
    a().open_preset("set:0");
    EXPECT_FALSE(a().layered);
    for (std::size_t s = 0; s < 4; ++s) {
        // After a flat preset just the edited slot is on, and the four mixes are back at level 0,
        // delay 0, no octave shift and 0xFFFF, which is sixteen channel bits all set.
        EXPECT_EQ(a().slot_on[s], s == a().edited_slot) << s;
        EXPECT_EQ(a().slot_mix[s].level, 0.0f);
        EXPECT_EQ(a().slot_mix[s].delay, 0.0f);
        EXPECT_EQ(a().slot_mix[s].channels, 0xFFFF);
        EXPECT_EQ(a().slot_mix[s].octave, 0);
    }
    // Opened again over a slot that is on by hand, the slots stay.
    a().slot_on[3] = true;
    // This time no layered preset is open, so opening the flat one has no layers to clear away,
    // and a slot turned on by hand is left on.
    a().open_preset("set:0");
    EXPECT_TRUE(a().slot_on[3]);
}

TEST_F(Sound, ChangesCountBeyondNoiseAndCurvesExactly) {
    a().open_preset("builtin:default");
    const auto pluck = *Params::index("pluck_point");
    // The tolerance lies between the two steps: a difference of 1e-10 is taken as noise, while the
    // sum of both, about 1.01e-8, counts as a change.
    a().sound.values[pluck] += 1e-10;
    EXPECT_FALSE(a().changed());
    a().sound.values[pluck] += 1e-8;
    EXPECT_TRUE(a().changed());
    a().sound = a().preset;
    a().sound.piano = std::make_shared<const nlohmann::json>(nlohmann::json{{"x", 1}});
    // The piano data takes no part in the comparison, so a sound that differs in nothing else is
    // unchanged.
    EXPECT_FALSE(a().changed());

    korvane_core::params::Bars bars{};
    bars[0] = 0.01;
    ASSERT_TRUE(a().sound.set_curve("pluck_point", bars));
    // The same curve goes into the preset too, so that both sides match before one bar is moved.
    ASSERT_TRUE(a().preset.set_curve("pluck_point", bars));
    EXPECT_FALSE(a().changed());
    // The smallest step a double can take from 0.01. It counts, which shows that bars are compared
    // without the tolerance knobs have.
    bars[0] = std::nextafter(0.01, 1.0);
    ASSERT_TRUE(a().sound.set_curve("pluck_point", bars));
    EXPECT_TRUE(a().changed());
    EXPECT_FALSE(a().slot_changed(a().edited_slot));  // curves do not count for a slot
}

TEST_F(Sound, AnotherSlotCountsForUnsavedOnlyWhileOn) {
    // Slot B is off, so its edit can't be heard and is not reported as unsaved.
    a().slots[1].sound.values[*Params::index("pluck_point")] += 0.01;
    EXPECT_FALSE(a().unsaved());
    a().slot_on[1] = true;
    // changed() looks at the edited slot, here A, while unsaved() also takes in the other slots
    // that are on. That is why the two answers differ from here on.
    EXPECT_FALSE(a().changed());
    EXPECT_TRUE(a().slot_changed(1));
    EXPECT_TRUE(a().unsaved());
}

TEST_F(Sound, TheKeptPresetOpensAtStartOrSaysItIsGone) {
    const auto& list = korvane::built_ins();
    // Written before App::create, which reads it while starting. The fixture's own App is already
    // running and is not touched by it.
    korvane::live::keep_setting(settings, "preset", "set:" + list[3].name);
    auto args = korvane_live_test::silent_args(settings);
    args.home = dir.path();
    auto kept_app = App::create(args, world.services());
    ASSERT_TRUE(kept_app) << kept_app.error();
    EXPECT_EQ((*kept_app)->preset_name, list[3].name);
    // Unlike open_preset on a running App, opening at the start leaves no build waiting and no
    // deadline set.
    EXPECT_TRUE((*kept_app)->slot_builds.empty());
    EXPECT_FALSE((*kept_app)->rebuild_at);

    korvane::live::keep_setting(settings, "preset", "set:Lost Tone");
    // A name no built-in has must not stop the start: create succeeds, and the status line tells
    // what became of the preset.
    auto gone = App::create(args, world.services());
    ASSERT_TRUE(gone) << gone.error();
    EXPECT_NE((*gone)->status.find("The preset “Lost Tone” isn't there any more. Korvane starts on "), std::string::npos)
        << (*gone)->status;
}

// A kept preset that names no regular file (a device read without end, a FIFO that waits for
// a writer, a socket, a folder) or one too large is refused by the reader at once: the window comes up on
// the sound the App was built with, and the status line gives the reader's reason rather than
// calling the file damaged. A file that was read and refused (nested past the bound) is damaged.
TEST_F(Sound, AKeptPresetThatCannotBeReadSaysWhyAndStartsTheDefaultSound) {
    const fs::path fifo = dir.path() / "Pipe.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path socket = dir.path() / "Socket.json";
    ASSERT_TRUE(korvane_test::make_socket_file(socket));
    const fs::path folder = dir.path() / "Folder.json";
    fs::create_directories(folder);
    const fs::path large = dir.path() / "Large.json";
    std::ofstream(large) << "{}";
    // One byte above the bound, the smallest size that must be refused.
    fs::resize_file(large, korvane::LARGEST_PRESET + 1);  // sparse: no disk
    const fs::path deep = dir.path() / "Deep.json";
    std::ofstream(deep) << std::string(50000, '[') << std::string(50000, ']');
    // Asks the reader itself for its reason, so the expected text follows the reader's wording. It
    // fails the test if the reader accepts the path, and adds the full stop that ends the status
    // line.
    const auto unread = [](const fs::path& path) {
        const auto why = korvane_base::read_document(path, korvane::LARGEST_PRESET);
        EXPECT_FALSE(why) << path;
        return why ? std::string() : why.error() + ".";
    };
    // The name in the message is the file's name without its extension, so Pipe.json reads as
    // “Pipe” and /dev/zero as “zero”.
    const std::pair<fs::path, std::string> cases[] = {
        {"/dev/zero", "Can't open the preset “zero”: " + unread("/dev/zero")},
        {fifo, "Can't open the preset “Pipe”: " + unread(fifo)},
        {socket, "Can't open the preset “Socket”: it is not a regular file."},
        {folder, "Can't open the preset “Folder”: " + unread(folder)},
        {large, "Can't open the preset “Large”: " + unread(large)},
        {deep, "Can't open the preset “Deep”: the file is damaged or was made by another version of Korvane."},
    };
    auto args = korvane_live_test::silent_args(settings);
    args.home = dir.path();
    for (const auto& [path, said] : cases) {
        // Puts the path into each failure message of this round, as the checks are the same for
        // the six cases.
        SCOPED_TRACE(path);
        korvane::live::keep_setting(settings, "preset", "file:" + path.string());
        world.errors.clear();
        auto started = App::create(args, world.services());
        ASSERT_TRUE(started) << started.error();
        EXPECT_EQ((*started)->status, said);
        // The fixture's App was started before a preset was kept, so its name and sound stand for
        // the default start.
        EXPECT_EQ((*started)->preset_name, a().preset_name);
        EXPECT_EQ((*started)->sound, a().sound);
        // The whole refusal, with the file's path, goes to standard error.
        ASSERT_EQ(world.errors.size(), 1u);
        EXPECT_TRUE(world.errors[0].starts_with("preset " + path.stem().string() + ": "));
        EXPECT_NE(world.errors[0].find(path.string()), std::string::npos) << world.errors[0];
        // The kept preset stays kept: the file may be put right.
        EXPECT_EQ(korvane::live::setting(settings, "preset"), "file:" + path.string());
    }
}

// ---- preset text and deleting

TEST_F(Sound, PresetTextFollowsTheSlotsThatAreOn) {
    a().sound.values[*Params::index("pluck_point")] = std::nan("");
    auto [single, on] = a().preset_json();
    // The second part of the result lists the indexes of the slots that were written, here just A.
    EXPECT_EQ(on, (std::vector<std::size_t>{0}));
    EXPECT_EQ(single["base"], "default");
    // nlohmann keeps a NaN as a number in memory and turns it into null on dumping, so a true null
    // here shows that the App put it in itself.
    EXPECT_TRUE(single["params"]["pluck_point"].is_null());
    // Knobs at their default are written too: one value was changed, yet the text holds all 145.
    EXPECT_EQ(single["params"].size(), 145u);
    EXPECT_FALSE(single.contains("layers"));

    // Only slot C on while A is edited: still the edited sound.
    a().sound = Params();
    a().slot_on = {false, false, true, false};
    // Set in the slot that is on but not edited. The 440 expected below is the edited sound's
    // value, so a 430 there would mean the wrong slot was written.
    a().slots[2].sound.values[*Params::index("tuning")] = 430;
    EXPECT_EQ(a().preset_json().first["params"]["tuning"], 440.0);

    a().slot_on = {true, false, true, false};
    a().room_slot = 3;
    // Bit 0 is channel 1 and bit 9 is channel 10, which gives the list [1, 10] below. A mask with
    // all bits set is written as "all".
    a().slot_mix[2].channels = 0b10'0000'0001;
    a().slot_mix[2].level = -6.5f;
    a().slot_mix[2].octave = -1;
    const auto [layered, both] = a().preset_json();
    EXPECT_EQ(both, (std::vector<std::size_t>{0, 2}));
    // The room letter comes straight from room_slot: 3 is D, even though D is off and has no
    // layer.
    EXPECT_EQ(layered["room"], "D");
    ASSERT_EQ(layered["layers"].size(), 2u);
    EXPECT_EQ(layered["layers"][0]["slot"], "A");
    EXPECT_EQ(layered["layers"][0]["channels"], "all");
    EXPECT_EQ(layered["layers"][1]["slot"], "C");
    EXPECT_EQ(layered["layers"][1]["channels"], nlohmann::json({1, 10}));
    EXPECT_EQ(layered["layers"][1]["level"], -6.5);
    EXPECT_EQ(layered["layers"][1]["octave"], -1);
    EXPECT_EQ(layered["layers"][1]["params"]["tuning"], 430.0);

    // The text reads back as the same layers.
    a().room_slot = 0;
    const auto text = korvane::live::preset_text(a().preset_json().first);
    auto read = korvane::preset_layers(text, "test", "default");
    ASSERT_TRUE(read) << read.error();
    EXPECT_TRUE(read->layered);
    // Layers are numbered by their place in the text, not by slot, so layer 1 is slot C, and the
    // channel list has become the same mask again.
    EXPECT_EQ(read->layers[1].channels, 0b10'0000'0001);
    EXPECT_EQ(read->layers[1].sound.get("tuning"), 430.0);
}

TEST_F(Sound, DeletingMovesTheFileAsideUnderAFreeName) {
    a().preset_name = korvane::built_ins()[0].name;
    // A built-in is refused right away: the status line says why and no question opens.
    a().delete_preset();
    EXPECT_EQ(a().status, "A built-in preset can't be deleted. Only your own presets can.");
    EXPECT_FALSE(a().dialog);

    const auto deleted = dir.path() / "presets" / "deleted";
    // Three rounds with the same preset fill the folder of deleted files. The name there comes
    // from the preset's name, Tone, and not from tone.json; a taken name gets _2, then _3. Each
    // file holds its expected name as its content, so the check below can tell which round's file
    // lies there.
    for (const char* expected : {"Tone.json", "Tone_2.json", "Tone_3.json"}) {
        const auto file = dir.path() / "presets" / "tone.json";
        put(file, expected);
        a().preset_name = "Tone";
        a().delete_preset();
        const auto* question = a().dialog ? a().dialog->as<korvane::live::Dialog::Question>() : nullptr;
        ASSERT_TRUE(question);
        EXPECT_EQ(question->text, "Delete the preset “Tone”?");
        EXPECT_EQ(question->button, "Delete");
        // The test stands in for the button: it takes the path and name from the question and
        // makes the call itself.
        const auto then = std::get<korvane::live::Then::DeleteFile>(question->then.what);
        a().delete_preset_file(then.path, then.name);
        EXPECT_EQ(a().status, "Preset deleted: Tone.");
        EXPECT_FALSE(fs::exists(file));
        std::ifstream in(deleted / expected);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expected);
    }
    // The file is missing, so the move fails; the reason must reach the status line.
    a().delete_preset_file(dir.path() / "presets" / "gone.json", "Gone");
    EXPECT_TRUE(a().status.starts_with("The preset Gone could not be deleted: ")) << a().status;
}

// ---- dynamics

TEST_F(Sound, DynamicsStepsAroundTheSoundsOwnRange) {
    struct Case {
        double own;
        double target;
        bool up;
        double expected;
    };
    // A target of 0 means the sound's own range, and steps go in whole dB from the rounded range.
    // An own range of 25.5 rounds to 26, so down gives 25 and up 27. A step that lands on the own
    // range goes back to 0: from 26 down to 25 with an own 25. The target stays within 6 to 60.
    const Case cases[] = {
        {25, 0, true, 26},  {25, 0, false, 24}, {25, 26, false, 0}, {25.5, 0, false, 25},
        {25.5, 0, true, 27}, {25, 6, false, 6},  {25, 60, true, 60}, {54, 55, false, 0},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(a().sound.set("dynamic_range", c.own));
        // With no stored range the step falls back on the dynamic_range knob, which is what the
        // cases set.
        a().own_range.reset();
        a().dynamics = c.target;
        a().step_dynamics(c.up);
        EXPECT_EQ(a().dynamics, c.expected) << c.own << " " << c.target << " " << c.up;
        EXPECT_EQ(a().engine_spec.dynamics, c.expected);
    }
    // The last case stepped from 55 down onto its own 54, which is kept as 0 and told as the
    // sound's own.
    EXPECT_EQ(kept("dynamics"), "0");
    EXPECT_EQ(a().status, "Dynamic range: the sound's own, 54 dB.");
}

TEST_F(Sound, DynamicsRebuildsWhatPlays) {
    while (!a().slot_builds.empty()) a().tick();
    // The loop above has emptied the queue, so the step's own build can be counted.
    const auto builds = a().slot_builds.size();
    a().step_dynamics(true);
    EXPECT_EQ(a().slot_builds.size(), builds + 1);
    // An edit, then a step at once: the edited knob is the own range.
    ASSERT_TRUE(a().sound.set("dynamic_range", 30));
    // The own range is 30 now, so one step up from it must give 31 and not a number based on the
    // range before the edit.
    a().dynamics = 0;
    a().step_dynamics(true);
    EXPECT_EQ(a().dynamics, 31);
    EXPECT_EQ(a().dynamics_said(), "31 dB (the sound's own 30)");

    // A comparison running: its place is built again too.
    a().start_compare("set:0");
    while (!a().slot_builds.empty()) a().tick();
    a().step_dynamics(true);
    // One build for the edited slot and one for the sound compared with.
    EXPECT_EQ(a().slot_builds.size(), 2u);
}

TEST_F(Sound, DynamicsTexts) {
    a().own_range.emplace(a().sound, 25.4);
    a().dynamics = 18;
    EXPECT_EQ(a().dynamics_said(), "18 dB (the sound's own 25)");
    // 24.5 is a tie and reads as 25: halves are rounded away from zero, where printf with %.0f
    // would give 24. The 25.4 above reads as 25 either way.
    a().own_range.emplace(a().sound, 24.5);
    a().dynamics = 0;
    EXPECT_EQ(a().dynamics_said(), "the sound's own, 25 dB");
    // With no range known, the text leaves out the number instead of showing a wrong one.
    a().own_range.reset();
    a().dynamics = 18;
    EXPECT_EQ(a().dynamics_said(), "18 dB");
    a().dynamics = 0;
    EXPECT_EQ(a().dynamics_said(), "the sound's own");
}

TEST_F(Sound, TheWatcherAnswersForTheSoundAtRest) {
    ASSERT_TRUE(a().sound.set("dynamic_range", 33));
    // The answer comes from a worker, as soon as a loaded machine runs it.
    EXPECT_TRUE(korvane_test::eventually([&] {
        // The App's time moves only by this line, so each try lets another second pass for the
        // watcher before the tick looks for an answer.
        world.clock += 1s;
        a().tick();
        return a().own_range_db().has_value();
    }));
    EXPECT_EQ(a().own_range_db(), 33.0);
}

// ---- knob texts

TEST(KnobText, ValuesReadAsTheKnobsResolve) {
    const struct {
        std::string_view knob;
        double value;
        std::string text;
    } cases[] = {
        {"cab_speakers", 4.5, "4 x 10 bass"}, {"cab_speakers", -3, "1 x 8"}, {"cab_speakers", 20, "8 x 10 bass"},
        {"cab_speakers", std::nan(""), "1 x 8"}, {"amp_on", 0.49, "Off"}, {"amp_on", 0.5, "On"},
        {"reverb_predelay", 12, "12.0"},      {"reverb_predelay", 12.3, "12.3"}, {"tuning", 440, "440.0"},
        {"pluck_point", 0.18, "0.180"},       {"eq_63", 0, "0.00"},             {"eq_63", -12, "-12.0"},
        {"pe_hf_ceiling", 4500, "4500"},      {"string_count", 6, "6.00"},      {"eq_63", 0.125, "0.13"},
        {"eq_63", -0.125, "-0.13"},           {"eq_63", 10.25, "10.3"},
    };
    // 0.125 and 10.25 are exact in binary, so they are true ties; printf would give 0.12 and 10.2,
    // while 0.13 and 10.3 are expected, with halves going away from zero.
    for (const auto& c : cases) EXPECT_EQ(korvane::live::fmt_knob(c.value, row(c.knob)), c.text) << c.knob << c.value;
}

TEST_F(Sound, ReverbTypeAndSelections) {
    ASSERT_TRUE(a().sound.set("reverb_amount", 0));
    ASSERT_TRUE(a().sound.set("reverb_decay", 1.234));
    // An amount of 0 reads as Off whatever the decay is. With the amount up, a decay of 1.234
    // matches no named type, so there is no answer.
    EXPECT_EQ(a().reverb_type(), "Off");
    ASSERT_TRUE(a().sound.set("reverb_amount", 0.3));
    EXPECT_EQ(a().reverb_type(), std::nullopt);

    a().sound = Params();
    const auto& space = korvane_core::selections::space();
    const auto* cathedral = korvane_core::selections::Selector::find(space.choices, "Cathedral");
    space.apply(*cathedral, a().sound);
    EXPECT_EQ(a().selections().first, "Cathedral");
    ASSERT_TRUE(a().selections_cache);
    // A second call reads the cache: a planted name comes back until the sound changes.
    a().selections_cache->second.first = "planted";
    EXPECT_EQ(a().selections().first, "planted");
    // The cache is bound to the sound it was worked out for. Changing the decay makes the planted
    // entry stale, and as no choice fits the new values the name is "custom".
    a().sound.values[*Params::index("reverb_decay")] += 0.5;
    EXPECT_EQ(a().selections().first, "custom");
}

// ---- knob editing and slider views

TEST_F(Sound, SetKnobToRoundsByTheKnobsGrain) {
    // String counts go to whole numbers and are held at 10. The eq_1k grain is 0.1 when fine and
    // 0.5 otherwise: 2.26 is 4.52 steps of 0.5, which rounds to 5 steps, or 2.5.
    const struct {
        std::string_view knob;
        double value;
        bool fine;
        double expected;
    } cases[] = {
        {"string_count", 4.5, false, 5}, {"string_count", 12, false, 10}, {"string_count", 6.3, false, 6},
        {"eq_1k", 2.26, true, 2.3},      {"eq_1k", 2.26, false, 2.5},     {"eq_1k", 0.004, true, 0},
        {"eq_1k", 0.004, false, 0},      {"pluck_point", 0.1802, false, 0.18},
    };
    for (const auto& c : cases) {
        a().set_knob_to(c.knob, c.value, c.fine);
        // Grains such as 0.1 have no exact binary form, hence the comparison within a few units in
        // the last place.
        EXPECT_DOUBLE_EQ(a().sound.get(c.knob), c.expected) << c.knob << " " << c.value;
    }
    // Three changes 100 ms apart leave one deadline, a quarter second after the last.
    for (int i = 0; i < 3; ++i) {
        world.clock += 100ms;
        a().set_knob_to("amp_gain", 1 + i, false);
    }
    // The changes fall at 100, 200 and 300 ms, so the deadline is 550 ms. Had the first one held,
    // it would be 350 ms.
    EXPECT_EQ(a().rebuild_at, world.clock + 250ms);
    a().rebuild_at.reset();
    // A value that is not a number is dropped before it plans a rebuild.
    a().set_knob_to("amp_gain", std::nan(""), false);
    EXPECT_FALSE(a().rebuild_at);
}

TEST_F(Sound, NudgeAndAdjustMoveTheSelectedKnob) {
    // selected is an index into the list of the current view, so the view must be 3 for the
    // indexes found in visible(3) to mean the same knobs.
    a().set_sliders(3);
    const auto knobs = App::visible(3);
    auto select = [&](std::string_view knob) {
        a().selected = static_cast<std::size_t>(std::find(knobs.begin(), knobs.end(), knob) - knobs.begin());
    };
    select("tuning");
    ASSERT_TRUE(a().sound.set("tuning", 440));
    a().nudge(1);
    EXPECT_DOUBLE_EQ(a().sound.get("tuning"), 440.1);
    ASSERT_TRUE(a().sound.set("tuning", 440.37));
    a().nudge(1);
    // A nudge lands on the 0.1 grid: 440.37 + 0.1 is 440.47, which becomes 440.5. At 466, the
    // knob's top, it stays put.
    EXPECT_DOUBLE_EQ(a().sound.get("tuning"), 440.5);
    ASSERT_TRUE(a().sound.set("tuning", 466));
    a().nudge(1);
    EXPECT_EQ(a().sound.get("tuning"), 466);

    select("amp_gain");
    ASSERT_TRUE(a().sound.set("amp_gain", 5));
    // The argument is not in the knob's own units: 0.05 moves amp_gain by 0.5.
    a().adjust(0.05);
    EXPECT_DOUBLE_EQ(a().sound.get("amp_gain"), 5.5);

    // Nothing visible: nothing moves.
    a().set_sliders(0);
    const Params before = a().sound;
    a().nudge(1);
    a().adjust(0.05);
    EXPECT_EQ(a().sound, before);
}

TEST_F(Sound, SliderViewsKeepTheSelectedKnob) {
    EXPECT_EQ(App::visible(3).size(), 81u);
    EXPECT_EQ(App::visible(2).size(), 16u);
    // A view number above the highest one shows the same knobs as view 3.
    EXPECT_EQ(App::visible(9).size(), 81u);
    EXPECT_TRUE(App::visible(1).empty());
    EXPECT_TRUE(App::visible(0).empty());

    a().set_sliders(0);
    // View 0 is stored as 1; both hide the sliders, so there is no selected knob.
    EXPECT_EQ(a().sliders, 1);
    EXPECT_EQ(a().selected_knob(), std::nullopt);
    EXPECT_EQ(a().status, "Settings: hidden.");
    EXPECT_EQ(kept("sliders"), "1");

    const auto all = App::visible(3);
    a().set_sliders(3);
    a().selected = static_cast<std::size_t>(std::find(all.begin(), all.end(), "eq_2k") - all.begin());
    a().set_sliders(2);
    // The same knob has another index in the shorter view, so set_sliders must look its place up
    // again.
    EXPECT_EQ(a().selected_knob(), "eq_2k");
    EXPECT_EQ(a().status, "Settings: mix & touch (the bottom row).");
    a().set_sliders(3);
    a().selected = 1;  // pluck_soft
    a().set_sliders(2);
    // pluck_soft is not in view 2, so the selection falls back to the first knob.
    EXPECT_EQ(a().selected, 0u);
    a().selected = 99;
    EXPECT_EQ(a().selected_knob(), "tuning");  // clamped to the last
}

// ---- key curves

TEST_F(Sound, KeyCurveEscPutsTheKnobBack) {
    // This knob can't have a curve, so the call must leave no dialog and no undo entry behind.
    a().open_curve("amp_gain");
    EXPECT_TRUE(a().undo.empty());
    EXPECT_FALSE(a().dialog);

    // Fills the stack to its limit of fifty, so the entry pushed by opening a curve has to push
    // out the oldest one.
    for (int i = 0; i < 50; ++i) a().push_undo();
    a().undo.front().values[0] = 0.25;  // marks the oldest entry
    const Params before = a().sound;
    a().open_curve("string_hf");
    // Looks the dialog up afresh on every use, because the pointer is of no use once the dialog is
    // closed or replaced.
    auto curve = [&] { return a().dialog ? a().dialog->as<korvane::live::Dialog::KeyCurve>() : nullptr; };
    ASSERT_TRUE(curve());
    EXPECT_EQ(curve()->knob, "string_hf");
    EXPECT_EQ(curve()->bar, 3u);
    a().set_curve_bar("string_hf", 3, 120);
    a().set_curve_bar("string_hf", 5, -40);
    // Setting a bar also moves the dialog's marker to it.
    EXPECT_EQ(curve()->bar, 5u);
    EXPECT_NE(a().sound, before);
    a().cancel_curve();
    EXPECT_EQ(a().sound, before);
    // Opening pushed a 51st entry and dropped the marked one, leaving 50; cancelling took its own
    // entry off again, leaving 49. The dropped entry does not come back.
    EXPECT_EQ(a().undo.size(), 49u);
    EXPECT_NE(a().undo.front().values[0], 0.25);
    EXPECT_EQ(a().status, "String HF: its curve is back as it was.");
    EXPECT_FALSE(a().dialog);

    // Opening and leaving at once: no rebuild, the same stack, the saved layout gone all the same.
    a().layout.emplace();
    // Clears the deadline left by the earlier edits, so the check below speaks for this opening
    // alone.
    a().rebuild_at.reset();
    a().open_curve("pluck_soft");
    a().cancel_curve();
    EXPECT_FALSE(a().rebuild_at);
    EXPECT_EQ(a().undo.size(), 49u);
    EXPECT_FALSE(a().layout);
}

TEST_F(Sound, CurveBarsSnapAndClamp) {
    ASSERT_TRUE(a().sound.set("pluck_point", 0.18));
    // A knob without a curve has its plain value at all eight places.
    EXPECT_EQ(a().curve_values("pluck_point"), (std::array<double, 8>{0.18, 0.18, 0.18, 0.18, 0.18, 0.18, 0.18, 0.18}));
    a().set_curve_bar("pluck_point", 0, 0.0149);
    a().set_curve_bar("pluck_point", 1, 0.5);
    ASSERT_EQ(a().sound.curves.size(), 1u);
    EXPECT_DOUBLE_EQ(a().sound.curves[0].bars[0], 0.01);
    // Bars are offsets from the knob, not values. 0.18 + 0.5 would be 0.68, so the bar is cut to
    // 0.32 and the value stops at 0.5. The other bar, 0.0149, snaps to 0.01.
    EXPECT_DOUBLE_EQ(a().sound.curves[0].bars[1], 0.32);
    EXPECT_DOUBLE_EQ(a().curve_values("pluck_point")[1], 0.5);

    // Eight equal values need no curve: they go into the knob itself. Unequal ones make a curve,
    // the second beside pluck_point's, and equal ones later take it away again.
    a().put_curve_values("pluck_soft", {0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25});
    EXPECT_EQ(a().sound.get("pluck_soft"), 0.25);
    a().put_curve_values("pluck_soft", {0.2, 0.3, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25});
    ASSERT_EQ(a().sound.curves.size(), 2u);
    a().put_curve_values("pluck_soft", {0.4, 0.4, 0.4, 0.4, 0.4, 0.4, 0.4, 0.4});
    EXPECT_EQ(a().sound.curves.size(), 1u);
    EXPECT_EQ(a().sound.get("pluck_soft"), 0.4);
}

// ---- undo and variation

TEST_F(Sound, UndoKeepsFiftyAndForgetsTheLayout) {
    for (int i = 0; i < 51; ++i) {
        a().sound.values[0] = i;
        a().push_undo();
    }
    ASSERT_EQ(a().undo.size(), 50u);
    // The pushes stored 0 to 50, which is 51 entries; the one with 0 was dropped, so the oldest
    // left holds 1.
    EXPECT_EQ(a().undo.front().values[0], 1.0);
    a().layout.emplace();
    a().push_undo();
    EXPECT_FALSE(a().layout);
}

TEST_F(Sound, VariationMovesOnlyTheSoundKnobs) {
    std::uint64_t ns = 123456789;
    // ns is captured by reference, so raising it later changes what the App reads without building
    // it again.
    wall_ns = [&] { return ns; };
    app.reset();
    SetUp();
    const auto knobs = korvane::live::sound_knobs();
    ASSERT_EQ(knobs.size(), 36u);
    Params start;
    ASSERT_TRUE(start.set("string_hf", 5000));  // at its maximum
    a().sound = start;
    // The second argument is the spread and the third the limit on a move. With either at 0 no
    // knob may move.
    a().roll(start.values, 0.0, 0.25);
    EXPECT_EQ(a().sound, start);
    a().roll(start.values, 0.1, 0.0);
    EXPECT_EQ(a().sound, start);

    a().roll(start.values, 0.1, 0.25);
    std::size_t moved = 0;
    for (std::size_t i = 0; i < start.values.size(); ++i) {
        const auto name = korvane_core::params::spec(i).name;
        const bool is_sound = std::find(knobs.begin(), knobs.end(), name) != knobs.end();
        if (!is_sound) {
            EXPECT_EQ(a().sound.values[i], start.values[i]) << name;
        }
        moved += a().sound.values[i] != start.values[i];
    }
    // Not all 36 have to move: a draw that would lift string_hf above its maximum, for one, is
    // clamped back to where it was.
    EXPECT_GT(moved, 20u);
    EXPECT_LE(a().sound.get("string_hf"), 5000);
    // A variation waits 100 ms for its rebuild, less than the 250 ms after a knob edit.
    EXPECT_EQ(a().rebuild_at, world.clock + 100ms);

    // The same instant of the clock gives the same variation; the next one another.
    const Params first = a().sound;
    // roll starts from the values passed in, not from the sound now playing, so repeating it does
    // not add one variation to another.
    a().roll(start.values, 0.1, 0.25);
    EXPECT_EQ(a().sound, first);
    ns += 1;
    a().roll(start.values, 0.1, 0.25);
    EXPECT_NE(a().sound, first);
}

TEST_F(Sound, VariationFollowsTheGenerator) {
    std::uint64_t ns = 42;
    wall_ns = [&] { return ns; };
    app.reset();
    SetUp();
    const Params start;
    a().roll(start.values, 0.03, 0.08);
    // The first knob worked out by hand from the published generator.
    std::uint64_t s = 42 ^ 0x9E3779B97F4A7C15ULL;
    auto uniform = [&] {
        s += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = s;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        // The shift leaves 53 bits, as many as a double holds exactly; dividing by 2 to the 53rd
        // gives a number from 0 up to but not including 1.
        return static_cast<double>(z >> 11) / 9007199254740992.0;
    };
    // Separate initialisers run from left to right. Four calls inside one sum could be made in any
    // order and would mix up the draws.
    const double u1 = uniform(), u2 = uniform(), u3 = uniform(), u4 = uniform();
    // Four uniform draws have mean 2 and variance 1/3, so scaling by 1.732 and taking off 3.464
    // gives a bell-like number with mean 0 and deviation about 1. Four draws of 0.5 give 0; draws
    // near 1 give about 3.464 × 0.03 = 0.104, cut to 0.08. The order of the additions matters, as
    // the result is compared exactly.
    const double d = std::clamp(((((u4 + u3) + u1) + u2) * 1.732 - 3.464) * 0.03, -0.08, 0.08);
    // pluck_point spans a ratio above 8, so it moves by a factor.
    const auto& pp = row("pluck_point");
    const double expected = std::clamp(start.get("pluck_point") * std::pow(pp.max / pp.min, d), pp.min, pp.max);
    EXPECT_EQ(a().sound.get("pluck_point"), expected);
}

// ---- comparing

TEST_F(Sound, ComparingCountsTheSlidersThatDiffer) {
    a().open_preset("set:0");
    a().start_compare("set:0");
    ASSERT_TRUE(a().compare);
    // Comparing a preset with itself still opens the comparison, with a count of 0.
    EXPECT_EQ(a().status, "Comparing with " + a().compare->name + ": 0 sliders differ. Tab switches between the two.");
    EXPECT_TRUE(a().dialog && a().dialog->as<korvane::live::Dialog::Comparing>());

    // A preset file holding the own sound with one knob moved.
    const auto file = dir.path() / "presets" / "Near.json";
    const Params own = a().sound;
    // Saves the own sound with one knob moved by delta, compares with that file and returns how
    // many sliders differ. A difference outside the listed sliders adds one, through
    // hidden_differ.
    auto near = [&](std::string_view knob, double delta) {
        auto doc = nlohmann::json{{"params", nlohmann::json::object()}};
        for (const auto& [name, value] : own.iter()) doc["params"][std::string(name)] = value;
        doc["params"][std::string(knob)] = own.get(knob) + delta;
        put(file, doc.dump());
        a().start_compare("file:" + file.string());
        return a().compare->differences.size() + (a().compare->hidden_differ ? 1 : 0);
    };
    EXPECT_EQ(near("space_level", 1.0), 1u);
    // space_level is not among the listed sliders, so the list stays empty while the count in the
    // status line is 1.
    EXPECT_TRUE(a().compare->differences.empty());
    EXPECT_EQ(a().status, "Comparing with Near: 1 slider differs. Tab switches between the two.");
    // nlohmann writes doubles so that they read back exactly, so the 1e-10 is really in the file
    // and is left out by the tolerance, the same as in changed().
    EXPECT_EQ(near("pluck_point", 1e-10), 0u);
    EXPECT_EQ(near("pluck_point", 1e-8), 1u);
    EXPECT_EQ(a().compare->differences[0], (std::pair<std::string_view, std::string_view>{"Pluck", "pluck_point"}));

    a().compare_hear(true);
    a().start_compare("builtin:nothing");
    EXPECT_TRUE(a().status.starts_with("Can't open the preset “nothing”")) << a().status;
    // A failed start leaves the running comparison in place, with its name and the side being
    // heard.
    ASSERT_TRUE(a().compare);
    EXPECT_EQ(a().compare->name, "Near");
    a().start_compare("set:0");
    EXPECT_TRUE(a().compare->hearing_theirs);  // which side is heard carries over
}

TEST_F(Sound, TakingSlidersPushesOneUndoAndEndingKeepsThem) {
    a().open_preset("builtin:default");
    const auto file = dir.path() / "presets" / "Other.json";
    put(file, R"({"params": {"pluck_point": 0.4, "tuning": 430}, "curves": {"pluck_soft": [0.1,0,0,0,0,0,0,0.2]}})");
    const double yours = a().sound.get("pluck_point");
    a().start_compare("file:" + file.string());
    EXPECT_EQ(a().heard_layers().heard_count(), 1u);
    a().compare_hear(true);
    EXPECT_EQ(a().status, "Hearing Other. Tab goes back to yours.");
    EXPECT_EQ(a().heard_layers().heard_count(), 0u);  // renders follow what is heard
    a().compare_set("pluck_point", 1.0);
    // The second argument is a share: 0 is yours and 1 is theirs, with values outside cut to that
    // range. So 1.0 gives their 0.4, -1.0 gives yours back exactly, and 2.0 gives their tuning of
    // 430.
    EXPECT_EQ(a().sound.get("pluck_point"), 0.4);
    a().compare_set("pluck_point", -1.0);
    EXPECT_EQ(a().sound.get("pluck_point"), yours);
    a().compare_set("tuning", 2.0);
    EXPECT_EQ(a().sound.get("tuning"), 430);
    a().compare_set("pluck_soft", 0.5);
    ASSERT_EQ(a().sound.curves.size(), 1u);
    // Curves are mixed bar by bar. Yours has none, which counts as 0, so half of their 0.2 is 0.1.
    EXPECT_DOUBLE_EQ(a().sound.curves[0].bars[7], 0.1);
    // Four calls on three sliders make one undo entry, so a single undo takes back the whole
    // comparison.
    EXPECT_EQ(a().undo.size(), 1u);

    a().compare_hear(false);
    EXPECT_EQ(a().status, "Hearing yours. Tab switches to Other.");
    a().end_compare();
    EXPECT_FALSE(a().compare);
    EXPECT_FALSE(a().dialog);
    EXPECT_EQ(a().status, "The sliders taken from Other are kept. Undo takes them back.");
    EXPECT_EQ(a().sound.get("tuning"), 430);
    a().end_compare();  // nothing runs: nothing happens
    EXPECT_EQ(a().status, "The sliders taken from Other are kept. Undo takes them back.");
}

}  // namespace
