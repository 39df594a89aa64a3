#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include "window_fixture.hpp"
#include <nlohmann/json.hpp>

#include "korvane/embedded/slider_hints.hpp"
#include "korvane/live/gui/button_row.hpp"
#include "korvane/live/gui/gui.hpp"
#include "korvane/live/gui/hints.hpp"
#include "korvane/live/gui/screen_geometry.hpp"
#include <fstream>

#include "support/midi_writer.hpp"
#include "korvane_core/params/table.hpp"
#include "support/temp_folder.hpp"

namespace {

using korvane::live::App;
namespace gui = korvane::live::gui;
namespace kit = korvane::live::gui::kit;
using korvane_gui_test::move;
using korvane_gui_test::press;
using korvane_gui_test::release;

constexpr gui::Rect CANVAS{0, 0, 1600, 992};

float db(double d) { return static_cast<float>(std::pow(10.0, d / 20.0)); }

TEST(ScreenRegions, DesktopAndHostLayouts) {
    const auto desk = gui::regions(CANVAS, false);
    const auto host = gui::regions(CANVAS, true);
    ASSERT_TRUE(desk.transport);
    EXPECT_FALSE(host.transport);
    // The middle moves up by 54 in the plug-in; the switch and the bottom stay.
    EXPECT_EQ(desk.buttons.y0, 142);
    EXPECT_EQ(host.buttons.y0, 88);
    EXPECT_EQ(host.slot_strip.y0, 122);
    EXPECT_EQ(host.sound.y0, 192);
    EXPECT_EQ(host.sound.y1, 850);
    EXPECT_EQ(desk.sliders_switch.x0, host.sliders_switch.x0);
    EXPECT_EQ(desk.sliders_switch.y0, 88);
    EXPECT_EQ(host.hint.y0, 856);
    EXPECT_EQ(host.take_top, 883);
    EXPECT_EQ(host.keys_and_pedal.y0, 904);
}

TEST(ScreenMeters, SegmentsEndAtTheirLevels) {
    constexpr float m = 1094;
    const auto silent = gui::meter_bar(m, 0.0f, 0.0f);
    for (const auto& s : silent.segments) EXPECT_FALSE(s);
    EXPECT_FALSE(silent.peak_x);
    EXPECT_DOUBLE_EQ(gui::peak_db(0.0f), -99.9);
    EXPECT_DOUBLE_EQ(gui::peak_db(1e-9f), -99.9);
    EXPECT_NEAR(gui::peak_db(0.5f), -6.0206, 1e-3);

    const auto at12 = gui::meter_bar(m, db(-12), db(-12));
    ASSERT_TRUE(at12.segments[0]);
    EXPECT_NEAR(at12.segments[0]->x1, m + 352, 1e-3);
    EXPECT_FALSE(at12.segments[1]);
    EXPECT_NEAR(*at12.peak_x, m + 439 * 0.8, 1e-3);

    const auto at3 = gui::meter_bar(m, db(-3), 1.0f);
    ASSERT_TRUE(at3.segments[1]);
    EXPECT_NEAR(at3.segments[0]->x1, m + 352, 1e-3);
    EXPECT_NEAR(at3.segments[1]->x0, m + 352, 1e-3);
    EXPECT_NEAR(at3.segments[1]->x1, m + 418, 1e-3);
    EXPECT_FALSE(at3.segments[2]);
    EXPECT_EQ(at3.segments[1]->colour, gui::AMBER);

    const auto over = gui::meter_bar(m, 2.0f, 2.0f);
    ASSERT_TRUE(over.segments[2]);
    EXPECT_EQ(over.segments[2]->x0, m + 418);
    EXPECT_EQ(over.segments[2]->x1, m + 440);
    EXPECT_EQ(*over.peak_x, m + 439);
}

TEST(ScreenMeters, RecordedTime) {
    EXPECT_EQ(gui::recorded_time(75.5 * 48000, 48000), "1:15.5");
    EXPECT_EQ(gui::recorded_time(9.04 * 48000, 48000), "0:09.0");
    EXPECT_EQ(gui::recorded_time(0, 48000), "0:00.0");
}

TEST(ScreenTransport, DensityColumnsAndStartPoints) {
    EXPECT_EQ(gui::density(std::vector<float>(600, 0.0f), 200), std::vector<float>(200, 0.0f));
    // Fewer values than columns: each column takes at least one value, so values repeat.
    const std::vector<float> few{1.0f, 0.0f, 4.0f};
    EXPECT_EQ(gui::density(few, 6), (std::vector<float>{0.25f, 0.25f, 0.0f, 0.0f, 1.0f, 1.0f}));
    // More values: each column shows the largest of its stretch; a non-number is passed over.
    const std::vector<float> many{0.0f, 2.0f, NAN, 1.0f, 0.5f, 0.0f};
    EXPECT_EQ(gui::density(many, 3), (std::vector<float>{1.0f, 0.5f, 0.25f}));
    EXPECT_TRUE(gui::density({}, 4) == std::vector<float>(4, 0.0f));

    EXPECT_EQ(gui::start_at(400, 468, 760, 90.0), 0.0);
    EXPECT_EQ(gui::start_at(1300, 468, 760, 90.0), 90.0);
    EXPECT_DOUBLE_EQ(gui::start_at(468 + 190, 468, 760, 90.0), 22.5);
    EXPECT_EQ(gui::clock_time(59.96), "1:00.0");
}

TEST(ScreenKeyboard, WidthsAndPlace) {
    const auto wide = gui::bottom_band(CANVAS);
    EXPECT_FLOAT_EQ(wide.keyboard.width(), 1456);
    EXPECT_FLOAT_EQ(wide.keyboard.x0, 9);
    EXPECT_FLOAT_EQ(wide.pedal_left, 9 + 1456 + 14);
    EXPECT_FLOAT_EQ(wide.keyboard.y0, 904);
    EXPECT_FLOAT_EQ(wide.keyboard.y1, 988);
    const auto narrow = gui::bottom_band({0, 0, 1400, 992});
    EXPECT_NEAR(narrow.keyboard.width() / 52, 24.19, 0.01);
    // The keyboard alone in a narrow rectangle fills it exactly.
    const auto k = gui::keyboard_in({100, 0, 1100, 84});
    EXPECT_FLOAT_EQ(k.left, 100);
    EXPECT_FLOAT_EQ(k.q, 1000.0f / 52);
}

TEST(ScreenKeyboard, KeysAndVelocities) {
    const auto k = gui::keyboard_in({0, 0, 1456, 100});
    struct Case {
        float x, y;
        int note, velocity;
    } const cases[] = {
        {5, 0, 21, 4},           // A0 at its very top: softest
        {5, 100, 21, 120},       // at its far end: loudest
        {28, 62, 22, 120},       // A#0 at its bottom edge
        {28, 63, 23, 77},        // just below the black key: the white key under it (B0)
        {24 * 28, 40, 61, 79},       // C#4 straddles C4 | D4
        {24 * 28 + 14, 40, 62, 50},  // between C#4 and D#4: D4
        {24 * 28 - 6, 80, 60, 97},   // lower part, under C#4: C4
        {1456, 50, 108, 62},     // right edge: C8
    };
    for (const Case& c : cases) {
        const auto s = gui::strike(k, c.x, c.y);
        ASSERT_TRUE(s) << c.x;
        EXPECT_EQ(s->note, c.note) << c.x << "," << c.y;
        EXPECT_EQ(s->velocity, c.velocity) << c.x << "," << c.y;
    }
    EXPECT_FALSE(gui::strike(k, -0.5f, 50));
    EXPECT_FALSE(gui::strike(k, 10, 100.5f));

    // The press of the window's check: A0 half way down plays 62.
    const auto band = gui::bottom_band(CANVAS);
    const auto a0 = gui::strike(gui::keyboard_in(band.keyboard), 15, 946);
    EXPECT_EQ(a0, (gui::Struck{21, 62}));
}

TEST(ScreenPedal, ValuesAlongTheBar) {
    constexpr float px = 200;
    EXPECT_EQ(gui::pedal_value(px, px - 20), 0);
    EXPECT_EQ(gui::pedal_value(px, px + 5.5f), 0);
    EXPECT_EQ(gui::pedal_value(px, px + 5.7f), 6);
    EXPECT_EQ(gui::pedal_value(px, px + 56), 64);
    EXPECT_EQ(gui::pedal_value(px, px + 112), 127);
    EXPECT_EQ(gui::pedal_value(px, px + 500), 127);
}

TEST(ScreenHints, NumbersAndSentences) {
    struct Case {
        double value;
        const char* text;
    } const cases[] = {{150.4, "150"}, {-100.4, "-100"}, {12, "12"}, {12.54, "12.5"}, {0.5, "0.50"}, {9.999, "10.00"}};
    for (const Case& c : cases) EXPECT_EQ(gui::hint_number(c.value), c.text) << c.value;

    EXPECT_EQ(gui::hint_of("gain"), "The output level, in dB.");
    EXPECT_EQ(gui::hint_of("tuning"), "Concert pitch: the frequency of A above middle C, in Hz. 440 is standard.");
    EXPECT_FALSE(gui::hint_of("Gain"));
    EXPECT_FALSE(gui::hint_of("_about"));
    EXPECT_FALSE(gui::hint_of("keyboard_mode"));

    // Every sentence belongs to a knob there is, so none is lost to a misspelt name.
    const auto& file = korvane::embedded::slider_hints::files().front();
    const auto doc = nlohmann::json::parse(reinterpret_cast<const char*>(file.bytes.data()),
                                           reinterpret_cast<const char*>(file.bytes.data()) + file.bytes.size());
    std::size_t hints = 0;
    for (const auto& [name, text] : doc.items()) {
        if (name.starts_with('_')) continue;
        ++hints;
        EXPECT_NE(korvane_core::params::find_spec(name), nullptr) << name;
        EXPECT_EQ(gui::hint_of(name), text.get<std::string>());
    }
    EXPECT_EQ(hints, 113u);
}

TEST(ScreenButtons, RowLabels) {
    std::vector<std::string_view> host;
    for (std::size_t i : gui::row_shown(true)) host.push_back(gui::row_entries()[i].label);
    EXPECT_EQ(host, (std::vector<std::string_view>{"Save preset…", "Delete preset", "Compare…",
                                                   "All notes off", "Vary", "Randomize", "Undo", "Reset slider",
                                                   "Reset sound", "Reset all", "Help"}));
    EXPECT_EQ(gui::row_shown(false).size(), 15u);

    EXPECT_EQ(gui::recording_label(0, 0, 48000), "● Record");
    EXPECT_EQ(gui::recording_label(1, 0, 48000), "● ARMED: play");
    EXPECT_EQ(gui::recording_label(2, 0, 48000), "● REC 0:00.0 (stop)");
    EXPECT_EQ(gui::recording_label(2, 65.3 * 48000, 48000), "● REC 1:05.3 (stop)");

    using korvane_core::loudness::FileLevel;
    EXPECT_EQ(gui::files_label(FileLevel::Lufs(-16), false), "Files: -16 LUFS, fade out…");
    EXPECT_EQ(gui::files_label(FileLevel::Lufs(-20), true), "Files: custom, ring out…");
    EXPECT_EQ(gui::file_level_name(FileLevel::Peak()), "peak -1 dB");
    EXPECT_EQ(gui::file_level_name(FileLevel::EngineLevel()), "engine level");
}

TEST(ScreenSlots, SummaryAndLamp) {
    struct Case {
        bool on;
        float level;
        std::uint16_t channels;
        int octave;
        float delay;
        const char* text;
    } const cases[] = {
        {false, 0, 0xFFFF, 0, 0, ""},
        {true, 0, 0xFFFF, 0, 0, "0 dB"},
        {false, -6, 0xFFFF, 0, 0, "-6 dB"},  // off, but its mix changed
        {true, 3, 0xFFFF, -1, 20, "+3 dB, -1 oct, +20 ms"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gui::slot_summary(c.on, c.level, c.channels, c.octave, c.delay), c.text) << c.text;
    EXPECT_TRUE(gui::slot_summary(true, 0, 0x0003, 0, 0).starts_with("0 dB, ch "));

    EXPECT_FLOAT_EQ(gui::lamp_strength(0.0, true), 1.0f);
    EXPECT_FLOAT_EQ(gui::lamp_strength(0.0, false), 0.5f);  // a muted slot's lamp
    EXPECT_FLOAT_EQ(gui::lamp_strength(0.075, true), 0.25f);
    EXPECT_FLOAT_EQ(gui::lamp_strength(0.15, true), 0.0f);
    EXPECT_FLOAT_EQ(gui::lamp_strength(-1.0, true), 1.0f);  // the clock behind the note
}

// The screen drawn by the main window over a silent application, the player's keys unlit.
class Screen : public korvane_gui_test::SilentWindow {
protected:
    void SetUp() override {
        setenv("KORVANE_TEST_NO_KEYS", "1", 1);
        SilentWindow::SetUp();
    }
};

TEST_F(Screen, TopBarShowsOffInAmberAndRunsItsControls) {
    frame();
    EXPECT_TRUE(ink(gui::AMBER));  // OSC "Off"
    click(1570, 17);
    EXPECT_TRUE(app().fine);
    click(1570, 17);
    EXPECT_FALSE(app().fine);
}

TEST_F(Screen, PositionBarSetsOnlyTheStartPoint) {
    // With no file a click on the bar changes nothing.
    click(800, 110);
    EXPECT_FALSE(app().file_play);

    korvane_test::MidiTrack track;
    track.note_on(0, 0, 60, 90).note_off(480 * 120, 0, 60).end();  // one note, 60 s
    const auto path = dir.path() / "minute.mid";
    const auto bytes = korvane_test::midi_file(0, 480, {track});
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    app().load_file(path, true);
    ASSERT_TRUE(app().file_play);
    ASSERT_FALSE(app().file_play->transport.stopped());

    // Inner span 468 … 1232: the middle is 30 s; a drag past the right end gives the length.
    frame({move(850, 110)});
    frame({press()});
    ASSERT_TRUE(app().file_play->start_point);
    EXPECT_NEAR(*app().file_play->start_point, 30.0, 1e-9);
    frame({move(1500, 110)});
    EXPECT_NEAR(*app().file_play->start_point, 60.0, 1e-9);
    frame({release()});
    // Playing goes on where it was.
    EXPECT_LT(app().file_play->transport.position(), 10.0);
    EXPECT_FALSE(app().file_play->transport.stopped());
}

TEST_F(Screen, ViewSwitchChoosesAView) {
    app().sliders = 2;
    click(1588, 100);  // the last segment, "All"
    EXPECT_EQ(app().sliders, 3);
    click(1248, 100);  // over the "Settings" word: no segment
    EXPECT_EQ(app().sliders, 3);
}

TEST_F(Screen, OutputChooserOnlyOutsideThePlugIn) {
    click(1470, 17);
    EXPECT_TRUE(app().dialog);  // the list of output modes
    app().dialog.reset();
    frame();
    app().output_mode = gui::HOST_OUTPUT;
    click(1470, 17);
    EXPECT_FALSE(app().dialog);
    click(1570, 17);  // Fine stays
    EXPECT_TRUE(app().fine);
}

TEST_F(Screen, ClickOnASlotCardEditsIt) {
    click(600, 186);  // card B, away from its buttons
    EXPECT_EQ(app().edited_slot, 1u);
}

// Each button on card B does what it says, held as a hand holds it; none of them edits the slot,
// which only a click on the card itself does. On comes first: Room shows once two slots are on.
TEST_F(Screen, SlotCardButtonsAreTheirOwn) {
    const float y = 220;  // the card's button line
    struct Case {
        const char* name;
        float x;
        std::function<bool(korvane::live::App&)> done;
    };
    const std::vector<Case> cases{
        {"on", 398, [](auto& a) { return a.slot_on[1]; }},
        {"solo", 438, [](auto& a) { return a.slot_solo[1]; }},
        {"mute", 466, [](auto& a) { return a.slot_mute[1]; }},
        {"keys", 504, [](auto& a) { return a.slot_sound(1).get("keyboard_mode") >= 0.5; }},
        {"room", 553, [](auto& a) { return a.room_slot == 1; }},
        {"settings", 671, [](auto& a) { return a.dialog && a.dialog->template as<korvane::live::Dialog::Layers>(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.done(app()));
        frame({move(c.x, y)});
        frame({press()});
        for (int i = 0; i < 4; ++i) frame();
        frame({release()});
        frame();
        EXPECT_TRUE(c.done(app()));
        EXPECT_EQ(app().edited_slot, 0u);
    }
}

TEST_F(Screen, DropoutsResetToTheCurrentCount) {
    // The silent player behind the window is live: on a loaded machine it may count a dropout of
    // its own at any moment, so the reset is held to the count at the click, not to the number set.
    auto& dropouts = app().player->stats()->dropouts;
    dropouts.store(1000);
    frame();
    EXPECT_TRUE(ink(gui::ALARM_RED));
    click(340, 50);
    const auto zero = app().dropouts_zero;
    EXPECT_GE(zero, 1000u);
    EXPECT_LE(zero, dropouts.load());
    frame();
    if (dropouts.load() == zero) {
        EXPECT_FALSE(ink(gui::ALARM_RED));
    }
    // A player started again counts from 0: below the baseline shows 0, not an alarm.
    app().player->stats()->dropouts.store(2);
    frame();
    EXPECT_FALSE(ink(gui::ALARM_RED));
}

TEST_F(Screen, KeyboardPlaysAndDragsAndLetsGo) {
    frame({move(15, 946)});
    frame({press()});
    EXPECT_TRUE(app().key_held);
    EXPECT_EQ(app().held_key, 21);
    EXPECT_TRUE(window->key_held);
    EXPECT_TRUE(ink(gui::LIT_KEY));
    // Dragging along the upper part from C4 plays C#4 then D4.
    const float c4 = 9 + 23 * 28 + 6;
    frame({move(c4, 920)});
    EXPECT_EQ(app().held_key, 60);
    frame({move(c4 + 19, 920)});
    EXPECT_EQ(app().held_key, 61);
    frame({move(c4 + 36, 920)});
    EXPECT_EQ(app().held_key, 62);
    // Leaving the keyboard keeps the note; letting go ends it.
    frame({move(800, 500)});
    EXPECT_TRUE(app().key_held);
    frame({release()});
    EXPECT_FALSE(app().key_held);
    EXPECT_FALSE(window->key_held);
}

TEST_F(Screen, PedalBarSetsTheSustainAndForcesOnPress) {
    const float px = gui::bottom_band(CANVAS).pedal_left;
    frame({move(px + 100, 914)});
    frame({press()});
    EXPECT_EQ(app().pedals[0], 113);
    frame({move(px + 300, 914)});  // held past the end
    EXPECT_EQ(app().pedals[0], 127);
    frame({move(px + 2, 914)});
    EXPECT_EQ(app().pedals[0], 0);
    frame({release()});
    frame({move(px + 200, 914)});
    EXPECT_EQ(app().pedals[0], 0);  // the value stays after release
}

}  // namespace
