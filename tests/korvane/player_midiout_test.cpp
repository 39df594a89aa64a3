// MIDI output: opening ports by name, the shaped port, songs from MIDI files, the follower's
// state machine step by step, the follower thread, and typed times.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <thread>

#include "korvane/midiout/parse_time.hpp"
#include "korvane/midiout/sender.hpp"
#include "korvane/touch/touch.hpp"
#include "platform/midi/fake_backend.hpp"
#include "support/midi_writer.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace korvane::midiout;
using korvane_core::midi::Event;
using korvane_core::midi::EventKind;
using Bytes = std::vector<std::uint8_t>;

class Connect : public testing::Test {
protected:
    void TearDown() override { platform::midi::install(nullptr); }
};

TEST_F(Connect, TextsAndTheFirstMatchingPort) {
    auto none = std::make_shared<platform::midi::FakeBackend>(std::vector<std::string>{}, std::vector<std::string>{});
    platform::midi::install(none);
    EXPECT_EQ(connect("synth").error(), "no MIDI output port matching 'synth' (this machine has none)");
    EXPECT_TRUE(ports().empty());

    auto one = std::make_shared<platform::midi::FakeBackend>(std::vector<std::string>{},
                                                             std::vector<std::string>{"FLUID Synth (1234)"});
    platform::midi::install(one);
    EXPECT_EQ(connect("drums").error(), "no MIDI output port matching 'drums' (there are: FLUID Synth (1234))");

    auto two = std::make_shared<platform::midi::FakeBackend>(
        std::vector<std::string>{}, std::vector<std::string>{"Midi Through Port-0", "Stage Piano", "Stage Piano B"});
    platform::midi::install(two);
    EXPECT_EQ(connect("organ").error(),
              "no MIDI output port matching 'organ' (there are: Midi Through Port-0, Stage Piano, Stage Piano B)");
    two->fail_open("Stage Piano", "device busy");
    EXPECT_EQ(connect("STAGE").error(), "cannot open MIDI output 'Stage Piano': device busy");
    EXPECT_EQ(two->open_count(), 0u);

    auto opened = connect("midi through");
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->second, "Midi Through Port-0");
    opened->first->send_raw(Bytes{0x90, 60, 100});
    opened->first->send_raw(Bytes{});
    EXPECT_EQ(two->sent("Midi Through Port-0"), (std::vector<Bytes>{{0x90, 60, 100}}));
    EXPECT_EQ(two->open_count(), 1u);
    opened = std::unexpected(std::string());
    EXPECT_EQ(two->open_count(), 0u);
}

TEST_F(Connect, AnExactNameWinsOverAnEarlierPortThatContainsIt) {
    auto backend = std::make_shared<platform::midi::FakeBackend>(std::vector<std::string>{},
                                                                 std::vector<std::string>{"Synth A 2", "Synth A"});
    platform::midi::install(backend);
    for (const auto& [text, name] : std::vector<std::pair<std::string, std::string>>{
             {"synth a", "Synth A"}, {"SYNTH A 2", "Synth A 2"}, {"synth", "Synth A 2"}, {"a", "Synth A 2"}}) {
        auto opened = connect(text);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(opened->second, name) << text;
    }
}

struct KeptPort final : Port {
    std::shared_ptr<std::vector<Bytes>> sent = std::make_shared<std::vector<Bytes>>();
    void send_raw(std::span<const std::uint8_t> bytes) override { sent->emplace_back(bytes.begin(), bytes.end()); }
};

TEST(Shaped, MapsNoteOnsOnlyWhileTheCurveShapesEveryNote) {
    auto velocities = std::make_shared<korvane::player::VelocityTable>();
    auto port = std::make_unique<KeptPort>();
    const auto sent = port->sent;
    Shaped shaped(std::move(port), velocities);
    korvane::touch::Touch fixed;
    fixed.shape = korvane::touch::Shape::Fixed;

    fixed.all_notes = false;
    velocities->apply(fixed);
    shaped.send({0x91, 60, 30});
    EXPECT_EQ(velocities->last_note(), 0u);

    fixed.all_notes = true;
    velocities->apply(fixed);
    shaped.send({0x91, 60, 30});
    shaped.send({0x91, 60, 0});
    shaped.send({0xB1, 64, 30});
    EXPECT_EQ(*sent, (std::vector<Bytes>{{0x91, 60, 30}, {0x91, 60, 127}, {0x91, 60, 0}, {0xB1, 64, 30}}));
    EXPECT_EQ(velocities->last_note(), (1u << 16) | (30u << 8) | 127u);
}

TEST(Song, FromAMidiFileKeepsNotesAndPedals) {
    korvane_test::TempFolder folder("midiout-song");
    korvane_test::MidiTrack track;
    track.note_on(0, 1, 60, 100)
        .controller(0, 1, 64, 127)
        .controller(0, 1, 66, 10)
        .controller(0, 1, 67, 20)
        .controller(0, 1, 7, 90)   // volume: left out
        .program(0, 1, 5)          // left out
        .pitch_bend(0, 1, 9000)    // left out
        .note_off(480, 1, 60)
        .end();
    const auto bytes = korvane_test::midi_file(0, 480, {track});
    const auto path = folder.path() / "song.mid";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    const auto song = Song::load(path);
    ASSERT_TRUE(song) << song.error();
    ASSERT_EQ(song->events.size(), 5u);
    std::vector<Message> messages;
    for (const auto& e : song->events) messages.push_back(e.message);
    EXPECT_EQ(messages, (std::vector<Message>{{0x91, 60, 100}, {0xB1, 64, 127}, {0xB1, 66, 10}, {0xB1, 67, 20}, {0x81, 60, 0}}));
    EXPECT_DOUBLE_EQ(song->events.back().time, 0.5);

    const auto missing = Song::load(folder.path() / "none.mid");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), (folder.path() / "none.mid").string() + ": No such file or directory (os error 2)");
}

TEST(Song, VelocitiesHeldWithin1To127) {
    const std::vector<Event> events = {{EventKind::NoteOn(60, 0), 0.0, 2},
                                       {EventKind::NoteOn(61, 127), 0.1, 2},
                                       {EventKind::Bend(60, 100), 0.2, 2},
                                       {EventKind::StrumOff(), 0.3, 2}};
    const auto song = Song::from_events(events);
    ASSERT_EQ(song.events.size(), 2u);
    EXPECT_EQ(song.events[0].message, (Message{0x92, 60, 1}));
    EXPECT_EQ(song.events[1].message, (Message{0x92, 61, 127}));
}

// A sink that notes each message with the step it came in.
struct Recorded final : Sink {
    struct Sent {
        int step;
        Message m;
        friend bool operator==(const Sent&, const Sent&) = default;
    };
    std::shared_ptr<std::vector<Sent>> sent = std::make_shared<std::vector<Sent>>();
    std::shared_ptr<int> step = std::make_shared<int>(0);
    void send(const Message& m) override { sent->push_back({*step, m}); }
};

Song song_of(std::vector<Song::Timed> events) { return Song{std::move(events)}; }

// Steps a follower every millisecond of wall time; the position source is a function of it.
struct Steps {
    Recorded sink;
    std::shared_ptr<std::vector<Recorded::Sent>> sent = sink.sent;
    std::shared_ptr<int> step = sink.step;
    Follower follower;
    int at = 0;  // ms of wall time

    explicit Steps(Song song) : follower(std::move(song), std::make_unique<Recorded>(sink)) {}

    template <class Position>
    void run(int until_ms, Position position, bool playing = true) {
        for (; at < until_ms; ++at) {
            *step = at;
            follower.step(playing, position(at * 0.001), at * 0.001);
        }
    }
};

TEST(Follower, LocksInAfter60MsOfSteadyPositionAndSendsOnTime) {
    Steps s(song_of({{0.05, {0x90, 60, 100}}, {0.5, {0x90, 62, 100}}, {1.0, {0x80, 62, 0}}}));
    // Playing from 0.1 s of the song: noted at 0 ms, steady for 60 ms, so following starts at
    // 60 ms from 0.16 s; the note at 0.05 s lies before and is not played.
    s.run(60, [](double w) { return 0.1 + w; });
    EXPECT_FALSE(s.follower.running());
    s.run(61, [](double w) { return 0.1 + w; });
    EXPECT_TRUE(s.follower.running());
    s.run(1000, [](double w) { return 0.1 + w; });
    EXPECT_EQ(*s.sent, (std::vector<Recorded::Sent>{{400, {0x90, 62, 100}}, {900, {0x80, 62, 0}}}));
}

TEST(Follower, APositionThatStraysRestartsTheWait) {
    Steps s(song_of({}));
    // Noted at 0; at 20 ms the position is 40 ms ahead of the wall clock: noted afresh there, so
    // following starts 60 ms later, at 80 ms.
    auto position = [](double w) { return w < 0.02 ? w : w + 0.04; };
    s.run(80, position);
    EXPECT_FALSE(s.follower.running());
    s.run(81, position);
    EXPECT_TRUE(s.follower.running());
    EXPECT_TRUE(s.sent->empty());  // an empty song plays nothing
}

TEST(Follower, SeekSilencesAtOnceThenResumesWithPedalsRestored) {
    Steps s(song_of({{1.0, {0xB0, 64, 127}},
                     {2.0, {0xB0, 67, 50}},
                     {3.0, {0x90, 60, 100}},
                     {3.1, {0x90, 64, 100}},
                     {8.0, {0xB0, 64, 0}},
                     {9.0, {0xB0, 64, 100}},
                     {9.5, {0x90, 70, 90}},
                     {14.0, {0xB1, 66, 127}},
                     {16.0, {0x90, 72, 80}}}));
    // Play from 0.9 s to about 4 s.
    s.run(3100, [](double w) { return 0.9 + w; });
    const std::size_t before = s.sent->size();
    EXPECT_EQ(before, 4u);
    // Seek 10 s ahead: within the step, notes end in the order held and the controllers are
    // zeroed; nothing more until 60 ms of steady play.
    auto seeked = [](double w) { return 10.9 + w; };
    s.run(3101, seeked);
    EXPECT_EQ(std::vector(s.sent->begin() + static_cast<long>(before), s.sent->end()),
              (std::vector<Recorded::Sent>{{3100, {0x80, 60, 0}}, {3100, {0x80, 64, 0}}, {3100, {0xB0, 64, 0}}, {3100, {0xB0, 67, 0}}}));
    s.run(3160, seeked);
    EXPECT_EQ(s.sent->size(), before + 4);
    // At 3160 ms (14.06 s) it resumes: the pedals as the song holds them at 14.06 s, in the order
    // they first appeared (sustain, soft, sostenuto on channel 2); the note at 9.5 s is not
    // replayed.
    s.run(3161, seeked);
    EXPECT_EQ(std::vector(s.sent->begin() + static_cast<long>(before) + 4, s.sent->end()),
              (std::vector<Recorded::Sent>{{3160, {0xB0, 64, 100}}, {3160, {0xB0, 67, 50}}, {3160, {0xB1, 66, 127}}}));
    s.run(5200, seeked);
    // 16 s is due at 5100 ms, give or take the rounding of the smoothed clock.
    EXPECT_EQ(s.sent->back().m, (Message{0x90, 72, 80}));
    EXPECT_NEAR(s.sent->back().step, 5100, 1);
}

TEST(Follower, SmallDriftIsPulledHalfAPercentPerStep) {
    Steps s(song_of({}));
    s.run(100, [](double w) { return w; });
    ASSERT_TRUE(s.follower.running());
    // The position now runs 50 ms ahead: followed, never silenced.
    auto ahead = [](double w) { return w + 0.05; };
    s.run(101, ahead);
    EXPECT_NEAR(s.follower.followed(), 0.1 + 0.05 * 0.005, 1e-9);
    s.run(1101, ahead);
    EXPECT_NEAR(s.follower.followed() - 1.1, 0.05 - 0.05 * std::pow(0.995, 1001), 1e-6);
    EXPECT_TRUE(s.follower.running());
}

TEST(Follower, StoppingEndsHeldNotesInOrderAndRepeatsAreHeldTwice) {
    Steps s(song_of({{0.1, {0x90, 60, 100}},
                     {0.1, {0x91, 60, 100}},
                     {0.2, {0x90, 62, 100}},
                     {0.3, {0x90, 60, 90}},
                     {0.4, {0x80, 60, 0}}}));
    s.run(500, [](double w) { return w; });
    ASSERT_EQ(s.sent->size(), 5u);
    s.run(501, [](double w) { return w; }, false);
    EXPECT_FALSE(s.follower.running());
    // The note-off at 0.4 s ended the first 60 on channel 0; the second and the one on channel 1
    // still sound, in the order they were held.
    EXPECT_EQ(std::vector(s.sent->begin() + 5, s.sent->end()),
              (std::vector<Recorded::Sent>{{500, {0x81, 60, 0}}, {500, {0x80, 62, 0}}, {500, {0x80, 60, 0}}}));
}

// A sink safe to read from the test's thread while the follower thread sends.
struct Locked final : Sink {
    struct Shared {
        std::mutex lock;
        std::vector<Message> sent;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    void send(const Message& m) override {
        std::lock_guard l(shared->lock);
        shared->sent.push_back(m);
    }
};

TEST(Sender, FollowsTheSourceAndSilencesWhenDropped) {
    Locked sink;
    const auto shared = sink.shared;
    const auto count = [&] {
        std::lock_guard l(shared->lock);
        return shared->sent.size();
    };
    {
        const auto start = std::chrono::steady_clock::now();
        // The song's clock starts at the follower's first look, however late its thread starts.
        auto sender = Sender::start(song_of({{0.5, {0x90, 60, 100}}}), std::make_unique<Locked>(sink),
                                    [first = std::optional<std::chrono::steady_clock::time_point>()]() mutable {
                                        const auto now = std::chrono::steady_clock::now();
                                        if (!first) first = now;
                                        return std::optional<double>(std::chrono::duration<double>(now - *first).count());
                                    });
        const auto until = start + std::chrono::seconds(10);
        while (count() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(count(), 1u);
    }
    std::lock_guard l(shared->lock);
    EXPECT_EQ(shared->sent, (std::vector<Message>{{0x90, 60, 100}, {0x80, 60, 0}}));
}

TEST(ParseTime, MinutesAndSeconds) {
    struct Case {
        const char* text;
        std::optional<double> want;
    };
    const Case cases[] = {{"1:30", 90.0}, {"2.5", 2.5}, {" 1 : 30 ", 90.0}, {"0:0.25", 0.25}, {"-1", -1.0},
                          {"1e1", 10.0},  {"1:xx", {}}, {"", {}},           {"1:2:3", {}},    {":5", {}},
                          {"nan", {}},    {"inf", {}},          {"1e308:0", {}}, {"0:1e309", {}}};
    for (const auto& c : cases) EXPECT_EQ(parse_time(c.text), c.want) << "'" << c.text << "'";
}

}  // namespace
