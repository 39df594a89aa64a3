/*
 * Declares the desktop's options and turns the process's arguments into `live::LiveArgs`. `read`
 * gets the program from `command`, which fills it through `augment_args`, parses what follows the
 * program's own path and hands the matches to `from_arg_matches_mut`. The two halves meet only in
 * the id strings: a value is fetched by the id its argument was declared with, as the type its
 * reader gives, so a change to either side has to be made on the other too. Failures are returned,
 * not printed.
 */
#include "korvane/desktop/window_cli.hpp"

#include <charconv>
#include <filesystem>

#include "korvane/cli/needed.hpp"
#include "korvane/cli/readers.hpp"
#include "korvane/cli/sound_options.hpp"
#include "korvane/product/product.hpp"
#include "korvane/text/utf8.hpp"
#include "korvane_base/version.hpp"

namespace korvane {
namespace {

using cli::Arg;
using cli::Kind;

// In seconds, the unit of --delay; `shortest` writes it as "0.02" for the default text.
constexpr double DEFAULT_DELAY = 0.02;

// The shortest decimal text that reads back as `x`: what the help shows as the default.
std::string shortest(double x) {
    // The longest such text of a double has 24 characters, as in -2.2250738585072014e-308, so 32
    // bytes suffice and `ec` is not looked at.
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, x);
    return std::string(buffer, end);
}

// "--picture-position" is read back by "picture_position".
std::string id_of(std::string_view long_option) {
    // Takes the two leading dashes for granted; substr throws for a name of fewer than two
    // characters.
    std::string id(long_option.substr(2));
    for (char& c : id)
        if (c == '-') c = '_';
    return id;
}

// An id without a case here is read as text, so a new option that holds a number or a path needs a
// case of its own, matching the type `read_video_args` asks for.
cli::Reader video_reader(std::string_view id) {
    if (id == "make_video" || id == "picture") return cli::path_reader();
    if (id == "picture_position") return cli::i64_reader();
    if (id == "reply_port") return cli::u16_reader();
    return cli::text_reader();
}

// Builds the arguments from the table MAKE_VIDEO_OPTIONS, in the table's order, so names, value
// names and help texts are kept there and not repeated here.
std::vector<Arg> video_args() {
    std::vector<Arg> args;
    for (const auto& o : video::hand::MAKE_VIDEO_OPTIONS) {
        Arg a{.id = id_of(o.name), .long_name = std::string(o.name.substr(2)), .value_name = std::string(o.value_name),
              .help = std::string(o.help)};
        a.reader = video_reader(a.id);
        a.hyphen_values = a.id == "picture_position";  // a negative position is clamped, not refused
        // The id as `id_of` makes it, with an underscore, not the option's spelling "make-video".
        if (o.needs_make_video) a.requires_ids = {"make_video"};
        args.push_back(std::move(a));
    }
    return args;
}

// The ids are written out here while `video_args` derives them from the table: renaming an option
// there, or adding one, needs the matching line here.
video::hand::MakeVideoArgs read_video_args(const cli::Matches& m) {
    using std::filesystem::path;
    video::hand::MakeVideoArgs v;
    v.make_video = m.one<path>("make_video");
    v.title = m.one<std::string>("title");
    v.second_line = m.one<std::string>("second_line");
    v.colors = m.one<std::string>("colors");
    v.shape = m.one<std::string>("shape");
    v.folder = m.one<std::string>("folder");
    v.tag = m.one<std::string>("tag");
    v.end_card = m.one<std::string>("end_card");
    v.progress_bar = m.one<std::string>("progress_bar");
    v.picture = m.one<path>("picture");
    v.picture_position = m.one<std::int64_t>("picture_position");
    v.note_color = m.one<std::string>("note_color");
    v.reply_port = m.one<std::uint16_t>("reply_port");
    return v;
}

// "/opt/bin/player" gives "player". An empty argument, a path ending in a slash or a name that is
// not valid UTF-8 gives the running product's name instead.
std::string usage_name_of(std::string_view first_argument) {
    std::string name = std::filesystem::path(first_argument).filename().string();
    if (name.empty() || !text::valid_utf8(name)) return std::string(product::current().name);
    return name;
}

}  // namespace

// Drops the subcommands of `command` but appends to the arguments it already holds, so calling
// this twice on one program would declare each argument twice.
cli::Program WindowCli::augment_args(cli::Program command) {
    command.version = std::string(korvane_base::VERSION);
    command.about = "The player in a window of its own";
    command.subcommands.clear();
    std::vector<Arg>& args = command.args;
    args.push_back(Arg{.id = "file", .kind = Kind::positional, .value_name = "FILE", .help = "MIDI file to start playing",
                       .reader = cli::path_reader()});
    args.push_back(Arg{.id = "midi_in", .long_name = "midi-in", .value_name = "MIDI_IN",
                       .help = "MIDI input port to listen to at start (substring of its name); `m` changes it",
                       .reader = cli::text_reader()});
    args.push_back(Arg{.id = "delay", .long_name = "delay", .value_name = "DELAY",
                       .help = "Seconds between a note arriving and being heard (render-ahead buffer); 20 ms, the "
                               "shortest the player takes through the shared output (no gaps there on busy songs)",
                       .reader = cli::f64_reader(), .default_text = shortest(DEFAULT_DELAY)});
    // The default port is the running product's, so it is looked up each time the program is built
    // and is not a constant like the delay.
    args.push_back(Arg{.id = "osc_in", .long_name = "osc-in", .value_name = "OSC_IN",
                       .help = "UDP port on this machine to listen on for OSC notes and pedals (docs/osc.md); 0 = off",
                       .reader = cli::u16_reader(),
                       .default_text = std::to_string(product::current().default_osc_port)});
    args.push_back(Arg{.id = "silent", .kind = Kind::flag, .long_name = "silent",
                       .help = "Render but send the audio nowhere (testing)"});
    args.push_back(Arg{.id = "exclusive", .kind = Kind::flag, .long_name = "exclusive",
                       .help = "Take the sound card for this program alone (its ALSA hardware device): what is played "
                               "is heard sooner and the delay goes down to 15 ms, but no other program sounds on that "
                               "device while the player runs"});
    args.push_back(Arg{.id = "midi_out", .long_name = "midi-out", .value_name = "MIDI_OUT",
                       .help = "MIDI output port (its name, or part of it) chosen first in the MIDI out list, where a "
                               "file's notes go instead of to the engine, for another instrument to play (else the one "
                               "chosen last time)",
                       .reader = cli::text_reader()});
    for (Arg& a : cli::sound_option_args()) args.push_back(std::move(a));
    args.push_back(Arg{.id = "settings", .long_name = "settings", .value_name = "FILE",
                       .help = "Keep the choices made between runs (MIDI in and out, the output, the delay, the preset) "
                               "in this file instead of settings.json in your configuration folder, so a test copy "
                               "leaves the installed one's choices alone; not used inside a host",
                       .reader = cli::path_reader()});
    // The vector returned by `video_args` lives until the loop ends, so its elements can be moved
    // out.
    for (Arg& a : video_args()) args.push_back(std::move(a));
    return command;
}

// The first name holds only while the arguments are added, which does not depend on it; the
// running product's name then replaces it.
cli::Program WindowCli::command(std::string_view first_argument) {
    cli::Program command;
    command.name = "korvane";
    command = augment_args(std::move(command));
    command.name = std::string(product::current().name);
    command.usage_name = usage_name_of(first_argument);
    return command;
}

// An empty `process_args` is allowed: the usage name falls back to the product's name and an empty
// list is parsed. The checks are needed because `front` and `subspan(1)` are undefined on an empty
// span.
std::expected<live::LiveArgs, cli::Stop> WindowCli::read(std::span<const std::string> process_args) {
    const cli::Program program = command(process_args.empty() ? std::string_view() : process_args.front());
    auto matches = cli::parse(program, process_args.empty() ? process_args : process_args.subspan(1));
    if (!matches) {
        cli::Stop stop = std::move(matches.error());
        // Replaces whatever status and stream the parser chose, so that asking for the help ends
        // the same way as a mistyped option.
        stop.status = 2;
        stop.to_stdout = false;
        return std::unexpected(std::move(stop));
    }
    auto args = live::LiveArgs::from_arg_matches_mut(*matches);
    if (!args) return std::unexpected(cli::usage_error(program, nullptr, args.error()));
    // A video asked for at start is played in the preset typed with it; the window itself
    // then starts as if no preset had been named.
    if (args->video.make_video) {
        // "--make-video a.mp4 --preset soft" gives the video "soft" and the window "default".
        // Without --make-video the preset stays with the window's sound, and without a typed
        // --preset both are left as they were read.
        if (auto typed = matches->typed("preset")) {
            args->video.preset = std::move(*typed);
            args->sound.preset = "default";
        }
    }
    return std::move(*args);
}

}  // namespace korvane

namespace korvane::live {

// Options that may be absent are fetched with `one` and stay empty. The delay and the OSC port
// have default texts and go through `needed`, which `read_sound_args` shares; `result` therefore
// comes last, once everything has been asked for, and gives the filled options or the error text.
std::expected<LiveArgs, std::string> LiveArgs::from_arg_matches_mut(const cli::Matches& m) {
    cli::Needed needed(m);
    LiveArgs a;
    a.file = m.one<std::filesystem::path>("file");
    a.midi_in = m.one<std::string>("midi_in");
    a.delay = needed.get<double>("delay");
    a.osc_in = needed.get<std::uint16_t>("osc_in");
    a.silent = m.flag("silent");
    a.exclusive = m.flag("exclusive");
    a.midi_out = m.one<std::string>("midi_out");
    a.sound = cli::read_sound_args(needed, m);
    a.settings = m.one<std::filesystem::path>("settings");
    a.video = read_video_args(m);
    return needed.result(std::move(a));
}

}  // namespace korvane::live
