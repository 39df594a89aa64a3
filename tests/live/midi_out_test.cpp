/*
 * Checks sending notes to a MIDI output port in place of the engine, from a loaded file or from
 * OSC. Switching MIDI out on opens the port named in midi_out_name, mutes the engine and hands the
 * notes over; switching it off undoes the mute. The tests follow this through the status line, the
 * player's mute count, the file's transport and the bytes the fake port received. A port that
 * vanishes while MIDI out is on is noticed by tick, using the fake clock.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "korvane/osc/wire.hpp"
#include "korvane/product/product.hpp"
#include "platform/udp.hpp"
#include "playing_fixture.hpp"
#include "support/eventually.hpp"
#include "support/midi_writer.hpp"

namespace {

using korvane_live_test::Playing;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Ignoring case, "Synth A" is also the start of the second name, so picking the right port depends
// on list order.
const std::vector<std::string> SYNTHS{"Synth A", "synth a (2)"};

std::string product() { return std::string(korvane::product::current().name); }

// Writes a file with one note held for 20 quarter notes, 10 seconds at MIDI's default tempo, so it
// is still sounding at the position the tests seek to.
std::filesystem::path tune(const std::filesystem::path& dir) {
    korvane_test::MidiTrack track;
    track.note_on(0, 0, 60, 90).note_off(480 * 20, 0, 60).end();
    const auto bytes = korvane_test::midi_file(0, 480, {track});
    const auto path = dir / "tune.mid";
    // Binary mode keeps bytes that look like line ends unchanged, and the temporary stream closes
    // before the path is used.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

TEST(MidiOut, AFileGoesToThePortWhileTheEngineIsSilent) {
    Playing p({}, SYNTHS);
    p.app->midi_out_name = "Synth A";
    // Loaded without starting, so the status promises what Play will do. The same file loaded as
    // playing gives the other wording below.
    p.app->load_file(tune(p.dir.path()), false);
    p.app->set_midi_out(true);
    EXPECT_EQ(p.app->status, "MIDI out: Play plays the file on Synth A. " + product() +
                                 " is silent meanwhile; a slot, or MIDI out again, brings it back.");
    p.app->set_midi_out(false);
    EXPECT_EQ(p.app->status, "MIDI out is off.");

    p.app->load_file(tune(p.dir.path()), true);
    // Seeks before the switch, to show that handing over to the port neither restarts the file nor
    // moves it.
    p.app->file_play->transport.seek(4.0);
    p.app->set_midi_out(true);
    EXPECT_EQ(p.app->status, "MIDI out: the file plays on Synth A. " + product() +
                                 " is silent meanwhile; a slot, or MIDI out again, brings it back.");
    EXPECT_TRUE(p.app->midi_out_on);
    EXPECT_TRUE(p.app->midi_out_flag->load());
    EXPECT_EQ(p.app->player->stats()->mute.load(), 1);
    EXPECT_FALSE(p.app->file_play->transport.sound());
    EXPECT_EQ(p.app->file_play->transport.position(), 4.0);  // on from the same place
    ASSERT_TRUE(p.app->file_play->sender);
    EXPECT_EQ(p.app->file_play->sender->second, "Synth A");

    // A second time does nothing.
    p.app->status = "kept";
    // The planted status would be replaced if the call did anything. The mute must not add up
    // either: a single switch-off below brings it back to 0.
    p.app->set_midi_out(true);
    EXPECT_EQ(p.app->status, "kept");

    p.app->set_midi_out(false);
    EXPECT_EQ(p.app->status, "MIDI out is off.");
    EXPECT_EQ(p.app->player->stats()->mute.load(), 0);
    EXPECT_TRUE(p.app->file_play->transport.sound());
    EXPECT_TRUE(p.app->file_play->sender);  // idles until MIDI out is on again
}

// The user gets a short status while the detail, with the ports that do exist, goes to
// world.errors. Since the port fails to open, the mute stays at 0 and the file goes on sounding
// through the engine.
TEST(MidiOut, APortThatDoesNotOpenLeavesItOff) {
    Playing p({}, SYNTHS);
    p.app->midi_out_name = "Nope";
    p.app->load_file(tune(p.dir.path()), true);
    p.app->set_midi_out(true);
    EXPECT_EQ(p.app->status, "MIDI out can't open “Nope”: it may be in use by another program.");
    EXPECT_EQ(p.world.errors, (std::vector<std::string>{
                                  "MIDI out Nope: no MIDI output port matching 'Nope' (there are: Synth A, synth a (2))\n"}));
    EXPECT_FALSE(p.app->midi_out_on);
    EXPECT_FALSE(p.app->file_play->sender);
    EXPECT_EQ(p.app->player->stats()->mute.load(), 0);
}

TEST(MidiOut, WithoutAFileOrOscItExplains) {
    Playing p({}, SYNTHS);
    p.app->midi_out_name = "Synth A";
    // A port name alone isn't enough: without a file or OSC there are no notes to send, so MIDI
    // out stays off.
    p.app->set_midi_out(true);
    EXPECT_EQ(p.app->status, "MIDI out sends a file's notes, or what comes in by OSC, to the MIDI port. Open a MIDI file "
                             "first, or let " + product() + " listen for OSC.");
    EXPECT_FALSE(p.app->midi_out_on);
}

TEST(MidiOut, OscNotesPlayOnThePortAndComeBack) {
    Playing p({}, SYNTHS, false);
    p.app->midi_out_name = "synth a (2)";
    ASSERT_TRUE(p.app->try_osc());
    p.app->set_midi_out(true);
    EXPECT_EQ(p.app->status, "MIDI out: what comes in by OSC plays on synth a (2). " + product() +
                                 " is silent meanwhile; a slot, or MIDI out again, brings it back.");
    EXPECT_EQ(p.app->player->stats()->mute.load(), 1);

    // Port 0 lets the system choose a free one. This socket just sends; the App's own port comes
    // from osc_in.
    auto socket = platform::udp::Socket::bind(platform::udp::Address::loopback_v4(0));
    ASSERT_TRUE(socket);
    const std::vector<korvane::osc::Arg> args{korvane::osc::Int{60}, korvane::osc::Int{100}};
    const auto packet = korvane::osc::encode("/qx/note_on", args);
    ASSERT_TRUE(socket->send_to(packet, platform::udp::Address::loopback_v4(p.app->osc_in->port())));
    // The packet arrives in its own time, so the test polls. The loop never calls tick, which
    // shows that OSC notes reach the port without it.
    ASSERT_TRUE(korvane_test::eventually([&] { return !p.sent("synth a (2)").empty(); }));
    EXPECT_EQ(p.sent("synth a (2)").front(), (Bytes{0x90, 60, 100}));

    p.app->set_midi_out(false);
    EXPECT_EQ(p.app->status, "MIDI out is off.");
    EXPECT_FALSE(p.app->midi_out_on);
    EXPECT_EQ(p.app->player->stats()->mute.load(), 0);
}

TEST(MidiOut, TheChooserOpensOnTheKeptName) {
    struct Case {
        std::string kept;
        std::size_t row;
    };
    // "synth a" fits both names and takes the first row, while "a (2)" fits the second alone. An
    // empty or unknown name falls back to row 0, so there is a selected row whenever the list
    // isn't empty.
    for (const auto& c : {Case{"synth a", 0}, Case{"a (2)", 1}, Case{"SYNTH A (2)", 1}, Case{"", 0}, Case{"Piano", 0}})
        EXPECT_EQ(korvane::live::midi_out_row(SYNTHS, c.kept), c.row) << c.kept;

    // Starts without output ports, so there is nothing to list and the chooser shows a status
    // instead of a dialog.
    Playing p;
    p.app->choose_midi_out();
    EXPECT_EQ(p.app->status,
              "No MIDI port to send to on this computer. Connect an instrument or install a virtual MIDI port, then try again.");
    EXPECT_FALSE(p.app->dialog);

    // The ports are replaced on a running App, and the chooser lists them at once because it reads
    // them when it opens.
    p.world.out_ports = SYNTHS;
    p.app->midi_out_name = "a (2)";
    p.app->choose_midi_out();
    ASSERT_TRUE(p.app->dialog);
    const auto* list = p.app->dialog->as<korvane::live::Dialog::List>();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->kind, korvane::live::ListKind::MidiOutPort);
    EXPECT_EQ(list->selected, 1u);
    EXPECT_EQ(list->title, "MIDI out\nChoose the port that plays the notes while " + product() + " is silent.");
    EXPECT_EQ(list->rows, (std::vector<korvane::live::ListRow>{{"Synth A", "Synth A"}, {"synth a (2)", "synth a (2)"}}));
}

// midi_out_connected answers from the current port list, whereas the status changes at a tick once
// a second has passed. MIDI out stays on while the port is away, so sending resumes without the
// user switching it on again.
TEST(MidiOut, TheWatchSaysWhenThePortIsLostAndBack) {
    Playing p({}, SYNTHS);
    p.app->midi_out_name = "Synth A";
    p.app->load_file(tune(p.dir.path()), true);
    p.app->set_midi_out(true);
    EXPECT_TRUE(p.app->midi_out_connected());
    p.app->tick();

    p.world.out_ports = {};
    EXPECT_FALSE(p.app->midi_out_connected());
    p.world.clock += 1s;
    p.app->tick();
    EXPECT_EQ(p.app->status,
              "The MIDI out port “Synth A” is disconnected. " + product() + " sends to it again as soon as it's back.");
    EXPECT_TRUE(p.app->midi_out_on);

    p.world.out_ports = SYNTHS;
    p.world.clock += 1s;
    p.app->tick();
    EXPECT_EQ(p.app->status, "MIDI out: sending to Synth A again.");
    EXPECT_FALSE(p.app->midi_out_lost);
}

}  // namespace
