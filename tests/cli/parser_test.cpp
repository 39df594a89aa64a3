/*
 * Runs the command line reader in-process and checks what comes back for given argument lists:
 * either a typed command or the stop that ends the run, with its text, its status and the stream
 * it goes to. The tests go through four helpers in two layers: one pair unwraps a result that must
 * have parsed or must have stopped, and the other adds the render prefix or strips a usage error
 * down to its sentence. They share a single program definition built on first use, and since the
 * tests only read it, they can run in any order. Sentences are mostly compared word for word, so a
 * change of wording has to be made here too.
 */
#include <cerrno>  // program_invocation_short_name
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "korvane/cli/definition.hpp"
#include "korvane/cli/entry.hpp"

namespace {

using korvane::cli::Stop;

// Built on the first call and kept for the whole run, so the returned reference stays valid and
// the cases don't build the definition again.
const korvane::cli::Program& tool() {
    static const auto program = korvane::cli::tool_definition("korvane-cli");
    return program;
}

// A stop is recorded as a failure with its text, and a default command is returned so that the
// caller can go on. That default holds the variant's first alternative, so a std::get for another
// one then throws; the failure printed before it is the one to read.
korvane::Command command(const std::vector<std::string>& args) {
    auto c = korvane::cli::read_command(tool(), args);
    if (!c) ADD_FAILURE() << c.error().text;
    return c ? *c : korvane::Command{};
}

// The reverse of command(): here parsing is the failure. It sets no rule on status or stream,
// because help and version come back as a stop as well as usage errors do.
Stop stop(const std::vector<std::string>& args) {
    auto c = korvane::cli::read_command(tool(), args);
    if (c) ADD_FAILURE() << "parsed";
    return c ? Stop{} : c.error();
}

// The first line of a usage error, without "error: ".
std::string refusal(const std::vector<std::string>& args) {
    Stop s = stop(args);
    // EXPECT and not ASSERT, since an ASSERT returns nothing and won't compile in a function that
    // returns a string.
    EXPECT_EQ(s.status, 2);
    EXPECT_FALSE(s.to_stdout);
    EXPECT_TRUE(s.text.starts_with("error: ")) << s.text;
    EXPECT_TRUE(s.text.ends_with("\n\nFor more information, try '--help'.\n")) << s.text;
    // Seven is the length of "error: ", and the count runs up to the first line break: in "error:
    // abc\n" the break is at 10, so three characters, "abc", are left.
    return s.text.substr(7, s.text.find('\n') - 7);
}

// Takes its list by value because it puts the subcommand and the song in front; the options under
// test therefore follow the input.
korvane::RenderArgs render(std::vector<std::string> args) {
    args.insert(args.begin(), {"render", "in.mid"});
    return std::get<korvane::RenderArgs>(command(args));
}

TEST(CommandLine, RenderDefaultsAndValues) {
    auto a = render({});
    EXPECT_EQ(a.input, "in.mid");
    EXPECT_FALSE(a.output);
    EXPECT_EQ(a.rate, 48000u);
    EXPECT_EQ(a.format, korvane::Format::f32);
    EXPECT_EQ(a.max_tail, 15.0);
    EXPECT_FALSE(a.channel || a.band_level_db || a.normalize || a.loudness || a.report || a.load_report);

    // One call mixes the spellings a value may have: joined to a short option, after an equals
    // sign, and as the next argument. A plus sign is allowed in a whole number, so "+3" is channel
    // 3.
    a = render({"-oout.flac", "--rate=44100", "--format", "s16", "--channel", "+3", "--report", "r.json"});
    EXPECT_EQ(a.output, "out.flac");
    EXPECT_EQ(a.rate, 44100u);
    EXPECT_EQ(a.format, korvane::Format::s16);
    EXPECT_EQ(a.channel, 3);
    EXPECT_EQ(a.report, "r.json");
    // The equals sign after a short option is a separator and not part of the value, or the file
    // would be "=x.wav".
    EXPECT_EQ(render({"-o=x.wav"}).output, "x.wav");
    EXPECT_EQ(render({"-o", "-"}).output, "-");  // a lone hyphen is a value
}

// Options fall into two groups. The level options here, such as --normalize and --loudness, take a
// separate next argument that begins with a hyphen; others, such as --max-tail, --to and --from,
// take such a value only when it is attached.
TEST(CommandLine, ValuesBeginningWithAHyphen) {
    auto a = render({"--normalize", "-1", "--band-level-db", "-3.5"});
    EXPECT_EQ(a.normalize, -1.0);
    EXPECT_EQ(a.band_level_db, -3.5f);
    EXPECT_EQ(render({"--loudness", "-14"}).loudness, -14.0);
    EXPECT_EQ(render({"--max-tail=-5"}).max_tail, -5.0);
    // Only the first two equals signs split the value, so "3=0=a=b.flac" is channel 3, level 0 and
    // file "a=b.flac".
    auto parts = render({"--band-part", "+2=-3=bass.wav", "--band-part=3=0=a=b.flac"}).band_part;
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].channel, 2);
    EXPECT_EQ(parts[0].level_db, -3.0f);
    EXPECT_EQ(parts[1].file, "a=b.flac");
    // After "--" an argument is a file even if it looks like an option, and the files keep their
    // order.
    auto l = std::get<korvane::LoudnessArgs>(command({"loudness", "--to=-14", "a.wav", "--", "-b.wav"}));
    EXPECT_EQ(l.to, -14.0);
    EXPECT_EQ(l.files, (std::vector<std::filesystem::path>{"a.wav", "-b.wav"}));
    EXPECT_EQ(std::get<korvane::video::VideoArgs>(command({"video", "a.mid", "--picture-position=-5"})).picture_position, -5);

    // The hint repeats the value that was typed and is given only when a hyphen argument follows;
    // with nothing after the option, as in the last check here, the sentence ends at "supplied".
    const std::string hint = "a value is required for '--max-tail' but none was supplied; to give one that begins with "
                             "'-', write it attached: '--max-tail=-5'";
    EXPECT_EQ(refusal({"render", "in.mid", "--max-tail", "-5"}), hint);
    EXPECT_TRUE(refusal({"loudness", "--to", "-14"}).starts_with("a value is required for '--to'"));
    EXPECT_TRUE(refusal({"send", "a.mid", "--from", "-3"}).starts_with("a value is required for '--from'"));
    EXPECT_EQ(refusal({"render", "in.mid", "--normalize"}), "a value is required for '--normalize' but none was supplied");
}

TEST(CommandLine, RepeatedOptions) {
    // The --set option may repeat and keeps its values in the order given, whichever way each is
    // attached; single-value options and plain flags are refused the second time.
    auto r = std::get<korvane::RoomArgs>(command({"room", "-o", "r.wav", "--set", "a=1", "--set=b=2"}));
    EXPECT_EQ(r.sets, (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_EQ(refusal({"render", "in.mid", "--rate", "44100", "--rate", "48000"}),
              "the argument '--rate' cannot be used multiple times");
    EXPECT_EQ(refusal({"presets", "--json", "--json"}), "the argument '--json' cannot be used multiple times");
    // Both spellings count as one option, and the sentence uses the long name even though the
    // short one came first.
    EXPECT_EQ(refusal({"render", "in.mid", "-o", "a.wav", "--output=b.wav"}),
              "the argument '--output' cannot be used multiple times");
}

TEST(CommandLine, Conflicts) {
    // The option that comes first on the line is named first, so swapping the two swaps the names
    // in the sentence.
    EXPECT_EQ(refusal({"render", "in.mid", "--loudness", "-14", "--normalize", "-1"}),
              "the argument '--loudness' cannot be used with '--normalize'");
    EXPECT_EQ(refusal({"render", "in.mid", "--normalize", "-1", "--loudness", "-14"}),
              "the argument '--normalize' cannot be used with '--loudness'");
    // Each option is written as one attached argument so that it fits the loop's single string.
    // Only the start of the sentence is compared, as its end names a different option each time.
    for (std::string other : {"-o=x.wav", "--band-level-db=0", "--channel=2", "--normalize=0", "--loudness=-14",
                              "--report=r.json", "--load-report=l.json"})
        EXPECT_TRUE(refusal({"render", "in.mid", "--band-part", "2=0=a.wav", other}).starts_with("the argument '--band-part' cannot be used with"))
            << other;
    // Not declared: a band level with normalising, and part presets alone.
    EXPECT_EQ(render({"--band-level-db", "-6", "--normalize", "-1"}).normalize, -1.0);
    EXPECT_EQ(render({"--part-preset", "2=Campfire"}).part_preset.size(), 1u);
}

// Neighbouring cases differ on purpose: "--seed -1" is refused for lack of a value, while
// "--seed=-1" gets as far as the number reader and is refused for its range. The -V option belongs
// to the top level, so a subcommand doesn't know it.
TEST(CommandLine, UsageErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string sentence;
    } cases[] = {
        {{"bogus"}, "the subcommand 'bogus' wasn't recognized"},
        {{"--"}, "a subcommand is required but one was not provided"},
        {{"--bogus"}, "unexpected argument '--bogus' found"},
        {{"render"}, "the following required argument was not provided: input"},
        {{"room"}, "the following required argument was not provided: output"},
        {{"send", "--list"}, "the following required argument was not provided: input"},
        {{"render", "a.mid", "b.mid"}, "unexpected argument 'b.mid' found"},
        {{"render", "a.mid", "--bogus=1"}, "unexpected argument '--bogus' found"},
        {{"render", "a.mid", "-x"}, "unexpected argument '-x' found"},
        {{"params", "-V"}, "unexpected argument '-V' found"},
        {{"params", "--json=yes"}, "unexpected value 'yes' for '--json' found; no more were expected"},
        {{"render", "a.mid", "--quality", "Final"},
         "invalid value 'Final' for '--quality': it is none of them [possible values: draft, regular, final]"},
        {{"render", "a.mid", "--format=wav"},
         "invalid value 'wav' for '--format': it is none of them [possible values: f32, s24, s16]"},
        {{"render", "a.mid", "--rate", "48k"}, "invalid value '48k' for '--rate': not a whole number from 0 to 4294967295"},
        {{"render", "a.mid", "--channel", "17"}, "invalid value '17' for '--channel': not a whole number from 1 to 16"},
        {{"render", "a.mid", "--seed", "-1"}, "a value is required for '--seed' but none was supplied; to give one that "
                                              "begins with '-', write it attached: '--seed=-1'"},
        {{"render", "a.mid", "--seed=-1"}, "invalid value '-1' for '--seed': not a whole number from 0 to 18446744073709551615"},
        {{"play", "--osc-in", "65536"}, "invalid value '65536' for '--osc-in': not a whole number from 0 to 65535"},
        {{"play", "--delay", "soon"}, "invalid value 'soon' for '--delay': not a decimal number"},
        {{"render", "a.mid", "--band-part", "2=0"},
         "invalid value '2=0' for '--band-part': \"2=0\": write CH=DB=FILE, as 15=-0.9=lead.wav"},
        {{"play", "--midi-in", "\xff"}, "invalid value '\xEF\xBF\xBD' for '--midi-in': invalid UTF-8 was detected"},
        {{"help", "bogus"}, "the subcommand 'bogus' wasn't recognized"},
        {{"help", "params", "more"}, "unexpected argument 'more' found"},
    };
    // The last argument labels a failing case, so no case may have an empty list.
    for (const auto& c : cases) EXPECT_EQ(refusal(c.args), c.sentence) << c.args.back();

    // An argument as long as one may be is quoted in a bounded length, cut in the middle.
    const std::string long_arg(100'000, 'b');
    // The first 120 and the last 80 bytes stay around the mark, which takes five bytes in UTF-8:
    // 205 bytes are left of 100,000.
    const std::string cut = std::string(120, 'b') + "[\u2026]" + std::string(80, 'b');
    EXPECT_EQ(refusal({"render", "a.mid", long_arg}), "unexpected argument '" + cut + "' found");
    // This sentence quotes the value twice, once by the parser and once by the option's own
    // reader, and both quotes must be cut.
    EXPECT_EQ(refusal({"render", "a.mid", "--band-part", long_arg}),
              "invalid value '" + cut + "' for '--band-part': \"" + cut + "\": write CH=DB=FILE, as 15=-0.9=lead.wav");
}

// A number that is not finite has no meaning for these options (a file of infinities, "+nan dB"):
// each is refused as no number, also when it is written as a decimal too large for its type.
TEST(CommandLine, NumbersThatAreNotFiniteAreRefused) {
    struct Case {
        std::vector<std::string> args;  // the value last
    };
    // The sizes are chosen per type: 1e309 is beyond a double, whereas 1e39 would fit a double but
    // not a float, whose largest value is about 3.4e38.
    const Case cases[] = {
        {{"render", "a.mid", "--normalize", "inf"}},
        {{"render", "a.mid", "--normalize", "nan"}},
        {{"render", "a.mid", "--normalize", "-1e309"}},
        {{"render", "a.mid", "--loudness", "NaN"}},
        {{"render", "a.mid", "--loudness=-inf"}},
        {{"render", "a.mid", "--max-tail", "inf"}},
        {{"render", "a.mid", "--max-tail", "1e400"}},
        {{"loudness", "a.wav", "--to", "nan"}},
        {{"loudness", "a.wav", "--to=-infinity"}},
        {{"play", "--delay", "inf"}},
        {{"play", "--delay", "NAN"}},
        {{"play", "--volume", "nan"}},
        {{"play", "--volume", "1e39"}},
    };
    for (const auto& c : cases) {
        // Assumes the separate form first: in "--normalize inf" the option is the argument before
        // the last and the value is the last.
        std::string option = c.args[c.args.size() - 2], value = c.args.back();
        // In the attached form the last argument holds both, so "--loudness=-inf" gives
        // "--loudness" and "-inf" and replaces the first assumption.
        if (const auto eq = value.find('='); value.starts_with("--") && eq != std::string::npos) {
            // The option has to be cut out before the next line overwrites the string that both
            // come from.
            option = value.substr(0, eq);
            value = value.substr(eq + 1);
        }
        EXPECT_EQ(refusal(c.args), "invalid value '" + value + "' for '" + option + "': not a decimal number");
    }
    // Where the value has a meaning it is kept: a tail that is no number is no tail, and a
    // duration beyond any count never ends the run.
    EXPECT_TRUE(std::isnan(render({"--max-tail", "nan"}).max_tail));
    EXPECT_EQ(render({"--max-tail=-inf"}).max_tail, -std::numeric_limits<double>::infinity());
    // Infinity is accepted for --duration although --delay in the same command refuses it.
    const auto play = std::get<korvane::play::PlayArgs>(command({"play", "--duration", "inf"}));
    EXPECT_EQ(play.duration, std::numeric_limits<double>::infinity());
}

TEST(CommandLine, HelpAndVersion) {
    // Compared whole, so a new version number or build mark has to be entered here as well.
    EXPECT_EQ(stop({"-V"}).text, "korvane-cli 1.1.0 (build 385b538)\n");
    EXPECT_EQ(stop({"--version"}).status, 0);
    Stop top = stop({"--help"});
    EXPECT_TRUE(top.to_stdout);
    EXPECT_EQ(top.status, 0);
    EXPECT_EQ(stop({"help"}).text, top.text);
    // Asking through the help subcommand or by -h after a valid option gives the same text.
    EXPECT_EQ(stop({"help", "params"}).text, stop({"params", "--json", "-h"}).text);
    // An empty command line gets the help text as an error, on the other stream and with status 2.
    // It has no "error: " in front, so refusal() can't be used for it.
    Stop none = stop({});
    EXPECT_EQ(none.status, 2);
    EXPECT_FALSE(none.to_stdout);
    EXPECT_EQ(none.text, top.text);
    // A help request after a refused value comes too late: the value is refused first.
    EXPECT_EQ(stop({"render", "a.mid", "--rate", "x", "--help"}).status, 2);
    // Arguments are taken from left to right, so help given first ends the reading before the bad
    // rate counts.
    EXPECT_EQ(stop({"render", "--help", "--rate", "x"}).status, 0);
}

TEST(CommandLine, SoundOptionsInEveryCommandThatMakesSound) {
    // The three returns must deduce one type, so this compiles only while the three commands share
    // the same type for their sound options. A command of another kind makes the last std::get
    // throw.
    auto sound_of = [](const korvane::Command& c) {
        if (auto* r = std::get_if<korvane::RenderArgs>(&c)) return r->sound;
        if (auto* p = std::get_if<korvane::play::PlayArgs>(&c)) return p->sound;
        return std::get<korvane::video::VideoArgs>(c).sound;
    };
    for (std::string sub : {"render", "play", "video"}) {
        std::vector<std::string> args = {sub,     "a.mid",    "-p",      "DUREZAD EZURAZEV UDEDIV", "--preset-file",
                                         "p.json", "--space", "studio",  "--set",   "gain=-6",     "--set=reverb_amount=0",
                                         "--curves", "string_hf=-1,0,0,0,0,0,0,1", "-vqdraft", "--seed", "7"};
        // Drops the song at index 1, which only the other two commands are given here.
        if (sub == "play") args.erase(args.begin() + 1);
        const auto s = sound_of(command(args));
        EXPECT_EQ(s.preset, "default") << sub;  // the default sound under its shown name
        EXPECT_EQ(s.preset_file, "p.json");
        EXPECT_EQ(s.space, "studio");
        EXPECT_EQ(s.sets, (std::vector<std::string>{"gain=-6", "reverb_amount=0"}));
        EXPECT_EQ(s.curves, (std::vector<std::string>{"string_hf=-1,0,0,0,0,0,0,1"}));
        // Comes from the group "-vqdraft": v is a flag, and q takes the rest of the argument as
        // its value.
        EXPECT_EQ(s.quality, korvane::Quality::Draft);
        EXPECT_EQ(s.seed, 7u);
        EXPECT_TRUE(s.verbose);
    }
    // Without the other options the defaults show, and a preset name that isn't the default
    // sound's shown name is kept as typed.
    const auto plain = std::get<korvane::RenderArgs>(command({"render", "a.mid", "--preset", "Campfire"})).sound;
    EXPECT_EQ(plain.preset, "Campfire");
    EXPECT_EQ(plain.quality, korvane::Quality::Final);
    EXPECT_EQ(plain.seed, 1u);
    EXPECT_FALSE(plain.verbose || plain.preset_file || plain.space);
    EXPECT_TRUE(plain.sets.empty() && plain.curves.empty());
    // The byte 0xFF can't occur in UTF-8, so the sentence shows U+FFFD in its place, which is the
    // three bytes EF BF BD.
    EXPECT_EQ(refusal({"render", "a.mid", "--preset", "\xff"}), "invalid value '\xEF\xBF\xBD' for '--preset': invalid UTF-8 was detected");
}
}  // namespace

namespace {

// The name is what follows the last slash. It gives way to "korvane-cli" when it isn't valid UTF-8
// or when nothing follows the slash, while a wholly empty path is answered from the running
// program instead.
TEST(CommandLine, UsageNameIsTheProgramAsStarted) {
    EXPECT_EQ(korvane::cli::usage_name_of("/usr/local/bin/kv-copy"), "kv-copy");
    EXPECT_EQ(korvane::cli::usage_name_of("korvane-cli"), "korvane-cli");
    EXPECT_EQ(korvane::cli::usage_name_of("/opt/\xff\xfe"), "korvane-cli");
    EXPECT_EQ(korvane::cli::usage_name_of("/opt/folder/"), "korvane-cli");
    // The program file: this test program, as the C library names it from the command line.
    EXPECT_EQ(korvane::cli::usage_name_of(""), program_invocation_short_name);
}

}  // namespace
