/*
 * Plays an App's on-screen keys and pedals and checks where the events end up. A test calls the
 * App directly, then reads what the engine got, what the take recorded or which bytes reached a
 * fake MIDI port. The order of calls matters: a take is started before the playing it should hold,
 * and rendering moves the sample position on, so later playing gets a later stamp.
 */
#include <gtest/gtest.h>

#include "playing_fixture.hpp"

namespace {

using korvane_core::midi::EventKind;
using korvane_live_test::Playing;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

std::vector<EventKind> kinds_of(const std::vector<korvane::keytake::Played>& list) {
    std::vector<EventKind> out;
    for (const auto& p : list) out.push_back(p.kind);
    return out;
}

std::ptrdiff_t count(const std::vector<std::pair<std::uint64_t, EventKind>>& heard, EventKind kind) {
    return std::count_if(heard.begin(), heard.end(), [&](const auto& h) { return h.second == kind; });
}

TEST(ScreenKeys, ASecondKeyReleasesTheFirstAtTheSameStamp) {
    Playing p;
    p.app->player->key_take()->start();
    p.app->hold_key_at(true, 60, 100);
    p.app->hold_key_at(true, 64, 90);
    const std::uint64_t d = p.delay();
    EXPECT_EQ(p.app->released_keys, (std::vector<std::pair<std::uint8_t, std::uint64_t>>{{60, d}}));
    const auto heard = p.heard_kinds(1024);
    // All three events share one frame, so only their order puts the release of 60 ahead of the
    // new note.
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0].second, EventKind::NoteOn(60, 100));
    EXPECT_EQ(heard[1].second, EventKind::NoteOff(60));
    EXPECT_EQ(heard[2].second, EventKind::NoteOn(64, 90));
    EXPECT_EQ(heard[1].first, heard[0].first);
    EXPECT_EQ(heard[2].first, heard[0].first);

    // Pressing 60 again takes it out of the releases; letting go of nothing sends nothing. The
    // host has rendered 1024 frames meanwhile.
    p.app->hold_key_at(true, 60, 80);
    p.app->hold_key_at(false, 0, 0);
    p.app->hold_key_at(false, 0, 0);
    const std::uint64_t later = 1024 + d;
    // Entries stand in order of release. Pressing 60 dropped {60, d} and released 64 at 1024 + d;
    // letting go then put 60 back at the end.
    EXPECT_EQ(p.app->released_keys, (std::vector<std::pair<std::uint8_t, std::uint64_t>>{{64, later}, {60, later}}));
    const auto list = p.take_list();
    EXPECT_EQ(kinds_of(list),
              (std::vector<EventKind>{EventKind::NoteOn(60, 100), EventKind::NoteOff(60), EventKind::NoteOn(64, 90),
                                      EventKind::NoteOff(64), EventKind::NoteOn(60, 80), EventKind::NoteOff(60)}));
    for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].time, i < 3 ? d : later) << i;
}

TEST(ScreenKeys, VelocitiesAreHeldInRangeAndFollowACurveForAllNotes) {
    korvane::touch::Touch all;
    all.softest = 40;
    all.loudest = 100;
    all.all_notes = true;
    struct Case {
        bool curve;
        std::uint8_t asked, played;
    };
    // Without a curve the velocity is held to 1..127; a MIDI note-on with velocity 0 would count
    // as a release. With the curve the held value is its input, so 200 becomes 127 and plays as
    // the loudest, 100.
    for (const Case c : {Case{false, 0, 1}, Case{false, 200, 127}, Case{true, 0, 40}, Case{true, 200, 100}}) {
        Playing p;
        if (c.curve) p.app->set_touch(all);
        p.app->hold_key_at(true, 60, c.asked);
        const auto heard = p.heard_kinds();
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0].second, EventKind::NoteOn(60, c.played)) << int(c.asked) << (c.curve ? " with" : " without");
        if (c.curve) {
            // The last-note word saw the curve's input (1 or 127) and what it played.
            const std::uint32_t input = c.asked == 0 ? 1 : 127;
            // The low 16 bits hold the input above the played velocity: asking for 0 gives 0x0128,
            // input 1 and played 40.
            EXPECT_EQ(p.app->player->velocity()->last_note() & 0xFFFF, (input << 8) | c.played);
        }
    }
}

TEST(ScreenKeys, TheChannelIsTheLowestOfTheSlotThatTakesTheKeys) {
    struct Case {
        const char* name;
        // Slots run from 0 to 3; 4 stands for the compared preset and must not index the arrays
        // below.
        std::size_t edited;
        std::array<bool, 4> on;
        // Bit n stands for channel n, counted from 0, so (1 << 4) | (1 << 8) gives 4 as the
        // lowest. An empty mask falls back to channel 0.
        std::array<std::uint16_t, 4> masks;
        std::uint8_t channel;
    };
    const std::uint16_t all = 0xFFFF;
    const std::vector<Case> cases{
        {"the edited slot when on", 1, {true, true, false, false}, {all, 1 << 6, all, all}, 6},
        {"the first slot on when the edited one is off", 0, {false, false, true, false}, {1 << 3, all, (1 << 4) | (1 << 8), all}, 4},
        {"all channels", 2, {false, false, true, false}, {all, all, all, all}, 0},
        {"no channel", 2, {false, false, true, false}, {all, all, 0, all}, 0},
        {"the compared preset takes the first slot on", 4, {false, true, false, false}, {all, 1 << 9, all, all}, 9},
        {"the compared preset with no slot on", 4, {false, false, false, false}, {1 << 2, all, all, all}, 0},
    };
    Playing p;
    for (const auto& c : cases) {
        p.app->edited_slot = c.edited;
        p.app->slot_on = c.on;
        for (std::size_t s = 0; s < 4; ++s) p.app->slot_mix[s].channels = c.masks[s];
        EXPECT_EQ(p.app->keys_channel_now(), c.channel) << c.name;
        p.app->tick();
        EXPECT_EQ(p.app->keys_channel->load(), c.channel) << c.name;
    }
}

class Thru : public ::testing::Test {
protected:
    Thru() : p({"Keys"}, {"Synth", "Keys"}) { p.app->midi_out_name = "Synth"; }
    Playing p;
};

TEST_F(Thru, PedalsGoOnceToEveryChannelOrToThePort) {
    p.app->player->key_take()->start();
    p.app->set_pedal(0, 127, false);
    p.app->set_pedal(0, 127, false);
    EXPECT_EQ(count(p.heard_kinds(), EventKind::Sustain(127)), 16);

    p.app->set_thru(true);
    p.app->set_pedal(2, 200, true);
    // Controller 67 is the soft pedal. A MIDI data byte has only 7 bits, so 200 goes out as 127,
    // while the take keeps 200.
    EXPECT_EQ(p.sent("Synth").back(), (Bytes{0xB0, 67, 127}));
    EXPECT_EQ(kinds_of(p.take_list()), (std::vector<EventKind>{EventKind::Sustain(127), EventKind::Soft(200)}));
    EXPECT_EQ(count(p.heard_kinds(), EventKind::Soft(200)), 0);  // the port took it, not the engine
}

TEST_F(Thru, ScreenKeysGoToThePortOnChannelOne) {
    p.app->set_thru(true);
    p.app->slot_mix[0].channels = 1 << 5;
    p.app->hold_key_at(true, 60, 0);
    p.app->hold_key_at(true, 62, 50);
    p.app->hold_key_at(false, 0, 0);
    // Status bytes 0x90 and 0x80 carry channel index 0 although slot 0 is set to index 5, so the
    // slot's mask plays no part here. Velocity 0 goes out as 1 on the port too.
    EXPECT_EQ(p.sent("Synth"), (std::vector<Bytes>{{0x90, 60, 1}, {0x80, 60, 0}, {0x90, 62, 50}, {0x80, 62, 0}}));
    for (const auto& [frame, kind] : p.heard_kinds()) EXPECT_NE(kind.tag(), EventKind::Tag::NoteOn);
    EXPECT_TRUE(p.app->released_keys.empty());
}

TEST_F(Thru, OffSilencesTheOldPortAndBringsTheSustainBack) {
    p.app->set_thru(true);
    p.app->set_pedal(0, 127, false);
    p.app->set_pedal(2, 30, false);
    const auto before = p.sent("Synth").size();
    p.app->set_thru(false);
    const auto sent = p.sent("Synth");
    // Each of the 16 channels gets two messages: controller 64 at 0 lifts the sustain, then 123
    // ends all notes. Channel index 3 sits at before + 6 and before + 7.
    ASSERT_EQ(sent.size(), before + 32);
    for (std::uint8_t ch = 0; ch < 16; ++ch) {
        EXPECT_EQ(sent[before + 2 * ch], (Bytes{static_cast<std::uint8_t>(0xB0 | ch), 64, 0}));
        EXPECT_EQ(sent[before + 2 * ch + 1], (Bytes{static_cast<std::uint8_t>(0xB0 | ch), 123, 0}));
    }
    EXPECT_EQ(p.app->pedals, (std::array<std::uint8_t, 3>{0, 0, 0}));

    // The sustain comes back 60 ms after the switch, counted on the world's clock and not in
    // rendered frames. A tick at 59 ms sends nothing yet. The soft pedal's 30 is not brought back.
    p.world.clock += 59ms;
    p.app->tick();
    EXPECT_EQ(count(p.heard_kinds(), EventKind::Sustain(127)), 0);
    p.world.clock += 1ms;
    p.app->tick();
    const auto heard = p.heard_kinds();
    EXPECT_EQ(count(heard, EventKind::Sustain(127)), 16);
    EXPECT_EQ(count(heard, EventKind::Soft(30)), 0);
    EXPECT_EQ(p.app->pedals, (std::array<std::uint8_t, 3>{127, 0, 0}));
}

TEST_F(Thru, TheSwitchSaysWhenItLoopsOrCannotOpen) {
    // Port names match whatever their case, so input and output are both Keys here. That clears
    // pass, which stops only the forwarding of incoming MIDI.
    p.app->connect_midi("keys");
    p.app->midi_out_name = "KEYS";
    p.app->status = "Before.";
    p.app->set_thru(true);
    EXPECT_EQ(p.app->status,
              "Before. The screen's keyboard plays there too; what comes in on MIDI in isn't sent back out to the same "
              "port, where it would go round and round.");
    EXPECT_FALSE(p.app->thru_port->pass);
    p.app->hold_key_at(true, 70, 70);  // the screen's keys still go there
    EXPECT_EQ(p.sent("Keys").back(), (Bytes{0x90, 70, 70}));

    p.app->midi_out_name = "Nope";
    p.app->status = "Before.";
    // Thru is already on, so this call replaces the open port; with no match the earlier one is
    // not kept.
    p.app->set_thru(true);
    EXPECT_EQ(p.app->status, "Before. Your keyboard can't play there too: no MIDI output port matching 'Nope' (there are: Synth, Keys).");
    EXPECT_FALSE(p.app->thru_port->port);
}

}  // namespace
