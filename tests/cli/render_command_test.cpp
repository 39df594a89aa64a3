/*
 * Runs the render command on small songs and checks its outcome, the text it prints and the files
 * it leaves. A Fixture gives each run a folder, a song and basic options; the tests then change
 * the options or the song, call run, and read back the audio, the report or the load report. Many
 * of the tests walk a table of cases with a new Fixture for each case, so no case sees another's
 * files. The failure tests also compare what is on disk before and after, since a refused run must
 * leave existing files alone. Channels count from 0 where songs are built and from 1 in options
 * and messages.
 */
#include "korvane/cli/render.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "korvane/cli/silent_render.hpp"
#include "korvane/product/product.hpp"
#include "korvane_base/read_file.hpp"
#include "korvane_core/audio/decode.hpp"
#include "korvane_core/params/table.hpp"
#include "render_run.hpp"
#include "support/built_paths.hpp"
#include "support/midi_writer.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using korvane::RenderArgs;
using korvane_test::midi_file;
using korvane_test::MidiTrack;
const auto run = korvane_test::run_render;

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    // The temporary stream closes at the end of the statement, so the file is complete when the
    // function returns. An existing file is replaced, which one failure case uses to swap the
    // fixture's song.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A file that cannot be read gives a marker text instead of an error, so comparisons fail with
// something legible. Two unreadable files would compare equal, so a caller comparing two reads
// needs another check that the files are there.
std::string read(const fs::path& path) { return korvane_base::read_file(path).value_or("<unreadable>"); }

// The peak as an absolute sample value, where 1.0 is full scale. An empty or silent file gives 0.
float largest_sample(const fs::path& path) {
    float peak = 0.0f;
    for (float s : korvane_test::samples(path)) peak = std::max(peak, std::abs(s));
    return peak;
}

// Half a second of one note on `channel` (0-based) at 120 beats a minute, 96 ticks a quarter.
std::vector<std::uint8_t> one_note(std::uint8_t channel = 0, std::uint8_t key = 64) {
    MidiTrack t;
    t.note_on(0, channel, key, 100).note_off(96, channel, key).end();
    return midi_file(0, 96, {t});
}

// A fresh folder with the one-note song as "song.mid", and render options with a short tail.
struct Fixture {
    // The song's path is kept apart from args.input, because tests point the input elsewhere and
    // still need to find, rewrite or compare the original song.
    korvane_test::TempFolder folder;
    fs::path song;
    RenderArgs args;

    explicit Fixture(const std::string& name, const std::vector<std::uint8_t>& midi = one_note()) : folder(name) {
        song = folder.path() / "song.mid";
        write_bytes(song, midi);
        args.input = song;
        args.output = folder.path() / "out.wav";
        args.max_tail = 0.3;
    }
    fs::path at(const std::string& name) const { return folder.path() / name; }
};

// Renders the fixture's song to "a.flac" and again to "b.flac": the two files must hold the same
// bytes and sound. Gives what the first render printed.
std::string renders_the_same_twice(Fixture& f) {
    f.args.output = f.at("a.flac");
    const auto first = run(f.args);
    // The error text is only evaluated when the check fails, so error() is not called on a
    // successful outcome.
    EXPECT_TRUE(first.outcome.has_value()) << first.outcome.error().message;
    f.args.output = f.at("b.flac");
    EXPECT_TRUE(run(f.args).outcome.has_value());
    const std::string a = read(f.at("a.flac")), b = read(f.at("b.flac"));
    // The size check rules out two files that are equal only because both are missing: the marker
    // that read gives for those is far shorter than 1000 bytes.
    EXPECT_GT(a.size(), 1000u);
    // Compared as a plain truth value, so a mismatch does not print both files' bytes into the
    // test log.
    EXPECT_TRUE(a == b) << "two renders differ";
    EXPECT_GT(largest_sample(f.at("a.flac")), 0.01f);
    return first.err;
}

TEST(RenderCommand, RendersTheDemoToTheSameFlacTwice) {
    Fixture f("render-demo");
    f.args.input = fs::path(KORVANE_SOURCE_DIR) / "data" / "demo" / "first-light.mid";
    // The demo gets room to ring out, up to 15 seconds instead of the fixture's 0.3. The empty
    // text expected below means it renders without a single warning.
    f.args.max_tail = 15;
    EXPECT_EQ(renders_the_same_twice(f), "");
    EXPECT_GT(fs::file_size(f.at("a.flac")), 100000u);
}

// The same command with the piano playing the strings: a short phrase (a chord, a note held over
// it, a note from above the piano's keyboard) so the check stays cheap, at the default quality.
TEST(RenderCommand, RendersThePluckedPianoToTheSameFlacTwice) {
    MidiTrack t;
    // Key 112 lies above C8, which is key 108, so exactly this note is dropped and counted in the
    // expected warning. The chord starts at tick 0 and key 64 at tick 24; all of them end at tick
    // 96.
    t.note_on(0, 0, 40, 90).note_on(0, 0, 47, 80).note_on(0, 0, 52, 70).note_on(24, 0, 64, 110).note_on(0, 0, 112, 100);
    t.note_off(72, 0, 40).note_off(0, 0, 47).note_off(0, 0, 52).note_off(0, 0, 64).note_off(0, 0, 112).end();
    Fixture f("render-piano", midi_file(0, 96, {t}));
    f.args.sound.sets = {"engine=1"};
    EXPECT_EQ(renders_the_same_twice(f), "warning: 1 notes outside A0-C8 were dropped\n");

    // The guitar plays the same file differently: the choice reached the engine.
    f.args.sound.sets = {};
    // Uses a third name, because a.flac from the piano run is still needed for the comparison.
    f.args.output = f.at("guitar.flac");
    ASSERT_TRUE(run(f.args).outcome.has_value());
    EXPECT_NE(korvane_test::samples(f.at("guitar.flac")), korvane_test::samples(f.at("a.flac")));
}

// Forty bytes: tempo 0xFFFFFF µs a quarter, one tick a quarter, a note 0x0FFFFFFF ticks in,
// that is 4503599342 s (1250999:49:02) from the start.
std::vector<std::uint8_t> endless_song() {
    return {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 1,  //
            'M', 'T', 'r', 'k', 0, 0, 0, 18,                     //
            0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF,            //
            0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x64,            //
            0x00, 0xFF, 0x2F, 0x00};
}

TEST(RenderCommand, FailuresCarryTheirTextAndStatus) {
    // One way to make a run fail. The expected message is a function of the fixture because it
    // often contains paths inside a folder that exists only once the case runs; it need only be
    // the beginning of the real message, so that a reader's own detail can follow.
    struct Case {
        const char* what;
        std::function<void(Fixture&)> set_up;
        std::uint8_t status;
        std::function<std::string(const Fixture&)> message;
        bool audio_written = false;
    };
    const std::string no_file = "No such file or directory (os error 2)";
    // Status 1 goes with refused options and with input that cannot be read or understood; status
    // 2 goes with the song that is too long, with outputs that cannot be written and with an
    // output that is also the input.
    const Case cases[] = {
        {"an odd rate, before the input is read",
         [](Fixture& f) {
             // Two things are wrong at once, the rate and the input. The expected text names the
             // rate, which fixes the order of the checks.
             f.args.rate = 44101;
             f.args.input = f.at("missing.mid");
         },
         1, [](const Fixture&) { return std::string("unsupported sample rate 44101 (use 44100, 48000 or 96000)"); }},
        {"no output", [](Fixture& f) { f.args.output.reset(); }, 1,
         [](const Fixture&) { return std::string("no output file (-o)"); }},
        {"a missing input", [](Fixture& f) { f.args.input = f.at("missing.mid"); }, 1,
         [&](const Fixture& f) { return "cannot read " + f.at("missing.mid").string() + ": " + no_file; }},
        {"a part file, capitals too, that is not UTF-8",
         [](Fixture& f) {
             f.args.input = f.at("part.QXEVENTS");
             // Byte 0xC3 opens a two-byte UTF-8 sequence and 0x28 cannot continue it, so the text
             // is invalid. The capitals in the name must still select the part reader, or the
             // complaint would be about MIDI.
             write_text(f.args.input, "0.0 /qx/note \xC3\x28\n");
         },
         1, [](const Fixture& f) { return f.at("part.QXEVENTS").string() + " is not UTF-8 text"; }},
        {"a part file the reader refuses is named first",
         [](Fixture& f) {
             f.args.input = f.at("part.qxevents");
             // The word stands where a time belongs. The message must give the path and the line
             // number before the reader's own explanation.
             write_text(f.args.input, "soon /qx/note 60\n");
         },
         1, [](const Fixture& f) { return f.at("part.qxevents").string() + ": line 1: "; }},
        {"a name ending .qxevents.mid is read as MIDI, and named",
         [](Fixture& f) {
             // Only the last extension decides the format. The content would do as a part file, so
             // the MIDI complaint proves which reader was chosen.
             f.args.input = f.at("part.qxevents.mid");
             write_text(f.args.input, "0.0 /qx/note 60 100\n");
         },
         1, [](const Fixture& f) { return f.at("part.qxevents.mid").string() + ": invalid MIDI file: "; }},
        {"a file named .qxevents is read as MIDI",
         [](Fixture& f) {
             // A name made of nothing but a leading dot and letters has no extension in
             // std::filesystem terms, so this file is not taken for a part file.
             f.args.input = f.at(".qxevents");
             write_text(f.args.input, "0.0 /qx/note 60 100\n");
         },
         1, [](const Fixture& f) { return f.at(".qxevents").string() + ": invalid MIDI file: "; }},
        {"an unknown preset", [](Fixture& f) { f.args.sound.preset = "No Such Sound"; }, 1,
         [](const Fixture&) { return std::string("unknown preset 'No Such Sound'"); }},
        {"a song past four hours, before any rendering",
         [](Fixture& f) { write_bytes(f.song, endless_song()); }, 2,
         [](const Fixture& f) { return f.song.string() + ": the song lasts 1250999:49:02 (longer than 4 hours)"; }},
        {"a load report in a missing folder, before the render",
         [](Fixture& f) { f.args.load_report = f.at("nowhere/load.json"); }, 2,
         [&](const Fixture& f) { return "cannot write load report " + f.at("nowhere/load.json").string() + ": " + no_file; }},
        {"an output in a missing folder",
         [](Fixture& f) { f.args.output = f.at("nowhere/out.wav"); }, 2,
         [&](const Fixture& f) { return "cannot write " + f.at("nowhere/out.wav").string() + ": " + no_file; }},
        {"an output that is a folder",
         [](Fixture& f) {
             f.args.output = f.at("folder.flac");
             // The name looks like a proper audio file, so the refusal has to come from what is at
             // the path and not from its extension.
             fs::create_directory(*f.args.output);
         },
         2, [](const Fixture& f) { return "cannot write " + f.at("folder.flac").string() + ": Is a directory (os error 21)"; }},
        {"the input as the output, by another name",
         [](Fixture& f) {
             // The link resolves to the song itself. The message quotes the name given for the
             // output, not the file the link leads to.
             fs::create_symlink(f.song, f.at("link.wav"));
             f.args.output = f.at("link.wav");
         },
         2, [](const Fixture& f) { return "the input and the output (-o) are one file: " + f.at("link.wav").string(); }},
        {"a report in a missing folder, before the render",
         [](Fixture& f) { f.args.report = f.at("nowhere/report.json"); }, 2,
         [&](const Fixture& f) { return "cannot write report " + f.at("nowhere/report.json").string() + ": " + no_file; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f("render-failures");
        c.set_up(f);
        // Read after the case is set up, because one case replaces the song; only changes made by
        // the run itself should count.
        const auto song_bytes = read(f.song);
        const auto r = run(f.args);
        ASSERT_FALSE(r.outcome.has_value());
        EXPECT_EQ(r.outcome.error().status, c.status);
        const std::string expected = c.message(f);
        // Compares only as many characters as the expected text has, and prints the full message
        // if they differ.
        EXPECT_EQ(r.outcome.error().message.substr(0, expected.size()), expected) << r.outcome.error().message;
        // The name is the fixture's default output. Even cases that aim the output elsewhere, or
        // fail over a report, must not leave audio there.
        EXPECT_EQ(fs::exists(f.at("out.wav")), c.audio_written);
        EXPECT_TRUE(read(f.song) == song_bytes) << "the input was changed";
    }
}

// Every entry of a folder with what it holds: a file's bytes, a link's target, or "folder".
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    // A map sorts by name, so two snapshots compare equal whatever order the directory is listed
    // in. Only the top level is recorded: a subfolder counts as present, without its contents.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        const auto name = e.path().filename().string();
        // Links are tested first, because the directory test and the read would both follow them.
        // Recording the target also works for a link that leads to nothing.
        out[name] = e.is_symlink() ? "-> " + fs::read_symlink(e.path()).string() : e.is_directory() ? "folder" : read(e.path());
    }
    return out;
}

// Each pair of uses that name one file, by the same name and through a link from one name to
// the other (also to an output not made yet): refused before any work, every file left as it was.
TEST(RenderCommand, NeverWritesOverItsInputOrItsOtherOutputs) {
    // A pair of uses that may not share a file. The two texts are the names the message gives
    // them, in the order the command reports them, which need not be the order in the case's
    // title.
    struct Case {
        const char* what;
        std::function<void(Fixture&, const fs::path& a, const fs::path& b)> name_both;  // a names the earlier use
        const char* first;
        const char* second;
    };
    const Case cases[] = {
        {"report = input", [](Fixture& f, auto a, auto b) { f.args.input = a; f.args.report = b; }, "the input",
         "the report (--report)"},
        {"report = output", [](Fixture& f, auto a, auto b) { f.args.output = a; f.args.report = b; }, "the output (-o)",
         "the report (--report)"},
        {"load report = output", [](Fixture& f, auto a, auto b) { f.args.output = a; f.args.load_report = b; },
         "the output (-o)", "the load report (--load-report)"},
        {"load report = report", [](Fixture& f, auto a, auto b) { f.args.report = a; f.args.load_report = b; },
         "the report (--report)", "the load report (--load-report)"},
        {"two band parts on one file",
         [](Fixture& f, auto a, auto b) {
             // The fixture sets an output by default; band parts bring their own files, so it is
             // taken away to leave the parts as the only outputs.
             f.args.output.reset();
             f.args.band_part = {{a, 0.0f, 1}, {b, -3.0f, 2}};
         },
         "channel 1's file (--band-part)", "channel 2's file (--band-part)"},
        {"a band part = the input",
         [](Fixture& f, auto a, auto b) {
             f.args.output.reset();
             f.args.input = a;
             // The first part has a file of its own and the clash is with the second, so a check
             // that stopped at the first part would miss it.
             f.args.band_part = {{f.at("other.wav"), 0.0f, 1}, {b, 0.0f, 2}};
         },
         "the input", "channel 2's file (--band-part)"},
        {"output = input", [](Fixture& f, auto a, auto b) { f.args.input = a; f.args.output = b; }, "the input",
         "the output (-o)"},
        {"load report = input", [](Fixture& f, auto a, auto b) { f.args.input = a; f.args.load_report = b; }, "the input",
         "the load report (--load-report)"},
        {"output = preset file", [](Fixture& f, auto a, auto b) { f.args.sound.preset_file = a; f.args.output = b; },
         "the preset file (--preset-file)", "the output (-o)"},
        {"report = preset file", [](Fixture& f, auto a, auto b) { f.args.sound.preset_file = a; f.args.report = b; },
         "the preset file (--preset-file)", "the report (--report)"},
        {"load report = preset file",
         [](Fixture& f, auto a, auto b) { f.args.sound.preset_file = a; f.args.load_report = b; },
         "the preset file (--preset-file)", "the load report (--load-report)"},
        {"a band part = the preset file",
         [](Fixture& f, auto a, auto b) {
             f.args.output.reset();
             f.args.sound.preset_file = a;
             f.args.band_part = {{f.at("other.wav"), 0.0f, 1}, {b, 0.0f, 2}};
         },
         "the preset file (--preset-file)", "channel 2's file (--band-part)"},
    };
    // The ways to name one file twice: the identical path, a link to an existing file, and a link
    // whose target has not been made. The last cannot be caught by comparing existing files, as
    // there is none yet.
    enum class Naming { same, link, link_to_nothing_yet };
    for (const auto& c : cases) {
        for (Naming naming : {Naming::same, Naming::link, Naming::link_to_nothing_yet}) {
            SCOPED_TRACE(testing::Message() << c.what << " " << static_cast<int>(naming));
            // Inputs and preset files are read, so their file has to exist and the dangling link
            // does not apply. Eight of the twelve cases are of this kind, which gives 8 × 2 + 4 ×
            // 3 = 28 runs.
            const bool input_named = std::string(c.first) == "the input" || std::string(c.first).starts_with("the preset");
            if (naming == Naming::link_to_nothing_yet && input_named) continue;  // an input always exists
            Fixture f("render-clash");
            const fs::path a = f.at("a.mid");
            // The file always holds a MIDI song, even when it stands for a preset. Expecting the
            // clash message there shows that the names are compared before the preset is parsed.
            if (naming != Naming::link_to_nothing_yet) write_bytes(a, one_note());
            fs::path b = a;
            if (naming != Naming::same) {
                b = f.at("alias");
                // The target is relative, and a relative link is resolved from the folder the link
                // is in, so it reaches a.mid beside it.
                fs::create_symlink("a.mid", b);
            }
            c.name_both(f, a, b);
            // Taken after the names are set up and before the run, so a changed byte, a replaced
            // link or a leftover temporary at the top level shows up as a difference.
            const auto before = snapshot(f.folder.path());
            const auto r = run(f.args);
            ASSERT_FALSE(r.outcome.has_value());
            EXPECT_EQ(r.outcome.error().status, 2);
            // The path quoted is the later use's own name, which is the alias when a link is
            // involved.
            EXPECT_EQ(r.outcome.error().message, fmt::format("{} and {} are one file: {}", c.first, c.second, b.string()));
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(snapshot(f.folder.path()), before);
        }
    }
}

// A run whose later output fails replaces none of its files: each older file stays byte for
// byte and no temporary is left. A device fails only when written, after the other outputs went
// into their temporaries; a folder is refused before the render.
TEST(RenderCommand, AFailedOutputReplacesNoneOfTheOthers) {
    // One output that fails beside one that would succeed. The expected text can be a plain
    // function pointer because its lambdas capture nothing.
    struct Case {
        const char* what;
        std::function<void(Fixture&)> aim;  // the kept file is "kept.wav" or "kept.json"
        std::string (*refusal)(const Fixture&);
    };
    const Case cases[] = {
        {"a band part on /dev/full",
         [](Fixture& f) {
             f.args.output.reset();
             // On Linux /dev/full opens normally and fails every write with "no space left", so
             // this error cannot be found by trying to open the outputs first.
             f.args.band_part = {{f.at("kept.wav"), 0.0f, 1}, {"/dev/full", 0.0f, 2}};
         },
         [](const Fixture&) { return std::string("cannot write /dev/full: No space left on device (os error 28)"); }},
        {"a report into a folder",
         [](Fixture& f) {
             f.args.output = f.at("kept.wav");
             f.args.report = f.at("folder");
         },
         [](const Fixture& f) { return "cannot write report " + f.at("folder").string() + ": Is a directory (os error 21)"; }},
        {"a report on /dev/full",
         [](Fixture& f) {
             f.args.output = f.at("kept.wav");
             f.args.report = "/dev/full";
         },
         [](const Fixture&) { return std::string("cannot write report /dev/full: No space left on device (os error 28)"); }},
        {"the audio on /dev/full after a load report",
         [](Fixture& f) {
             // Here the load report is the output that could succeed, and the audio is the one
             // that fails. The older report must survive just as older audio does in the other
             // cases.
             f.args.load_report = f.at("kept.json");
             f.args.output = "/dev/full";
         },
         [](const Fixture&) { return std::string("cannot write /dev/full: No space left on device (os error 28)"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f("render-together");
        // The older files hold plain marker text, so any replacement, even by a correct render,
        // changes the snapshot.
        write_text(f.at("kept.wav"), "an older render");
        write_text(f.at("kept.json"), "an older load report");
        fs::create_directory(f.at("folder"));
        c.aim(f);
        const auto before = snapshot(f.folder.path());
        const auto r = run(f.args);
        ASSERT_FALSE(r.outcome.has_value());
        EXPECT_EQ(r.outcome.error().status, 2);
        EXPECT_EQ(r.outcome.error().message, c.refusal(f));
        EXPECT_EQ(snapshot(f.folder.path()), before);
    }
}

// A folder the user may not write is refused before the engine is built, as the write would
// have refused it after the render; nothing is left in it. Root may write anywhere, so the test
// needs an unprivileged user.
TEST(RenderCommand, AFolderThatCannotBeWrittenIsRefusedFirst) {
    if (::geteuid() == 0) GTEST_SKIP() << "runs as root, who may write into any folder (the tool's own test drops to nobody)";
    Fixture f("render-read-only");
    fs::create_directory(f.at("locked"));
    // Reading and entering stay allowed and only writing is taken away. The emptiness check
    // further down needs the read permission to list the folder.
    fs::permissions(f.at("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    const std::string denied = "Permission denied (os error 13)";
    struct Case {
        std::function<void(Fixture&)> aim;
        std::string message;
    };
    const Case cases[] = {
        {[](Fixture& f) { f.args.output = f.at("locked/out.wav"); }, "cannot write " + f.at("locked/out.wav").string() + ": " + denied},
        {[](Fixture& f) { f.args.load_report = f.at("locked/l.json"); }, "cannot write load report " + f.at("locked/l.json").string() + ": " + denied},
    };
    for (const auto& c : cases) {
        // All cases share one fixture, because their messages were built from its paths. The
        // options are put back after each run so that one case's target does not carry over into
        // the next.
        RenderArgs kept = f.args;
        c.aim(f);
        const auto r = run(f.args);
        f.args = kept;
        ASSERT_FALSE(r.outcome.has_value());
        EXPECT_EQ(r.outcome.error().status, 2);
        EXPECT_EQ(r.outcome.error().message, c.message);
        // In the load report case the audio still goes to its default place, which is writable, so
        // its absence shows that the refused report stopped the audio as well.
        EXPECT_FALSE(fs::exists(f.at("out.wav")));
        EXPECT_TRUE(fs::is_empty(f.at("locked")));
    }
}

// The ordered form keeps keys as they stand in the file, which the layout test relies on. A
// missing file fails here as a parse error, since the marker that read returns is not JSON.
nlohmann::ordered_json json_of(const fs::path& path) { return nlohmann::ordered_json::parse(read(path)); }

// Only a dropped note and a controller: nothing to play.
std::vector<std::uint8_t> nothing_to_play() {
    MidiTrack t;
    // Key 10 lies below A0, which is key 21, so the only note is dropped. The controller is the
    // one event that the verbose output counts as ignored.
    t.controller(0, 0, 7, 90).note_on(0, 0, 10, 100).note_off(96, 0, 10).end();
    return midi_file(0, 96, {t});
}

TEST(RenderCommand, WarningsFollowTheFileInOrderAndVerboseLinesOnlyWhenAsked) {
    for (bool verbose : {false, true}) {
        SCOPED_TRACE(verbose);
        Fixture f("render-warnings", nothing_to_play());
        f.args.sound.verbose = verbose;
        const auto r = run(f.args);
        ASSERT_TRUE(r.outcome.has_value()) << r.outcome.error().message;
        EXPECT_TRUE(fs::exists(f.at("out.wav")));
        const std::string warnings = "warning: 1 notes outside A0-C8 were dropped\nwarning: no notes in input\n";
        if (!verbose) {
            EXPECT_EQ(r.err, warnings);
        } else {
            // The pattern must match the whole output, which fixes the order: the ignored events,
            // then the same warnings as without verbose, then the summary. The warnings contain no
            // special regex characters, so they can be inserted as they are. Silence has a peak of
            // minus infinity in decibels.
            EXPECT_THAT(r.err, testing::MatchesRegex("ignored 1 MIDI events that play no note\n" + warnings +
                                                     "0 notes, 0 oscillators, [0-9]+\\.[0-9]s audio in [0-9]+\\.[0-9][0-9]s "
                                                     "\\([0-9]+\\.[0-9]x realtime\\), peak -inf dBFS\n"));
        }
    }
    // A write that fails prints no warnings.
    Fixture f("render-warnings-failed", nothing_to_play());
    // The song alone would cause two warnings, so empty text shows that they are held back until
    // the write has succeeded.
    f.args.output = f.at("nowhere/out.wav");
    const auto r = run(f.args);
    EXPECT_FALSE(r.outcome.has_value());
    EXPECT_EQ(r.err, "");
}

TEST(RenderCommand, ClipWarningsFollowTheSamplesTheFileHolds) {
    struct Case {
        const char* output;
        korvane::Format format;
        bool warned;
    };
    // Integer samples cannot go above full scale, while 32-bit float WAV can. The FLAC rows warn
    // whichever format is asked for, and the capitals in the last name make no difference.
    const Case cases[] = {
        {"out.wav", korvane::Format::s16, true},
        {"out.wav", korvane::Format::s24, true},
        {"out.wav", korvane::Format::f32, false},
        {"out.flac", korvane::Format::f32, true},
        {"out.FLAC", korvane::Format::s16, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.output << " " << korvane::bits_of(c.format));
        Fixture f("render-clips");
        f.args.output = f.at(c.output);
        f.args.format = c.format;
        // Asks for a peak above full scale on purpose: 0.5 dB is a factor of 10^(0.5 / 20), about
        // 1.059.
        f.args.normalize = 0.5;
        f.args.report = f.at("report.json");
        const auto r = run(f.args);
        ASSERT_TRUE(r.outcome.has_value()) << r.outcome.error().message;
        EXPECT_EQ(r.err, c.warned ? "warning: output clips (peak +0.5 dBFS); consider --normalize -1\n" : "");
        const auto report = json_of(f.at("report.json"));
        // The reported peak is the level before any clipping, so it is the same 0.5 for every
        // format, including those that cannot store it.
        EXPECT_DOUBLE_EQ(report["stats"]["peak_dbfs"].get<double>(), 0.5);
        EXPECT_GT(report["normalized_gain_db"].get<double>(), 0.0);
        // Singles out the float WAV, as float FLAC is warned about. Reading it back must give
        // about 1.059, which proves that nothing was cut at 1.0.
        if (c.format == korvane::Format::f32 && !c.warned) {
            EXPECT_NEAR(largest_sample(f.at(c.output)), std::pow(10.0, 0.5 / 20.0), 1e-6);
        }
    }
}

TEST(RenderCommand, LevellingOfSilentAndSoundingTakes) {
    // One take with its levelling options. When the levelling prints its own line, that line is
    // matched by pattern and the warnings text is not used.
    struct Case {
        const char* what;
        bool sounding;
        std::optional<double> normalize, loudness;
        std::string warnings;
        bool account;  // the levelling's line
        bool gain;     // "normalized_gain_db" is a number
    };
    const std::string DROPPED = "warning: 1 notes outside A0-C8 were dropped\n";
    // Silence has no level to scale, so its gain stays null even when levelling is asked for. Only
    // the loudness option adds a warning of its own; peak normalising passes over silence without
    // one.
    const Case cases[] = {
        {"normalise silence", false, -1.0, std::nullopt, DROPPED + "warning: no notes in input\n", false, false},
        {"level silence", false, std::nullopt, -14.0,
         DROPPED + "warning: no notes in input\nwarning: silence: no loudness to bring anywhere\n", false, false},
        {"normalise a note", true, -1.0, std::nullopt, "", false, true},
        {"level a note", true, std::nullopt, -14.0, "", true, true},
        {"neither", true, std::nullopt, std::nullopt, "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f("render-levels", c.sounding ? one_note() : nothing_to_play());
        f.args.normalize = c.normalize;
        f.args.loudness = c.loudness;
        f.args.report = f.at("report.json");
        const auto r = run(f.args);
        ASSERT_TRUE(r.outcome.has_value()) << r.outcome.error().message;
        const auto report = json_of(f.at("report.json"));
        EXPECT_EQ(report["normalized_gain_db"].is_number(), c.gain);
        if (c.account) {
            EXPECT_THAT(r.err, testing::MatchesRegex("-[0-9]+\\.[0-9] LUFS, true peak -[0-9.]+ dB \\([+-][0-9.]+ dB from -[0-9.]+ LUFS; .*\\)\n"));
            // Loudness levelling also keeps the peak at or below -1 dBFS, so a quiet note is not
            // simply raised until it clips.
            EXPECT_LE(report["stats"]["peak_dbfs"].get<double>(), -1.0);
        } else {
            EXPECT_EQ(r.err, c.warnings);
        }
        if (!c.sounding) {
            // JSON has no way to write infinity, so the peak of a silent take is null in the
            // report.
            EXPECT_TRUE(report["stats"]["peak_dbfs"].is_null());
        }
    }
}

// Notes that no layer of the sound listens to make a silent file: levelled or not, one line says
// where the notes went. Notes the layers do hear make no such line.
TEST(RenderCommand, ASilentRenderSaysWhichChannelsPlayedAndWhichListen) {
    // Two notes starting and ending together, one on each given channel, so that a test can choose
    // which of them the layers hear.
    const auto song = [](std::uint8_t first, std::uint8_t second) {
        MidiTrack t;
        t.note_on(0, first, 64, 100).note_on(0, second, 60, 100).note_off(96, first, 64).note_off(0, second, 60).end();
        return midi_file(0, 96, {t});
    };
    const std::string unheard =
        "warning: the render is silent throughout: the file plays on MIDI channels 1 and 2, and the sound's layers "
        "listen on channels 15 and 16\n";
    struct Case {
        const char* what;
        std::optional<double> normalize, loudness;
    };
    for (const auto& c : {Case{"as it is", std::nullopt, std::nullopt}, Case{"normalised", -1.0, std::nullopt},
                          Case{"levelled", std::nullopt, -16.0}}) {
        SCOPED_TRACE(c.what);
        // Channels 0 and 1 here are 1 and 2 in the message, while the preset's layers listen on 15
        // and 16, so neither note is heard.
        Fixture f("render-unheard", song(0, 1));
        f.args.sound.preset = "Two Guitars";
        f.args.normalize = c.normalize;
        f.args.loudness = c.loudness;
        f.args.report = f.at("report.json");
        const auto r = run(f.args);
        ASSERT_TRUE(r.outcome.has_value()) << r.outcome.error().message;
        // The whole output is this one line, even with loudness levelling, where a silent take
        // without notes would add a line about having no loudness.
        EXPECT_EQ(r.err, unheard);
        // The report holds the warning without its dressing: 9 characters of "warning: " are
        // skipped in front and the line break is left off the end, together 10 fewer.
        EXPECT_EQ(json_of(f.at("report.json"))["warnings"], nlohmann::json::array({unheard.substr(9, unheard.size() - 10)}));
    }
    // Index 14 is channel 15, which a layer hears; channel 1 is still unheard. One heard channel
    // is enough to keep the warning away.
    Fixture heard("render-heard", song(0, 14));
    heard.args.sound.preset = "Two Guitars";
    const auto r = run(heard.args);
    ASSERT_TRUE(r.outcome.has_value()) << r.outcome.error().message;
    EXPECT_EQ(r.err, "");
    EXPECT_GT(largest_sample(heard.at("out.wav")), 0.0f);

    // Two layers on slot A: the second replaces the first, so only its channel 2 listens.
    for (const auto& [channel, warning] : {std::pair<std::uint8_t, std::string>{0, "warning: the render is silent throughout: the file "
                                                                                  "plays on MIDI channel 1, and the sound's layers "
                                                                                  "listen on channel 2\n"},
                                           std::pair<std::uint8_t, std::string>{1, ""}}) {
        SCOPED_TRACE(channel);
        Fixture f("render-replaced", one_note(channel));
        // The channels in the preset count from 1. A song on index 0 therefore plays to the
        // replaced layer and is silent, while index 1 reaches the layer that remains.
        write_text(f.at("twice.json"), R"({"layers": [{"slot": "A", "channels": [1]}, {"slot": "A", "channels": [2]}]})");
        f.args.sound.preset_file = f.at("twice.json");
        const auto r = run(f.args);
        ASSERT_TRUE(r.outcome.has_value()) << r.outcome.error().message;
        EXPECT_EQ(r.err, warning);
        // Ties the warning to the sound itself: the file is silent exactly when the warning is
        // expected.
        EXPECT_EQ(largest_sample(f.at("out.wav")) > 0.0f, warning.empty());
    }

    // The lists as a musician counts channels.
    EXPECT_EQ(korvane::silent_render_text(0x0004, 0xFFFF),
              "the render is silent throughout: the file plays on MIDI channel 3, and the sound listens on every channel");
    // 0x0203 has bits 0, 1 and 9 set, so channels 1, 2 and 10 are listed; 0x8000 is bit 15 alone,
    // channel 16.
    EXPECT_EQ(korvane::silent_render_text(0x0203, 0x8000),
              "the render is silent throughout: the file plays on MIDI channels 1, 2 and 10, and the sound's layers "
              "listen on channel 16");
}

TEST(RenderCommand, ChannelAndTailChooseWhatIsRendered) {
    struct Case {
        const char* what;
        std::optional<std::uint8_t> channel;
        double max_tail;
        std::uint64_t notes;
        double shortest, longest;  // seconds of the kept take
    };
    // Lengths are whole frames, so a take may run up to one frame past the exact time at 48000
    // frames a second.
    constexpr double FRAME = 1.0 / 48000.0;
    // The note itself lasts half a second, the least any take that contains it can last. With a
    // tail of 2 seconds the upper bound is 0.5 + 2.0 plus a frame, and the lower bound of 0.6
    // demands that some ringing was kept. A channel without notes gives a take of no length, not
    // an error.
    const Case cases[] = {
        {"the note's channel", 1, 0.0, 1, 0.5, 0.5 + FRAME},
        {"another channel: nothing at all", 3, 0.0, 0, 0.0, 0.0},
        {"a negative tail is none", std::nullopt, -5.0, 1, 0.5, 0.5 + FRAME},
        {"a NaN tail is none", std::nullopt, std::nan(""), 1, 0.5, 0.5 + FRAME},
        {"a tail lets the string ring", std::nullopt, 2.0, 1, 0.6, 2.5 + FRAME},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f("render-channel");
        f.args.channel = c.channel;
        f.args.max_tail = c.max_tail;
        f.args.report = f.at("report.json");
        const auto r = run(f.args);
        ASSERT_TRUE(r.outcome.has_value()) << r.outcome.error().message;
        const auto stats = json_of(f.at("report.json"))["stats"];
        EXPECT_EQ(stats["notes"].get<std::uint64_t>(), c.notes);
        EXPECT_EQ(r.err, c.notes == 0 ? "warning: no notes in input\n" : "");
        const double seconds = stats["duration_seconds"].get<double>();
        EXPECT_GE(seconds, c.shortest);
        EXPECT_LE(seconds, c.longest);
    }
}

TEST(RenderCommand, ReportsHaveTheirLayoutKeysAndBlocks) {
    Fixture f("render-reports");
    f.args.report = f.at("report.json");
    f.args.load_report = f.at("load.json");
    const auto r = run(f.args);
    ASSERT_TRUE(r.outcome.has_value()) << r.outcome.error().message;

    const std::string text = read(f.at("report.json"));
    // The first 14 characters fix the two-space indent and the first key. The report also ends
    // directly on its brace, without a line break.
    EXPECT_EQ(text.substr(0, 14), "{\n  \"input\": \"");
    EXPECT_EQ(text.back(), '}');
    EXPECT_NE(text.find("\n  \"params\": [\n    [\n      \"engine\",\n      0.0\n    ],\n    [\n"), std::string::npos);
    EXPECT_NE(text.find("\n  \"normalized_gain_db\": null,\n  \"warnings\": []\n}"), std::string::npos);
    const auto report = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : report.items()) keys.push_back(key);
    // The order of the keys is part of the layout, so the lists are compared in sequence and not
    // as sets.
    EXPECT_EQ(keys, (std::vector<std::string>{"input", "output", "preset", "quality", "sample_rate", "params", "stats",
                                              "render_seconds", "realtime_factor", "normalized_gain_db", "warnings"}));
    EXPECT_EQ(report["input"], f.song.string());
    EXPECT_EQ(report["output"], f.at("out.wav").string());
    EXPECT_EQ(report["preset"], "default");
    EXPECT_EQ(report["quality"], "final");
    EXPECT_EQ(report["sample_rate"], 48000);
    // The first check ties the report to the parameter table, and stops the test before the index
    // below could run past the end. The fixed count then makes any added or removed parameter show
    // up here.
    ASSERT_EQ(report["params"].size(), korvane_core::params::table().size());
    EXPECT_EQ(report["params"].size(), 145u);
    EXPECT_EQ(report["params"][144][0], "dynamics");
    std::vector<std::string> stat_keys;
    for (const auto& [key, value] : report["stats"].items()) stat_keys.push_back(key);
    EXPECT_EQ(stat_keys, (std::vector<std::string>{"notes", "oscillators", "duration_seconds", "peak_dbfs"}));
    EXPECT_EQ(report["stats"]["oscillators"], 0);
    // The factor is seconds of audio per second of rendering, so it must agree with the two other
    // numbers in the same report.
    EXPECT_NEAR(report["realtime_factor"].get<double>(),
                report["stats"]["duration_seconds"].get<double>() / report["render_seconds"].get<double>(), 1e-9);

    const std::string load = read(f.at("load.json"));
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test. A block is 1024 frames, and 1024 / 48000 is the 0.0213 seconds shown.
    EXPECT_EQ(load.rfind("{\"block_seconds\":0.021333333333333333,\"blocks\":[{\"load\":", 0), 0u);
    // Unlike the report, the load report is written without any spaces or line breaks.
    EXPECT_EQ(load.find_first_of(" \n"), std::string::npos);
    const auto blocks = nlohmann::ordered_json::parse(load)["blocks"];
    const double seconds = report["stats"]["duration_seconds"].get<double>();
    // There must be enough blocks to cover the kept take, with a partly filled last block counted
    // whole. More are allowed, since the engine may run on past what is kept.
    EXPECT_GE(blocks.size(), static_cast<std::size_t>(std::ceil(seconds * 48000.0 / 1024.0)));
    unsigned notes = 0;
    for (const auto& b : blocks) {
        std::vector<std::string> bk;
        for (const auto& [key, value] : b.items()) bk.push_back(key);
        ASSERT_EQ(bk, (std::vector<std::string>{"load", "note_ons", "voices"}));
        notes += b["note_ons"].get<unsigned>();
    }
    // The song has a single note at tick 0, so the blocks together count one start, and it belongs
    // to the first block.
    EXPECT_EQ(notes, 1u);
    EXPECT_EQ(blocks[0]["note_ons"], 1);
}

}  // namespace
