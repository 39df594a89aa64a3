/*
 * Runs the built command-line tool as a child process and checks what its user gets: the text on
 * each stream and the exit status. Each run returns a ToolRun, and lines() and section() cut its
 * text into pieces that can be compared with tables. The tests go from the top-level help and
 * version through each subcommand's help to failing calls and results that cannot be written. Most
 * texts are compared word for word, so a change of wording in the tool needs the same change here.
 */
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/run_tool.hpp"
#include "korvane/files/wav_writer.hpp"
#include "support/temp_folder.hpp"

namespace {

using korvane_test::run_tool;

// Blank lines are kept, but the newline at the end adds no line of its own: "a\n\nb\n" gives "a",
// "" and "b". An empty text gives no lines, which lets a count of 1 stand for exactly one
// sentence.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The first words of the lines of one section of a help screen ("Commands:", "Options:").
std::vector<std::string> section(const std::string& help, const std::string& title) {
    // The title must be a whole line, and the section runs to the next blank line. A title that is
    // not found gives an empty list, which is how a subcommand without an "Arguments:" section
    // matches its empty entry in the table. Each line inside counts as one entry, so a description
    // wrapped onto a second line would add a false one.
    std::vector<std::string> out;
    bool inside = false;
    for (const auto& line : lines(help)) {
        if (line == title) {
            inside = true;
            continue;
        }
        if (!inside) continue;
        if (line.empty()) break;
        std::istringstream words(line);
        std::string w;
        // Reading by words skips the indentation. For "-o, --output" the first word is "-o,",
        // whose comma says that the long name follows; a line that starts with the long name is
        // taken as it is.
        words >> w;
        if (w.ends_with(",")) words >> w;  // "-o, --output": the long name
        out.push_back(w);
    }
    return out;
}

const std::string TOP_ABOUT = "Korvane and Dravel: MIDI in, the plucked strings out (rendered to a file or played live)";

// The same help that --help prints with status 0 goes to the error stream here, with status 2, and
// the standard output stays empty for whoever reads results from it.
TEST(Tool, NoArgumentsShowTheHelpAsAnError) {
    auto run = run_tool({});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with(TOP_ABOUT + "\n\nUsage: korvane-cli <COMMAND>\n")) << run.err;
}

// The second argument of run_tool changes only argv[0]; the program started is the same. The
// version line must not depend on it, while the usage line takes its last path component, so
// "/some/where/kv-copy" shows as "kv-copy".
TEST(Tool, VersionKeepsItsNameUnderAnyFileName) {
    auto run = run_tool({"--version"});
    EXPECT_EQ(run.status, 0);
    // Holds the version and build in full, so it has to change together with the tool's own.
    EXPECT_EQ(run.out, "korvane-cli 1.1.0 (build 385b538)\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run_tool({"-V"}, "/some/where/kv-copy").out, run.out);
    auto bad = run_tool({"bogus"}, "/some/where/kv-copy");
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "error: the subcommand 'bogus' wasn't recognized\n\nUsage: kv-copy <COMMAND>\n\n"
                       "For more information, try '--help'.\n");
    // The version option belongs to the top level only; after a subcommand it is a usage error.
    EXPECT_EQ(run_tool({"render", "--version"}).status, 2);
}

// The ten subcommands are followed by "help" itself, so the list has eleven entries. Both lists
// are compared in order, not as sets.
TEST(Tool, HelpListsTheTenSubcommandsInOrder) {
    auto run = run_tool({"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(section(run.out, "Commands:"),
              (std::vector<std::string>{"render", "video", "play", "compare", "send", "room", "presets", "params", "loudness",
                                        "selections", "help"}));
    EXPECT_EQ(section(run.out, "Options:"), (std::vector<std::string>{"--help", "--version"}));
    EXPECT_NE(run.out.find("  help        Print this message or the help of the given subcommand(s)\n"), std::string::npos);
}

TEST(Tool, EverySubcommandsHelpShowsItsOptions) {
    // The options that render, video and play share, in the order their help screens show them.
    const std::vector<std::string> sound = {"--preset", "--preset-file", "--space", "--set",
                                            "--curves", "--quality",     "--seed",  "--verbose"};
    // Puts the shared options between a subcommand's own and closes with --help. For render that
    // gives --output, then --preset to --verbose, then --rate to --load-report, then --help. The
    // lists come in by value, so `before` can be extended and returned.
    auto with_sound = [&](std::vector<std::string> before, std::vector<std::string> after) {
        before.insert(before.end(), sound.begin(), sound.end());
        before.insert(before.end(), after.begin(), after.end());
        before.push_back("--help");
        return before;
    };
    // One subcommand's help screen: its first line, its usage line, and the two sections as
    // section() returns them.
    struct Case {
        std::string sub;
        std::string about;
        std::string usage;
        std::vector<std::string> arguments;
        std::vector<std::string> options;
    } cases[] = {
        {"render", "Render a MIDI file to FLAC or WAV", "korvane-cli render [OPTIONS] <INPUT>", {"<INPUT>"},
         with_sound({"--output"}, {"--rate", "--format", "--channel", "--band-level-db", "--band-part", "--part-preset",
                                   "--max-tail", "--normalize", "--loudness", "--report", "--load-report"})},
        {"video",
         "Make a song video of a MIDI file (.mp4: falling notes, the sound at -14 LUFS, the level Render writes at first)",
         "korvane-cli video [OPTIONS] <INPUT>", {"<INPUT>"},
         with_sound({"--output"}, {"--title", "--second-line", "--theme", "--landscape", "--no-tag", "--no-end-card",
                                   "--no-progress-bar", "--tessaly", "--software", "--picture", "--picture-look",
                                   "--picture-position", "--note-color"})},
        {"play", "Stream to the sound card: MIDI from a port (e.g. a virtual cable) or a file",
         "korvane-cli play [OPTIONS] [FILE]", {"[FILE]"},
         with_sound({"--midi-in", "--osc-in", "--list", "--delay", "--duration", "--volume", "--silent", "--exclusive"},
                    {})},
        {"compare", "Compare rendered audio files: switch between versions instantly, at the same spot or from an origin",
         "korvane-cli compare [OPTIONS] [PATHS]...", {"[PATHS]..."},
         {"--no-match", "--list", "--origin", "--midi-out", "--no-midi", "--help"}},
        {"send", "Play a MIDI file to a MIDI output port, for any instrument listening there",
         "korvane-cli send [OPTIONS] <INPUT>", {"<INPUT>"}, {"--port", "--from", "--list", "--help"}},
        {"room", "Write a reverb type's responses to a WAV file, for measuring",
         "korvane-cli room [OPTIONS] --output <OUTPUT>", {}, {"--type", "--set", "--output", "--rate", "--seed", "--help"}},
        {"presets", "List built-in presets", "korvane-cli presets [OPTIONS]", {}, {"--json", "--help"}},
        {"params",
         "List tweakable parameters with ranges and defaults (--json: also each one's label and panel on the screen, its "
         "hint line, Tavrin's value and curve)",
         "korvane-cli params [OPTIONS]", {}, {"--json", "--help"}},
        {"loudness", "Measure audio files as the streaming services do: integrated loudness (LUFS) and true peak",
         "korvane-cli loudness [OPTIONS] [FILES]...", {"[FILES]..."}, {"--to", "--json", "--help"}},
        {"selections", "List the Space choices (--space; the player's list)", "korvane-cli selections [OPTIONS]", {},
         {"--json", "--help"}},
    };
    // Every start of the tool costs a noticeable part of a second in the sanitizer build, so each
    // help screen is asked for once: by -h for the subcommands whose texts are read below, by
    // --help for the others.
    const std::set<std::string> short_flag = {"render", "send", "play"};
    // Keeps each screen under its subcommand's name, so the checks after the loop need no further
    // start of the tool.
    std::map<std::string, std::string> help;
    for (const auto& c : cases) {
        auto run = run_tool({c.sub, short_flag.contains(c.sub) ? "-h" : "--help"});
        EXPECT_EQ(run.status, 0) << c.sub;
        EXPECT_TRUE(run.out.starts_with(c.about + "\n\nUsage: " + c.usage + "\n")) << run.out;
        EXPECT_EQ(section(run.out, "Arguments:"), c.arguments) << c.sub;
        EXPECT_EQ(section(run.out, "Options:"), c.options) << c.sub;
        // `help <name>` has to print exactly what the subcommand's own flag printed. For render,
        // send and play this also ties the long way of asking to -h.
        EXPECT_EQ(run_tool({"help", c.sub}).out, run.out);
        help[c.sub] = run.out;
    }
    // Defaults, possible values and texts that name this platform.
    const auto& render = help["render"];
    // A name that is not in the table would give an empty text from the map, and the searches
    // would then fail.
    EXPECT_NE(render.find("Sample rate in Hz [default: 48000]"), std::string::npos);
    EXPECT_NE(render.find("[default: f32] [possible values: f32, s24, s16]"), std::string::npos);
    EXPECT_NE(render.find("[default: final] [possible values: draft, regular, final]"), std::string::npos);
    EXPECT_NE(help["send"].find("[default: Midi Through]"), std::string::npos);
    EXPECT_NE(help["play"].find("(its ALSA hardware device)"), std::string::npos);
}

// The exit-status rule: 0 when the subcommand finished, 1 for a refused render, a params listing
// without its sound and an unreadable loudness file, 2 for usage errors and every other failure.
// Subcommands this build does not run yet answer with their own sentence and 2.
TEST(Tool, ExitStatusAcrossTheSubcommands) {
    // The arguments are chosen to fail early: the paths do not exist, or a value or an option is
    // wrong or left out, so no case gets as far as rendering or playing.
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"render", "/nonexistent/in.mid", "--rate", "44101", "-o", "/nonexistent/out.wav"}, 1},
        {{"video", "relative.mid"}, 2},
        {{"play"}, 2},
        {{"compare", "/nonexistent/renders"}, 2},
        {{"send", "/nonexistent/song.mid", "--from", "x"}, 2},
        {{"room", "-o", "/nonexistent/room.wav", "--type", "no such room"}, 2},
        {{"loudness", "/nonexistent/take.wav"}, 1},
    };
    // The 12 characters taken off compare's error text are the length of "loading ...\n". Without
    // that step its single error line would count as two and would not start with "error: ".
    for (const auto& c : cases) {
        auto run = run_tool(c.args);
        // The interactive comparison says that it is loading before it looks at its paths.
        if (c.args[0] == "compare" && run.err.starts_with("loading ...\n")) run.err.erase(0, 12);
        // A subcommand that answers with this sentence is held to status 2, whatever the table
        // says, and skips the remaining checks. Render, for example, would then be allowed 2 in
        // place of its 1.
        const std::string placeholder = "error: the " + c.args[0] + " subcommand is not part of this build yet\n";
        EXPECT_EQ(run.out, "") << c.args[0];
        if (run.err == placeholder) {
            EXPECT_EQ(run.status, 2);
            continue;
        }
        EXPECT_EQ(run.status, c.status) << c.args[0] << ": " << run.err;
        EXPECT_TRUE(run.err.starts_with("error: ")) << run.err;
        // These failures get one line each, without the usage text that follows a command line the
        // tool could not parse, as in the --to case below.
        EXPECT_EQ(lines(run.err).size(), 1u) << run.err;
    }
    // The listings need no input, so they must succeed in both forms, with nothing on the error
    // stream.
    for (std::string listing : {"presets", "params", "selections"}) {
        for (bool json : {false, true}) {
            auto run = json ? run_tool({listing, "--json"}) : run_tool({listing});
            EXPECT_EQ(run.status, 0) << listing;
            EXPECT_EQ(run.err, "");
            EXPECT_FALSE(run.out.empty());
        }
    }
    auto usage = run_tool({"loudness", "--to"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_TRUE(usage.err.starts_with("error: a value is required for '--to' but none was supplied\n\nUsage: "
                                      "korvane-cli loudness [OPTIONS] [FILES]...\n"))
        << usage.err;
}

// A result that does not reach the output is a failure, never a silent success: with the output
// on a full device or closed, each command that prints results says so in one sentence, with the
// status of an output that cannot be written.
TEST(Tool, AResultThatCannotBeWrittenFails) {
    // Runs twelve commands with two kinds of broken output each. The takes written first give
    // loudness and compare something valid to read, so the output is the only thing that can fail.
    const korvane_test::TempFolder tmp("tool-unwritten");
    std::vector<std::string> takes;
    for (const char* name : {"take_1_a.wav", "take_2_b.wav"}) {
        const std::vector<float> tone(4800, 0.25f);
        // Both channels are views of the same 4800 samples, a tenth of a second at 48000 Hz. The
        // spans own nothing, so `tone` has to live until the write is done.
        const std::vector<std::span<const float>> channels{tone, tone};
        ASSERT_TRUE(korvane::wav::write(tmp.path() / name, channels, 48000, korvane::Format::s16));
        takes.push_back((tmp.path() / name).string());
    }
    const std::vector<std::vector<std::string>> commands = {
        {"presets"},          {"presets", "--json"},   {"params"},
        {"params", "--json"}, {"selections"},          {"selections", "--json"},
        {"loudness", takes[0]}, {"loudness", "--json", takes[0]}, {"compare", "--list", takes[0], takes[1]},
        {"--help"},           {"--version"},           {"help", "render"},
    };
    // Each shell redirection is paired with the system's reason. Writing to /dev/full fails as on
    // a device without space, and `>&-` starts the tool with descriptor 1 closed.
    const std::pair<std::string, std::string> outputs[] = {
        {"> /dev/full", "No space left on device (os error 28)"},
        {">&-", "Bad file descriptor (os error 9)"},
    };
    // In the environment given to the run, the bare name XDG_RUNTIME_DIR removes that variable,
    // while PULSE_SERVER is set to a socket path that does not exist.
    for (const auto& args : commands) {
        for (const auto& [redirect, why] : outputs) {
            // With exec the tool takes the shell's place, so the status and the error text are its
            // own. Every word is put in single quotes, which keeps spaces in a path intact but
            // means that no argument may contain a single quote itself.
            std::string line = std::string("exec '") + KORVANE_CLI + "'";
            for (const auto& a : args) line += " '" + a + "'";
            SCOPED_TRACE(line + " " + redirect);
            // No sound server is looked for: compare's list would otherwise let its library speak.
            const auto run = korvane_test::run_program("/bin/sh", {"-c", line + " " + redirect}, "sh",
                                                       {"XDG_RUNTIME_DIR", "PULSE_SERVER=unix:/nonexistent/korvane-test"});
            // The status is 2 for loudness as well, although a file it cannot read gives 1.
            EXPECT_EQ(run.status, 2);
            // Compared whole, so neither a second message nor a library's own words may appear
            // beside the sentence.
            EXPECT_EQ(run.err, "error: cannot write the standard output: " + why + "\n");
        }
    }
}

}  // namespace
