// The player's MIDI input over a fake port library: opening by name, and what each message
// becomes (live events, keyboard take, thru port, velocity table).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "korvane/chan/channel.hpp"
#include "korvane/player/midi_input.hpp"
#include "korvane/touch/touch.hpp"
#include "platform/midi/fake_backend.hpp"

namespace {

using namespace korvane::player;
using korvane_core::midi::EventKind;
using Bytes = std::vector<std::uint8_t>;

// A feed whose events land in a channel the test reads, over a clock that has taken 1000
// frames in host mode (so "now" is exactly 1000) and a delay of 480.
struct FeedRig {
    static std::shared_ptr<OutputClock> clock_at_1000() {
        auto clock = std::make_shared<OutputClock>(48000.0, true);
        clock->take(1000);
        return clock;
    }

    // Members are set up in the order they are declared: both channels have to come before feed,
    // which takes their senders.
    std::pair<EventSender, EventReceiver> channel = korvane::chan::channel<LiveEvent>();
    std::pair<CmdSender, CmdReceiver> commands = korvane::chan::channel<Cmd>();
    // An event is stamped with the clock's frames plus the delay: 1000 + 480 = 1480, the stamp
    // that the tests below expect.
    Feed feed{channel.first, commands.first, clock_at_1000(), 480, std::make_shared<VelocityTable>(),
              std::make_shared<korvane::keytake::KeyTake>()};

    FeedRig() { feed.key_take->start(); }

    std::vector<LiveEvent> events() {
        std::vector<LiveEvent> out;
        while (auto e = channel.second.try_receive()) out.push_back(*e);
        return out;
    }
};

EventKind off(std::uint8_t k) { return EventKind::NoteOff(k); }

TEST(MidiCallback, MessagesBecomeStampedEventsOnTheStatusChannel) {
    struct Case {
        const char* what;
        Bytes message;
        std::vector<LiveEvent> want;
    };
    // Only the piano's keys, 21 to 108, get through. The low half of the status byte is the
    // channel: 0x95 plays on 5, 0x8F on 15. A note-on without its velocity byte is read as
    // velocity 0 and so as a note off.
    const Case cases[] = {
        {"note 20 ignored", {0x90, 20, 100}, {}},
        {"note 21 plays", {0x90, 21, 100}, {{1480, 0, EventKind::NoteOn(21, 100)}}},
        {"note 108 plays", {0x95, 108, 1}, {{1480, 5, EventKind::NoteOn(108, 1)}}},
        {"note 109 ignored", {0x90, 109, 100}, {}},
        {"velocity 0 is a note off", {0x92, 60, 0}, {{1480, 2, off(60)}}},
        {"two-byte note-on is a note off", {0x90, 60}, {{1480, 0, off(60)}}},
        {"note off", {0x8F, 60, 64}, {{1480, 15, off(60)}}},
        {"sustain", {0xB1, 64, 127}, {{1480, 1, EventKind::Sustain(127)}}},
        {"pitch bend ignored", {0xE0, 0, 64}, {}},
        {"running status ignored", {60, 100}, {}},
        {"empty message", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FeedRig rig;
        MidiCallback callback(rig.feed, nullptr);
        callback(c.message);
        EXPECT_EQ(rig.events(), c.want);
        const auto take = rig.feed.key_take->finish();
        // A take may be absent, which counts as 0 here. What is ignored as an event must not get
        // into the take either, so both have the same length.
        EXPECT_EQ(take ? take->size() : 0, c.want.size());
    }
}

TEST(MidiCallback, AllNotesOffReleasesEveryKeyAndPedalAtOneStamp) {
    FeedRig rig;
    MidiCallback callback(rig.feed, nullptr);
    callback(Bytes{0xB3, 123, 0});
    const auto events = rig.events();
    // 88 keys and three pedals. The keys come first, upwards from 21 to 21 + 87 = 108, and a
    // release goes out for each although none was held.
    ASSERT_EQ(events.size(), 91u);
    for (std::size_t i = 0; i < 88; ++i) EXPECT_EQ(events[i], (LiveEvent{1480, 3, off(static_cast<std::uint8_t>(21 + i))}));
    EXPECT_EQ(events[88].kind, EventKind::Sustain(0));
    EXPECT_EQ(events[89].kind, EventKind::Sostenuto(0));
    EXPECT_EQ(events[90], (LiveEvent{1480, 3, EventKind::Soft(0)}));
}

// A port that keeps what it was sent.
struct KeptPort final : korvane::midiout::Port {
    // Shared, because the port itself is moved into a ThruPort and the test still has to read what
    // it was sent.
    std::shared_ptr<std::vector<Bytes>> sent = std::make_shared<std::vector<Bytes>>();
    void send_raw(std::span<const std::uint8_t> bytes) override { sent->emplace_back(bytes.begin(), bytes.end()); }
};

// A drawn curve, a straight line scaled so that velocity 100 plays at 64.
std::optional<korvane::touch::Touch> curve_playing_100_at_64() {
    // The eight points rise evenly up to scale, which is tried from 0.5 to 0.5 + 1999 x 0.0002 =
    // 0.8998. Searching for the curve leaves the rounding to velocity_map() itself; the caller has
    // to check for an empty result, which means that no scale gave 64.
    korvane::touch::Touch t;
    t.shape = korvane::touch::Shape::Custom;
    for (int step = 0; step < 2000; ++step) {
        const double scale = 0.5 + step * 0.0002;
        for (int i = 0; i < 8; ++i) t.points[i] = scale * (i + 1) / 8.0;
        if (t.velocity_map()[100] == 64) return t;
    }
    return std::nullopt;
}

TEST(MidiCallback, VelocityMapReachesEngineTakeAndThruPort) {
    for (const bool thru : {false, true}) {
        SCOPED_TRACE(thru ? "thru port passing" : "to the player");
        FeedRig rig;
        const auto touch = curve_playing_100_at_64();
        ASSERT_TRUE(touch);
        rig.feed.velocities->apply(*touch);
        auto port = std::make_unique<KeptPort>();
        const auto sent = port->sent;
        auto thru_port = std::make_shared<ThruPort>();
        thru_port->port = std::move(port);
        thru_port->pass = true;
        MidiCallback callback(rig.feed, thru ? thru_port : nullptr);

        callback(Bytes{0x90, 60, 100});
        // The word holds the velocity as played in bits 8 to 15 and the mapped one in the low 8
        // bits; the 1 at bit 16 keeps it from being 0 once a note has come. Here: 65536 + 25600 +
        // 64 = 91200.
        EXPECT_EQ(rig.feed.velocities->last_note(), (1u << 16) | (100u << 8) | 64u);
        // Velocity 0 leaves the last-note word alone.
        callback(Bytes{0x90, 60, 0});
        EXPECT_EQ(rig.feed.velocities->last_note(), (1u << 16) | (100u << 8) | 64u);

        const auto take = rig.feed.key_take->finish();
        ASSERT_TRUE(take);
        ASSERT_EQ(take->size(), 2u);
        EXPECT_EQ((*take)[0], (korvane::keytake::Played{1480, EventKind::NoteOn(60, 64)}));
        if (thru) {
            EXPECT_TRUE(rig.events().empty());
            // The message goes either to the port or to the engine, not to both. Velocity 0 passes
            // unmapped, since any other value would turn the release into a new note.
            EXPECT_EQ(*sent, (std::vector<Bytes>{{0x90, 60, 64}, {0x90, 60, 0}}));
        } else {
            EXPECT_EQ(rig.events(), (std::vector<LiveEvent>{{1480, 0, EventKind::NoteOn(60, 64)}, {1480, 0, off(60)}}));
            EXPECT_TRUE(sent->empty());
        }
    }
}

TEST(MidiCallback, ThruPortWithPassClearDropsTheMessage) {
    FeedRig rig;
    auto port = std::make_unique<KeptPort>();
    const auto sent = port->sent;
    auto thru = std::make_shared<ThruPort>();
    thru->port = std::move(port);
    thru->pass = false;
    MidiCallback callback(rig.feed, thru);
    callback(Bytes{0x90, 60, 100});
    EXPECT_TRUE(rig.events().empty());
    EXPECT_TRUE(sent->empty());
    const auto take = rig.feed.key_take->finish();
    EXPECT_TRUE(!take || take->empty());
    // A thru record without a port: the player plays.
    thru->port.reset();
    // The callback shares the thru record and looks at it for each message, so taking the port
    // away works without a new callback; pass is still false and no longer matters.
    callback(Bytes{0x90, 60, 100});
    EXPECT_EQ(rig.events().size(), 1u);
}

class Opening : public testing::Test {
protected:
    void TearDown() override { platform::midi::install(nullptr); }
    // Replaces whatever backend was installed before, so a test can change the machine's ports
    // midway; the share returned is for steering the fake.
    std::shared_ptr<platform::midi::FakeBackend> fake(std::vector<std::string> inputs) {
        auto b = std::make_shared<platform::midi::FakeBackend>(std::move(inputs), std::vector<std::string>{});
        platform::midi::install(b);
        return b;
    }
};

TEST_F(Opening, FirstPortContainingTheTextIgnoringCase) {
    struct Case {
        const char* text;
        const char* want;
    };
    // Two ports contain 'piano' and the earlier one in the list wins. The last case needs letters
    // beyond ASCII to be matched without regard to case.
    const Case cases[] = {{"usb", "USB Keyboard"}, {"KEY", "USB Keyboard"}, {"", "Midi Through Port-0"},
                          {"piano", "Stage Piano 1"}, {"ÉCLAT", "éclat synth"}};
    for (const auto& c : cases) {
        auto backend = fake({"Midi Through Port-0", "USB Keyboard", "Stage Piano 1", "Stage Piano 2", "éclat synth"});
        FeedRig rig;
        auto opened = connect_midi(rig.feed, c.text);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(opened->second, c.want);
        ASSERT_TRUE(backend->inject(c.want, {0x90, 64, 90}));
        EXPECT_EQ(rig.events(), (std::vector<LiveEvent>{{1480, 0, EventKind::NoteOn(64, 90)}}));
        // Dropping the input closes the port.
        opened = std::unexpected(std::string());
        EXPECT_EQ(backend->open_count(), 0u);
    }
}

TEST_F(Opening, NoMatchAndFailedOpenLeaveNothingOpen) {
    auto backend = fake({"USB Keyboard"});
    backend->fail_open("USB Keyboard", "device busy");
    FeedRig rig;
    auto none = connect_midi(rig.feed, "drums");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "no MIDI input matching 'drums'");
    auto failed = connect_midi(rig.feed, "usb");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "cannot open MIDI input 'USB Keyboard': device busy");
    EXPECT_EQ(backend->open_count(), 0u);
    // A port that cannot be opened is still listed.
    EXPECT_EQ(midi_ports(), std::vector<std::string>{"USB Keyboard"});

    fake({});
    auto nothing = connect_midi(rig.feed, "usb");
    ASSERT_FALSE(nothing);
    // A machine without inputs gives the same text as one without a match.
    EXPECT_EQ(nothing.error(), "no MIDI input matching 'usb'");
}

}  // namespace
