/*
 * Turns the process's arguments into one Command. read_command parses them against the Program,
 * then extract picks the function for the chosen subcommand, which copies the values out of
 * Matches into that subcommand's argument struct. Values that are required or have a default are
 * read through Needed, whose result call yields either the finished command or an error sentence;
 * optional, repeated and flag values come from Matches directly. Ids and types must agree with
 * those declared in definition.cpp.
 */
#include "korvane/cli/entry.hpp"

#include <filesystem>

#include "korvane/cli/needed.hpp"
#include "korvane/cli/sound_options.hpp"
#include "korvane/files/audio_format.hpp"
#include "korvane/product/product.hpp"
#include "korvane/text/utf8.hpp"

namespace korvane::cli {
namespace {

using std::filesystem::path;

// The parser is given f32, s24 and s16 as the possible words, so the last return stands for f32
// and needs no test of its own.
Format format_of(const std::string& word) {
    if (word == "s24") return Format::s24;
    if (word == "s16") return Format::s16;
    return Format::f32;
}

std::expected<Command, std::string> render(const Matches& m) {
    // Needed hands out plain values, so a problem with one does not show at the get call. It
    // surfaces in n.result at the end, which is why each get, and read_sound_args too, has to run
    // before that.
    Needed n(m);
    auto input = n.get<path>("input");
    auto rate = n.get<std::uint32_t>("rate");
    auto format = n.get<std::string>("format");
    auto max_tail = n.get<double>("max_tail");
    RenderArgs a;
    a.input = std::move(input);
    a.output = m.one<path>("output");
    a.sound = read_sound_args(n, m);
    a.rate = rate;
    a.format = format_of(format);
    // Options without a default are read with one, so leaving them out stays visible to the
    // renderer. The type must be the reader's own: a float for the band level, but doubles for
    // normalize and loudness.
    a.channel = m.one<std::uint8_t>("channel");
    a.band_level_db = m.one<float>("band_level_db");
    // Repeated options arrive as a list, which is empty when the option was not given.
    a.band_part = m.all<BandPart>("band_part");
    a.part_preset = m.all<PartPreset>("part_preset");
    a.max_tail = max_tail;
    a.normalize = m.one<double>("normalize");
    a.loudness = m.one<double>("loudness");
    a.report = m.one<path>("report");
    a.load_report = m.one<path>("load_report");
    return n.result(std::move(a));
}

std::expected<Command, std::string> video(const Matches& m) {
    Needed n(m);
    auto input = n.get<path>("input");
    auto second_line = n.get<std::string>("second_line");
    auto theme = n.get<std::string>("theme");
    auto picture_look = n.get<std::string>("picture_look");
    // Read as a 64-bit number and passed on as it is; the limits of 0 to 1000 are not applied at
    // this step.
    auto picture_position = n.get<std::int64_t>("picture_position");
    video::VideoArgs a;
    a.input = std::move(input);
    a.output = m.one<path>("output");
    a.sound = read_sound_args(n, m);
    a.title = m.one<std::string>("title");
    a.second_line = std::move(second_line);
    a.theme = std::move(theme);
    a.landscape = m.flag("landscape");
    a.no_tag = m.flag("no_tag");
    a.no_end_card = m.flag("no_end_card");
    a.no_progress_bar = m.flag("no_progress_bar");
    a.tessaly = m.flag("tessaly");
    a.software = m.flag("software");
    a.picture = m.one<path>("picture");
    a.picture_look = std::move(picture_look);
    a.picture_position = picture_position;
    a.note_color = m.one<std::string>("note_color");
    return n.result(std::move(a));
}

std::expected<Command, std::string> play(const Matches& m) {
    Needed n(m);
    // Only the delay and the volume have defaults here; the sources and the duration may all be
    // absent.
    auto delay = n.get<double>("delay");
    auto volume = n.get<float>("volume");
    play::PlayArgs a;
    a.file = m.one<path>("file");
    a.midi_in = m.one<std::string>("midi_in");
    a.osc_in = m.one<std::uint16_t>("osc_in");
    a.list = m.flag("list");
    a.delay = delay;
    a.duration = m.one<double>("duration");
    a.volume = volume;
    a.silent = m.flag("silent");
    a.exclusive = m.flag("exclusive");
    a.sound = read_sound_args(n, m);
    return n.result(std::move(a));
}

std::expected<Command, std::string> compare(const Matches& m) {
    Needed n(m);
    auto midi_out = n.get<std::string>("midi_out");
    compare::CompareArgs a;
    a.paths = m.all<path>("paths");
    a.no_match = m.flag("no_match");
    a.list = m.flag("list");
    a.origin = m.one<std::string>("origin");
    a.midi_out = std::move(midi_out);
    a.no_midi = m.flag("no_midi");
    return n.result(std::move(a));
}

std::expected<Command, std::string> send(const Matches& m) {
    Needed n(m);
    auto input = n.get<path>("input");
    auto port = n.get<std::string>("port");
    auto from = n.get<std::string>("from");
    // The braces fill SendArgs by position, so the order has to follow its declaration: input,
    // port, from, list. Port and from are both text, and swapping them would still compile.
    return n.result(midiout::SendArgs{std::move(input), std::move(port), std::move(from), m.flag("list")});
}

std::expected<Command, std::string> room(const Matches& m) {
    Needed n(m);
    auto output = n.get<path>("output");
    auto rate = n.get<std::uint32_t>("rate");
    auto seed = n.get<std::uint64_t>("seed");
    // Also filled by position. "kind" and "sets" are the ids of the options typed as --type and
    // --set.
    return n.result(RoomArgs{m.one<std::string>("kind"), m.all<std::string>("sets"), std::move(output), rate, seed});
}

}  // namespace

std::string usage_name_of(std::string_view first_argument) {
    // With an error code read_symlink does not throw; if it fails, the path is empty and so is the
    // name below, which leads to the product's name.
    std::error_code ec;
    // Started without even its own name: the program file names it.
    const path started = first_argument.empty() ? std::filesystem::read_symlink("/proc/self/exe", ec) : path(first_argument);
    // Keeps the last component: "./bin/tool" gives "tool", while a path ending in a slash gives an
    // empty name.
    std::string name = started.filename().string();
    if (name.empty() || !korvane::text::valid_utf8(name)) return std::string(korvane::product::current().cli_name);
    return name;
}

std::expected<Command, std::string> extract(const Matches& m) {
    Needed n(m);
    // The names compared below must be spelled as in definition.cpp. The three listings and
    // loudness have no required or defaulted values, so they are built on the spot.
    const std::string& s = m.subcommand;
    if (s == "render") return render(m);
    if (s == "video") return video(m);
    if (s == "play") return play(m);
    if (s == "compare") return compare(m);
    if (s == "send") return send(m);
    if (s == "room") return room(m);
    if (s == "presets") return PresetsArgs{m.flag("json")};
    if (s == "params") return ParamsArgs{m.flag("json")};
    if (s == "loudness") return LoudnessArgs{m.all<path>("files"), m.one<double>("to"), m.flag("json")};
    if (s == "selections") return SelectionsArgs{m.flag("json")};
    // Reached when the definition has a subcommand without a branch above.
    return std::unexpected("the subcommand '" + s + "' wasn't recognized");
}

std::expected<Command, Stop> read_command(const Program& program, std::span<const std::string> args) {
    auto matches = parse(program, args);
    if (!matches) return std::unexpected(std::move(matches.error()));
    auto command = extract(*matches);
    // An extraction failure is only a sentence; usage_error joins it with the subcommand's
    // definition, so the user sees it in the same form as a parser error.
    if (!command) return std::unexpected(usage_error(program, program.find(matches->subcommand), command.error()));
    return std::move(*command);
}

}  // namespace korvane::cli
