// The comparison's state over a real player on the silent pacer, with MIDI ports of a stand-in
// backend: selection, marks in their file, and the MIDI version's sender.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <regex>
#include <sstream>
#include <thread>

#include "korvane/compare/app.hpp"
#include "korvane/compare/events.hpp"
#include "korvane/files/wav_writer.hpp"
#include "platform/midi/fake_backend.hpp"
#include "support/eventually.hpp"
#include "support/midi_writer.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace korvane::compare;
using Bytes = std::vector<std::uint8_t>;

// Writes two seconds at 48 kHz (96000 frames) of a 440 Hz sine, the same samples in both channels.
// KeysAndClicks relies on this length. A failed ASSERT leaves only this helper, but googletest
// then skips the test body, because SetUp is what calls it.
void sine(const fs::path& path, double amplitude) {
    std::vector<float> s(96000);
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / 48000.0));
    const std::vector<std::span<const float>> channels{s, s};
    ASSERT_TRUE(korvane::wav::write(path, channels, 48000, korvane::Format::f32));
}

void bytes(const fs::path& path, const Bytes& b) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Returns the whole file as written, line ends included. A file that cannot be opened gives an
// empty string, so a comparison with expected text fails instead of throwing.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Two pieces in two folders: "Song" (two renders and Song.mid beside them) and "Other" (two
// renders, no MIDI file). Ports come from a stand-in backend that the test fills.
class CompareApp : public testing::Test {
protected:
    // The note-ons carry channel 0, key 60 and velocity 100, which is the message 0x90, 60, 100
    // that the sender's test looks for. The first starts at tick 0, so a running sender has
    // something to send straight away.
    void SetUp() override {
        fs::create_directories(tmp.path() / "song");
        fs::create_directories(tmp.path() / "other");
        sine(tmp.path() / "song" / "Song_1_dry.wav", 0.5);
        sine(tmp.path() / "song" / "Song_2_warm_room.wav", 0.25);
        sine(tmp.path() / "other" / "Other_1_dry.wav", 0.5);
        sine(tmp.path() / "other" / "Other_2_hall.wav", 0.25);
        korvane_test::MidiTrack t;
        for (std::uint32_t i = 0; i < 4; ++i) t.note_on(i == 0 ? 0 : 240, 0, 60, 100).note_off(240, 0, 60);
        bytes(tmp.path() / "song" / "Song.mid", korvane_test::midi_file(0, 480, {t.end()}));
    }
    // The backend is installed through a free function, not held by the app, so it is taken out
    // here to keep it from reaching the next test. The tests hold their app in a local variable,
    // which is gone by this point.
    void TearDown() override { platform::midi::install(nullptr); }

    // The app as the command builds it, with the MIDI version when `port_found`.
    std::unique_ptr<App> app(std::vector<std::string> outputs, bool port_found = true) {
        backend = std::make_shared<platform::midi::FakeBackend>(std::vector<std::string>{}, std::move(outputs));
        platform::midi::install(backend);
        const std::vector<fs::path> paths{tmp.path() / "song", tmp.path() / "other"};
        // The order of the folders matters: the tests expect set 0 to be Song and set 1 to be
        // Other.
        auto sets = group(*collect(paths));
        std::vector<std::optional<fs::path>> midis;
        // Keeps one entry for each set, at the same index, and an empty one where no MIDI file is
        // found, so that add_midi_versions can pair the two lists.
        for (const Set& s : sets) midis.push_back(find_midi(s));
        add_midi_versions(sets, midis, port_found);
        // Loading comes after the MIDI versions are added, so that Song is loaded with all three:
        // two renders at indices 0 and 1 and the MIDI version at 2.
        auto loaded = load(sets[0], 48000.0, true);
        // EXPECT is used because this function returns a value, and ASSERT's plain return would
        // not compile here.
        EXPECT_TRUE(loaded) << loaded.error();
        // The engine is moved out to the player first; what is left of the loaded piece goes to
        // the App below.
        auto player = korvane::player::Player::start(std::move(loaded->engine), 0.05, korvane::player::Mode::Silent, 0);
        EXPECT_TRUE(player) << player.error();
        // The port is asked for as "midi through", which finds "Midi Through Port-0": case does
        // not count and a part of the name is enough.
        return std::make_unique<App>(std::move(sets), std::move(*loaded), std::move(*player), true,
                                     std::optional<std::string>("midi through"), "");
    }

    korvane_test::TempFolder tmp{"compare-app"};
    // Shared with the installed backend so that a test can still read what was sent after the
    // sender has stopped. It is null until app() runs.
    std::shared_ptr<platform::midi::FakeBackend> backend;
};

TEST_F(CompareApp, SelectsOnlyVersionsThatExist) {
    auto a = app({"Midi Through Port-0"});
    ASSERT_EQ(a->set().name, "Song");
    ASSERT_EQ(a->versions(), 3u);  // two renders and the MIDI version
    a->select(1);
    EXPECT_EQ(a->version(), 1u);
    EXPECT_EQ(a->control().selected(), 1u);
    // Valid indices are 0 to 2, so 8 lies far outside and 3 is the first one past the end. Both
    // leave version 1 selected, in the app and in the control the player reads.
    a->select(8);
    a->select(3);
    EXPECT_EQ(a->version(), 1u);
    EXPECT_EQ(a->control().selected(), 1u);
}

TEST_F(CompareApp, MarksAppendAtTheOriginOrTheHeardSpot) {
    auto a = app({});
    const fs::path marks = tmp.path() / "song" / "compare_marks.txt";
    a->select(1);
    // 72000 frames at 48 kHz are 1.5 s, which the mark prints as 0:01.5.
    a->control().set_origin(48000 * 3 / 2);
    a->mark();
    const std::string first = "Song  at 0:01.5  (heard: 2 warm_room)\n";
    EXPECT_EQ(read(marks), first);
    EXPECT_EQ(a->status(), "marked: Song  at 0:01.5  (heard: 2 warm_room)");

    // Without an origin, the heard spot: it moves (by up to a block even while paused, as the
    // player renders on ahead of the clock), so the line is read back and its time bounded.
    a->control().set_origin(korvane::clips::NONE);
    a->select(0);
    // The position is read on both sides of the mark, so the printed time must fall between the
    // two readings.
    const double before = static_cast<double>(a->position()) / 48000.0;
    a->mark();
    const double after = static_cast<double>(a->position()) / 48000.0;
    const std::string text = read(marks);
    ASSERT_TRUE(text.starts_with(first)) << text;
    // Drops the first line, already checked, so the full match below also proves that exactly one
    // line was appended. The text needs a name of its own because the match results point into it.
    const std::string second = text.substr(first.size());
    std::smatch m;
    ASSERT_TRUE(std::regex_match(second, m, std::regex(R"(Song  at (\d+):(\d\d\.\d)  \(heard: 1 dry\)\n)"))) << second;
    const double at = std::stod(m[1].str()) * 60.0 + std::stod(m[2].str());
    // Across a loop's wrap the bounds swap; then any time inside the piece will do.
    if (before <= after) {
        // The line gives tenths of a second, and rounding to them shifts a time by at most 0.05 s;
        // 0.06 leaves a little over.
        EXPECT_GE(at, before - 0.06) << second;
        EXPECT_LE(at, after + 0.06) << second;
    } else {
        // The piece is 96000 frames at 48 kHz, so no heard time passes 2.0 s. The pattern allows
        // no minus sign, so zero needs no check.
        EXPECT_LE(at, 2.0) << second;
    }
}

TEST_F(CompareApp, AMarkThatCannotBeWrittenSaysWhy) {
    auto a = app({});
    const fs::path marks = tmp.path() / "song" / "compare_marks.txt";
    fs::create_directory(marks);  // in the way even for root
    a->mark();
    EXPECT_EQ(a->status(), "could not write the mark: Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(marks));

    // A pipe with no reader in its place is refused at once rather than waited on.
    fs::remove(marks);
    ASSERT_EQ(::mkfifo(marks.c_str(), 0600), 0);
    a->mark();
    // Error 6 is ENXIO, which a write-only open gives for a pipe without a reader when it is told
    // not to block. A blocking open would hang the test here.
    EXPECT_EQ(a->status(), "could not write the mark: No such device or address (os error 6)");
    EXPECT_TRUE(fs::is_fifo(marks));
}

TEST_F(CompareApp, MidiReachesThePortOnlyWhileItsVersionPlays) {
    auto a = app({"Midi Through Port-0"});
    EXPECT_EQ(a->sender_port(), "Midi Through Port-0");
    EXPECT_EQ(a->status(), "");
    // Absence can only be shown by letting time pass. The file's first note is at tick 0, so a
    // sender running during these 600 ms would have left a message.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_TRUE(backend->sent("Midi Through Port-0").empty());  // version 1 plays
    a->select(2);
    // The sender works in its own time, so the log is polled. All of it is searched, since other
    // messages may come before the note.
    EXPECT_TRUE(korvane_test::eventually([&] {
        for (const Bytes& m : backend->sent("Midi Through Port-0"))
            if (m == Bytes{0x90, 60, 100}) return true;
        return false;
    }));
    // Another piece without a MIDI file: the sender stops (its notes silenced), none starts and
    // nothing is said.
    a->switch_piece(1);
    EXPECT_EQ(a->set().name, "Other");
    EXPECT_EQ(a->version(), 1u);  // limited to the new piece's last version
    EXPECT_EQ(a->control().selected(), 1u);
    EXPECT_EQ(a->sender_port(), std::nullopt);
    EXPECT_EQ(a->status(), "");
    // Counted once switch_piece has returned, so the messages that silence the notes are already
    // included. Anything sent in the next 300 ms would raise the count.
    const std::size_t count = backend->sent("Midi Through Port-0").size();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(backend->sent("Midi Through Port-0").size(), count);
    EXPECT_EQ(backend->open_count(), 0u);
}

TEST_F(CompareApp, MidiFailuresGoToTheStatus) {
    {
        // The inner block ends this app before Song.mid is overwritten and app() installs a second
        // backend. The MIDI version is added because port_found is still true, although the only
        // port does not match.
        auto a = app({"Stage Piano"});  // the port went away since start-up
        EXPECT_EQ(a->status(), "no MIDI out: no MIDI output port matching 'midi through' (there are: Stage Piano)");
        EXPECT_EQ(a->sender_port(), std::nullopt);
    }
    // An unreadable file is reported even with no port at all.
    bytes(tmp.path() / "song" / "Song.mid", Bytes{'M', 'T', 'h', 'd', 0, 0});
    // Song.mid now breaks off inside its header, and there are no ports either, so both could be
    // reported. The checks below want the file's error and not the port's.
    auto a = app({});  // found at start-up, gone now
    EXPECT_TRUE(a->status().starts_with("no MIDI out: ")) << a->status();
    EXPECT_EQ(a->status().find("no MIDI output port"), std::string::npos) << a->status();
}

using platform::term::Key;
using platform::term::KeyEvent;
using platform::term::KeyKind;
using platform::term::MouseButton;
using platform::term::MouseEvent;
using platform::term::MouseKind;

KeyEvent ch(char32_t c, platform::term::Modifiers m = platform::term::NoModifier) { return KeyEvent{Key::Char, c, m, KeyKind::Press}; }
// The kind can be set because a Repeat acts like a press while a Release must do nothing.
KeyEvent named(Key k, KeyKind kind = KeyKind::Press) { return KeyEvent{k, 0, platform::term::NoModifier, kind}; }

// What the keys and clicks leave behind, from a known start: version 0, paused, origin at frame
// 1000, no seek pending.
struct After {
    std::size_t version;
    bool paused;
    // In frames. For the origin -1 means none is set, and for the seek that no request is waiting.
    std::int64_t origin, seek;
    // The index of the piece asked for. Handling an event only records it; the piece itself stays
    // as it is.
    std::optional<std::size_t> pending;
    bool quit;
};

TEST_F(CompareApp, KeysAndClicks) {
    auto a = app({"Midi Through Port-0"});
    const std::int64_t last = static_cast<std::int64_t>(a->control().length()) - 1;
    ASSERT_EQ(last, 95999);
    struct Case {
        std::string name;
        std::vector<platform::term::Event> events;
        After after;
    };
    // The results read version, paused, origin, seek, pending, quit. Version steps wrap over the
    // three versions: right, tab and a repeated right go 0, 1, 2, 0. With two pieces, page up from
    // piece 0 wraps to piece 1. A left press on the timeline sets both origin and seek to the
    // frame under it and ends the pause; a drag moves them and is held to the timeline's ends.
    const std::vector<Case> cases{
        {"digit", {ch(U'2')}, {1, true, 1000, -1, {}, false}},
        {"digit past the versions", {ch(U'9')}, {0, true, 1000, -1, {}, false}},
        {"0: the MIDI version", {ch(U'0')}, {2, true, 1000, -1, {}, false}},
        {"right, tab and a repeat", {named(Key::Right), named(Key::Tab), named(Key::Right, KeyKind::Repeat)},
         {0, true, 1000, -1, {}, false}},
        {"a release does nothing", {named(Key::Right, KeyKind::Release)}, {0, true, 1000, -1, {}, false}},
        {"left wraps to the last", {named(Key::Left)}, {2, true, 1000, -1, {}, false}},
        {"shift+tab", {named(Key::Left), named(Key::BackTab)}, {1, true, 1000, -1, {}, false}},
        {"down", {named(Key::Down)}, {0, true, 1000, -1, 1, false}},
        {"page up", {named(Key::PageUp)}, {0, true, 1000, -1, 1, false}},
        {"space", {ch(U' ')}, {0, false, 1000, -1, {}, false}},
        {"enter: from the origin", {named(Key::Enter)}, {0, false, 1000, 1000, {}, false}},
        {"r without an origin", {ch(U'c'), ch(U'r')}, {0, false, -1, 0, {}, false}},
        {"home keeps the pause", {named(Key::Home)}, {0, true, 1000, 0, {}, false}},
        {"ctrl+c clears the origin", {ch(U'c', platform::term::Ctrl)}, {0, true, -1, -1, {}, false}},
        {"capitals do nothing", {ch(U'Q'), ch(U'O'), ch(U'C'), ch(U'M'), ch(U'R')}, {0, true, 1000, -1, {}, false}},
        {"q", {ch(U'q')}, {0, true, 1000, -1, {}, true}},
        {"esc", {named(Key::Esc)}, {0, true, 1000, -1, {}, true}},
        {"press on the timeline's first column", {MouseEvent{MouseKind::Press, MouseButton::Left, 2, 5}},
         {0, false, 0, 0, {}, false}},
        {"drag to its last", {MouseEvent{MouseKind::Press, MouseButton::Left, 50, 5}, MouseEvent{MouseKind::Drag, MouseButton::Left, 97, 5}},
         {0, false, last, last, {}, false}},
        {"drag left of it, any row",
         {MouseEvent{MouseKind::Press, MouseButton::Left, 50, 5}, MouseEvent{MouseKind::Drag, MouseButton::Left, 0, 9}},
         {0, false, 0, 0, {}, false}},
        {"a drag after the release does nothing",
         {MouseEvent{MouseKind::Press, MouseButton::Left, 2, 5}, MouseEvent{MouseKind::Release, MouseButton::Left, 2, 5},
          MouseEvent{MouseKind::Drag, MouseButton::Left, 97, 5}},
         {0, false, 0, 0, {}, false}},
        {"right button on the timeline", {MouseEvent{MouseKind::Press, MouseButton::Right, 50, 5}},
         {0, true, 1000, -1, {}, false}},
        {"a version label", {MouseEvent{MouseKind::Press, MouseButton::Left, 14, 2}}, {1, true, 1000, -1, {}, false}},
        {"the current piece's row", {MouseEvent{MouseKind::Press, MouseButton::Left, 3, 0}}, {0, true, 1000, -1, {}, false}},
        {"another piece's row", {MouseEvent{MouseKind::Press, MouseButton::Left, 1, 1}}, {0, true, 1000, -1, 1, false}},
        {"the row's leading space", {MouseEvent{MouseKind::Press, MouseButton::Left, 0, 1}}, {0, true, 1000, -1, {}, false}},
    };
    for (const Case& c : cases) {
        // One app serves all the cases, so everything a case can change is put back first.
        // Starting paused matters: the engine then leaves a seek request in place to be read.
        a->select(0);
        a->control().set_paused(true);
        a->control().set_origin(1000);
        a->control().request_seek(-1);
        a->pending.reset();
        a->quit = false;
        a->dragging = false;
        // The timeline takes columns 2 to 97 of row 5, so column 2 stands for frame 0 and column
        // 97 for frame 95999.
        a->timeline = CellRect{2, 5, 96, 1};
        // Screen areas are given by hand as column, row, width and height. The second version's
        // label covers columns 11 to 18 of row 2, so a click at 14 hits it, while the piece rows
        // start at column 1 and a click at 0 misses.
        a->hits = {{{1, 0, 12, 1}, HitArea::Kind::Piece, 0},
                   {{1, 1, 9, 1}, HitArea::Kind::Piece, 1},
                   {{1, 2, 8, 1}, HitArea::Kind::Version, 0},
                   {{11, 2, 8, 1}, HitArea::Kind::Version, 1}};
        for (const auto& e : c.events) handle(*a, e);
        const After& x = c.after;
        EXPECT_EQ(a->version(), x.version) << c.name;
        EXPECT_EQ(a->control().selected(), x.version) << c.name;
        EXPECT_EQ(a->control().paused(), x.paused) << c.name;
        EXPECT_EQ(a->control().origin(), x.origin) << c.name;
        // The engine may take the request at once: a pending one shows as taken (-1) then.
        if (x.seek != -1) {
            // While paused the request must still be there. Once playing, -1 is accepted too.
            EXPECT_TRUE(a->control().seek() == x.seek || (!x.paused && a->control().seek() == -1)) << c.name;
        } else {
            EXPECT_EQ(a->control().seek(), -1) << c.name;
        }
        EXPECT_EQ(a->pending, x.pending) << c.name;
        EXPECT_EQ(a->quit, x.quit) << c.name;
    }

    // Here and jumps act on the heard position, inside the piece.
    a->control().set_paused(true);
    handle(*a, ch(U'o'));
    EXPECT_GE(a->control().origin(), 0);
    EXPECT_LE(a->control().origin(), last);
    handle(*a, ch(U','));
    // Playback is paused, so the request stays readable. A value of -1 would mean that the key
    // asked for nothing.
    EXPECT_GE(a->control().seek(), 0);
    handle(*a, ch(U'm'));
    EXPECT_TRUE(a->status().starts_with("marked: Song  at ")) << a->status();
}

TEST_F(CompareApp, OnePieceAndNoMidiVersion) {
    // Built by hand rather than with app(), which always passes both folders. Song.mid is still on
    // disk, but add_midi_versions is not called, so only the two renders count as versions.
    fs::remove_all(tmp.path() / "other");
    backend = std::make_shared<platform::midi::FakeBackend>(std::vector<std::string>{}, std::vector<std::string>{});
    platform::midi::install(backend);
    const std::vector<fs::path> paths{tmp.path() / "song"};
    auto sets = group(*collect(paths));
    auto loaded = load(sets[0], 48000.0, true);
    ASSERT_TRUE(loaded);
    auto player = korvane::player::Player::start(std::move(loaded->engine), 0.05, korvane::player::Mode::Silent, 0);
    ASSERT_TRUE(player);
    App a(std::move(sets), std::move(*loaded), std::move(*player), true, std::nullopt, "");
    for (const auto& e : std::vector<platform::term::Event>{named(Key::Down), named(Key::Up), named(Key::PageDown),
                                                            named(Key::PageUp), ch(U'0')})
        handle(a, e);
    // With one piece there is nowhere to step to, so no piece is asked for, and 0 has no MIDI
    // version to select.
    EXPECT_EQ(a.pending, std::nullopt);
    EXPECT_EQ(a.version(), 0u);
    EXPECT_EQ(a.versions(), 2u);
}

}  // namespace
