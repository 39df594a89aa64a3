/*
 * Declares the command-line options that choose a sound and turns their parsed values into a
 * SoundArgs. Each option carries a reader that converts or refuses its typed text, and the
 * converted value is held as a std::any under the option's id. read_sound_args later fetches the
 * values by the same ids, so an id or a value type changed on one side must change on the other.
 */
#include "korvane/cli/sound_options.hpp"

#include <any>
#include <filesystem>

#include "korvane/cli/readers.hpp"
#include "korvane/sound/quality.hpp"

namespace korvane::cli {
namespace {

// The --preset value as the sound options keep it: the default sound under any of its names is
// "default".
Reader preset_reader() {
    // The text reader is made once and kept in the closure, so every call checks the typed value
    // with the same one.
    return [text = text_reader()](std::string_view typed) -> std::expected<std::any, std::string> {
        auto utf8 = text(typed);
        // Here the text reader serves only as a check: its error is passed on unchanged, while its
        // value is dropped and the result is made from the typed text.
        if (!utf8) return utf8;
        return korvane::preset_option_value(typed);
    };
}

Reader quality_reader() {
    return [](std::string_view word) -> std::expected<std::any, std::string> {
        // The value stored is the Quality itself, not the word, because read_sound_args asks for
        // that type.
        if (auto q = korvane::quality_from_word(word)) return *q;
        return std::unexpected(std::string("not a quality"));
    };
}

}  // namespace

std::vector<Arg> sound_option_args() {
    std::vector<Arg> args;
    args.push_back(Arg{.id = "preset",
                       .long_name = "preset",
                       .short_name = 'p',
                       .value_name = "PRESET",
                       .help = "Built-in preset (\"Durezad Ezurazev Udediv\" or \"Session Electric Bass\", the product's, "
                               "is `default`)",
                       .reader = preset_reader(),
                       .default_text = "default"});
    args.push_back(Arg{.id = "preset_file",
                       .long_name = "preset-file",
                       .value_name = "PRESET_FILE",
                       .help = "Preset file (JSON: {\"base\": \"<preset>\", \"params\": {\"name\": value, ...}}); applied "
                               "after --preset (or the file's base) and before --set",
                       .reader = path_reader()});
    args.push_back(Arg{.id = "space",
                       .long_name = "space",
                       .value_name = "SPACE",
                       .help = "A choice of the Space list (see `selections`): sets the reverb. It applies after the preset "
                               "and before --set",
                       .reader = text_reader()});
    // Each use of the option adds one string, with key and value still joined; read_sound_args
    // collects them all into a list.
    args.push_back(Arg{.id = "sets",
                       .long_name = "set",
                       .value_name = "KEY=VALUE",
                       .help = "Override a preset parameter (key=value); repeatable",
                       .reader = text_reader(),
                       .repeated = true});
    args.push_back(Arg{.id = "curves",
                       .long_name = "curves",
                       .value_name = "KNOB=B1,...,B8",
                       .help = "A knob's curve along the keyboard: eight bars, on C1 to C8, each the knob's shift on the "
                               "keys there (string_sustain, string_hf, pluck_soft, pluck_point); repeatable",
                       .reader = text_reader(),
                       .repeated = true,
                       .hyphen_values = true});
    // The words offered come from QUALITY_WORDS but are converted by quality_from_word, so both
    // have to know the same set.
    args.push_back(Arg{.id = "quality",
                       .long_name = "quality",
                       .short_name = 'q',
                       .value_name = "QUALITY",
                       .reader = quality_reader(),
                       .default_text = "final",
                       .possible_values = {korvane::QUALITY_WORDS.begin(), korvane::QUALITY_WORDS.end()}});
    args.push_back(Arg{.id = "seed",
                       .long_name = "seed",
                       .value_name = "SEED",
                       .help = "Seed for randomized variation (tuning scatter, body modes)",
                       .reader = u64_reader(),
                       .default_text = "1"});
    args.push_back(Arg{.id = "verbose", .kind = Kind::flag, .long_name = "verbose", .short_name = 'v'});
    return args;
}


SoundArgs read_sound_args(Needed& needed, const Matches& m) {
    SoundArgs s;
    // The preset, quality and seed are fetched through `needed` because their declarations carry a
    // default text.
    s.preset = needed.get<std::string>("preset");
    // The preset file and the space have no default, so they are fetched as single values that may
    // be absent.
    s.preset_file = m.one<std::filesystem::path>("preset_file");
    s.space = m.one<std::string>("space");
    s.sets = m.all<std::string>("sets");
    s.curves = m.all<std::string>("curves");
    s.quality = needed.get<korvane::Quality>("quality");
    s.seed = needed.get<std::uint64_t>("seed");
    s.verbose = m.flag("verbose");
    return s;
}

}  // namespace korvane::cli
