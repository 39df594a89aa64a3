/*
 * Checks how the App picks a MIDI input, what its callback does with incoming messages, and how
 * the regular watch handles a port that goes away. Playing supplies an App on fake ports: a test
 * changes the port list or moves the clock in p.world, injects bytes through p.fake, and reads
 * what the engine, the key take and the output ports received. Time passes just when a test
 * advances the clock, and the watch acts on it at the next tick.
 */
#include <gtest/gtest.h>

#include "korvane/product/product.hpp"
#include "playing_fixture.hpp"

namespace {

using korvane_core::midi::EventKind;
using korvane_live_test::Playing;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// The names differ in case and ending, so "keyboard" fits both and list order decides, while "2"
// fits the second alone.
const std::vector<std::string> KEYBOARDS{"USB Keyboard", "usb keyboard 2"};

// connect_midi accepts part of a name in either case, and reports a failure without waiting.
// reconnect_midi wants the whole name, ignoring case, and remembers a missing one in midi_in_lost
// so the watch can pick it up later.
TEST(MidiIn, PortsAreFoundByPartOrByFullName) {
    const auto product = std::string(korvane::product::current().name);
    struct Case {
        const char* name;
        bool full;  // reconnect by the kept full name
        std::string text;
        std::string status;
        std::optional<std::string> listening;
        std::optional<std::string> wanted;
    };
    const std::vector<Case> cases{
        {"first match in list order", false, "KEYBOARD", "Listening to USB Keyboard.", "USB Keyboard", {}},
        {"an empty text takes the first", false, "", "Listening to USB Keyboard.", "USB Keyboard", {}},
        {"no match", false, "Piano", "no MIDI input matching 'Piano'", {}, {}},
        {"the failing port", false, "2", "cannot open MIDI input 'usb keyboard 2': the device is busy", {}, {}},
        {"same length ignoring case", true, "usb keyboard", "Listening to USB Keyboard.", "USB Keyboard", {}},
        {"another length waits", true, "USB Key",
         "The MIDI port “USB Key” isn't connected. " + product + " listens to it as soon as it's there, or choose another.",
         {}, "USB Key"},
    };
    for (const auto& c : cases) {
        Playing p(KEYBOARDS);
        // Just the second port refuses to open, so the cases that end on the first are unaffected.
        p.fake->fail_open("usb keyboard 2", "the device is busy");
        if (c.full) {
            p.app->reconnect_midi(c.text, KEYBOARDS);
        } else {
            p.app->connect_midi(c.text);
        }
        EXPECT_EQ(p.app->status, c.status) << c.name;
        EXPECT_EQ(p.app->midi_in ? std::optional(p.app->midi_in->second) : std::nullopt, c.listening) << c.name;
        EXPECT_EQ(p.app->midi_in_lost, c.wanted) << c.name;
    }
}

TEST(MidiIn, TheCallbackMapsNoteOnsAndPlaysOrPassesThemOn) {
    Playing p(KEYBOARDS, {"Synth", "USB Keyboard"});
    korvane::touch::Touch curve;
    // Full velocity 127 comes out as 100 with this curve, which shows in the engine, in the take
    // and on the thru port alike.
    curve.softest = 40;
    curve.loudest = 100;
    p.app->connect_midi("USB Keyboard");
    p.app->set_touch(curve);
    p.app->player->key_take()->start();
    ASSERT_TRUE(p.fake->inject("USB Keyboard", {0x90, 60, 127}));
    // Running a release through a curve that starts at 40 could make it a sounding note, so it has
    // to skip the curve. It arrives on channel 2, and the release is still heard.
    ASSERT_TRUE(p.fake->inject("USB Keyboard", {0x91, 60, 0}));  // velocity 0: a note off, not mapped
    ASSERT_TRUE(p.fake->inject("USB Keyboard", {0xC0, 5}));      // plays nothing
    std::vector<EventKind> heard;
    for (const auto& [frame, kind] : p.heard_kinds()) heard.push_back(kind);
    EXPECT_EQ(heard, (std::vector<EventKind>{EventKind::NoteOn(60, 100), EventKind::NoteOff(60)}));
    // Both events carry the same frame, as no time passes between the two injections.
    const auto d = p.delay();
    EXPECT_EQ(p.take_list(), (std::vector<korvane::keytake::Played>{{d, EventKind::NoteOn(60, 100)}, {d, EventKind::NoteOff(60)}}));

    // Thru on: the port plays it and the take keeps it, the engine hears nothing more.
    p.app->midi_out_name = "Synth";
    p.app->set_thru(true);
    p.app->player->key_take()->start();
    // The count is taken after Thru is on, so just later events are examined. The loop rules out
    // note-ons and lets other kinds of event through.
    const auto engine_before = p.heard().size();
    ASSERT_TRUE(p.fake->inject("USB Keyboard", {0x90, 62, 127}));
    EXPECT_EQ(p.sent("Synth").back(), (Bytes{0x90, 62, 100}));
    EXPECT_EQ(p.take_list().size(), 1u);
    const auto after = p.heard();
    for (std::size_t i = engine_before; i < after.size(); ++i) EXPECT_NE(after[i].kind.tag(), EventKind::Tag::NoteOn);

    // MIDI out to the keyboard itself: what it plays is dropped, the keyboard sounds by itself.
    p.app->midi_out_name = "usb keyboard";
    p.app->set_thru(true);
    p.app->player->key_take()->start();
    const auto sent_before = p.sent("USB Keyboard").size();
    ASSERT_TRUE(p.fake->inject("USB Keyboard", {0x90, 64, 127}));
    EXPECT_EQ(p.sent("USB Keyboard").size(), sent_before);
    EXPECT_TRUE(p.take_list().empty());
}

// The watch looks at the port list once a second. After the check that finds the port gone, 500 ms
// is too early for the next one, and at 1000 ms the port is found and reopened.
TEST(MidiIn, TheWatchLetsGoOfAVanishedPortAndTakesItBack) {
    Playing p(KEYBOARDS);
    const auto product = std::string(korvane::product::current().name);
    p.app->connect_midi("USB Keyboard");
    p.app->tick();  // the first check runs at once
    p.world.in_ports = {"usb keyboard 2"};
    p.world.clock += 999ms;
    p.app->tick();
    EXPECT_TRUE(p.app->midi_in);  // not yet a second
    p.world.clock += 1ms;
    p.app->tick();
    EXPECT_FALSE(p.app->midi_in);
    EXPECT_EQ(p.app->status,
              "The MIDI port “USB Keyboard” is disconnected. " + product + " listens to it again as soon as it's back.");
    EXPECT_EQ(p.app->midi_in_lost, "USB Keyboard");

    p.world.in_ports = KEYBOARDS;
    p.world.clock += 500ms;
    p.app->tick();
    EXPECT_FALSE(p.app->midi_in);
    p.world.clock += 500ms;
    p.app->tick();
    ASSERT_TRUE(p.app->midi_in);
    EXPECT_EQ(p.app->status, "Listening to USB Keyboard again.");
    EXPECT_FALSE(p.app->midi_in_lost);
}

}  // namespace
