/*
 * Builds the description of the command line that the parser works from: for each subcommand, a
 * list of Arg values holding an id, help text, a reader where a value is taken, and marks such as
 * required or repeated. Small helpers make an Arg and wrap marks around it, the subcommand
 * functions put the lists together, and tool_definition gathers them into one Program. Parsing
 * itself happens elsewhere. The ids and the value types the readers produce are a contract with
 * the extraction in entry.cpp, which asks for values by id and type, so the two have to change
 * together.
 */
#include "korvane/cli/definition.hpp"

#include <any>
#include <utility>

#include "korvane/cli/band_readers.hpp"
#include "korvane/cli/readers.hpp"
#include "korvane/cli/sound_options.hpp"
#include "korvane/product/product.hpp"
#include "korvane_base/version.hpp"

namespace korvane::cli {
namespace {

// A reader around one of the render values' own readers.
template <class F>
Reader reader_of(F f) {
    // The callable is captured by copy because the Reader outlives this call. A refusal passes
    // through with its sentence unchanged. On success the std::any holds exactly the type f
    // yields, so the value has to be asked for as that type: reader_of(band_level_db) stores a
    // float, and asking for a double would not match it.
    return [f](std::string_view text) -> std::expected<std::any, std::string> {
        auto v = f(text);
        if (!v) return std::unexpected(v.error());
        return std::any(std::move(*v));
    };
}

// A flag carries neither a value name nor a reader, since its presence is all there is to read.
// The id and the long name are kept apart: the id is for code (no_tag), the long name for the user
// (no-tag).
Arg flag(std::string id, std::string long_name, std::string help) {
    return Arg{.id = std::move(id), .kind = Kind::flag, .long_name = std::move(long_name), .help = std::move(help)};
}

// Designated initializers have to follow the order in which Arg declares its fields; the fields
// left out keep Arg's own defaults, and the wrappers below fill them in where needed.
Arg option(std::string id, std::string long_name, std::string value_name, std::string help, Reader reader) {
    return Arg{.id = std::move(id),
               .kind = Kind::option,
               .long_name = std::move(long_name),
               .value_name = std::move(value_name),
               .help = std::move(help),
               .reader = std::move(reader)};
}

// A positional has no long name, so its value name and its place among the arguments are what the
// user sees of it.
Arg positional(std::string id, std::string value_name, std::string help, Reader reader) {
    return Arg{.id = std::move(id),
               .kind = Kind::positional,
               .value_name = std::move(value_name),
               .help = std::move(help),
               .reader = std::move(reader)};
}

// This wrapper and the ones after it take the Arg by value and return it changed, so they can be
// nested around one expression in whatever order reads best. Each sets a single field and leaves
// the others as they were.
Arg with_short(Arg a, char c) {
    a.short_name = c;
    return a;
}
// The default is kept as text, in the form a user would type it, and not as a typed value. It
// therefore has to be something the option's own reader accepts: "48000" for u32_reader, "0.02"
// for finite_f64_reader.
Arg with_default(Arg a, std::string text) {
    a.default_text = std::move(text);
    return a;
}
Arg required(Arg a) {
    a.required = true;
    return a;
}
Arg repeated(Arg a) {
    a.repeated = true;
    return a;
}
// Needed where a value may begin with a minus sign, such as a level of -60 dB or a loudness of -14
// LUFS, which would otherwise look like the start of an option.
Arg hyphen_values(Arg a) {
    a.hyphen_values = true;
    return a;
}
// The list names ids, not long names: "load_report" and not "load-report". It replaces an earlier
// list instead of adding to it, so wrap an Arg once with all its conflicts.
Arg conflicting(Arg a, std::vector<std::string> ids) {
    a.conflicts = std::move(ids);
    return a;
}

// Adds the new arguments after those already in the list, in their own order. The vector is taken
// by value so that its elements can be moved out; a braced list at the call builds that temporary
// vector.
void append(std::vector<Arg>& to, std::vector<Arg> more) {
    for (Arg& a : more) to.push_back(std::move(a));
}

// Output is not marked required here, unlike in room: with --band-part each part names its own
// file, and the two options exclude each other.
Subcommand render() {
    std::vector<Arg> args = {
        required(positional("input", "INPUT",
                            "Input MIDI file, or a .qxevents file: a part as Tessaly sends it live (one OSC message a line, "
                            "`SECONDS ADDRESS ARG ...`), played with its articulations and strums",
                            path_reader())),
        with_short(option("output", "output", "OUTPUT",
                          "Output file: .flac (lossless, about half the size) or .wav (not with --band-part, whose parts "
                          "name their own)",
                          path_reader()),
                   'o'),
    };
    // The sound options are shared with video and play, so they come from one place. entry.cpp
    // reads them back with read_sound_args, and ids added below must not collide with theirs.
    append(args, sound_option_args());
    // Built as a variable of its own because the list of allowed words is set directly on the
    // field, with no wrapper for it. It has to be complete before it is copied into the braced
    // list below.
    Arg format = with_default(option("format", "format", "FORMAT", "", text_reader()), "f32");
    // These words are turned into a Format by format_of in entry.cpp, where whatever is not s24 or
    // s16 becomes f32. A new word added here alone would therefore be written as f32.
    format.possible_values = {"f32", "s24", "s16"};
    // The two band options serve different cases. --band-level-db limits one part by itself and
    // still uses --output; --band-part plays several parts through one limiter and writes each to
    // its own file, so it excludes the options that concern a single output, level, channel, gain
    // or report. For example, 2=-6=bass.wav means channel 2 at -6 dB, written to bass.wav.
    // --loudness in turn excludes --normalize, since both would set the gain of the whole file.
    append(args,
           {
               with_default(option("rate", "rate", "RATE", "Sample rate in Hz", u32_reader()), "48000"),
               format,
               option("channel", "channel", "CHANNEL", "Render only this MIDI channel (1-16)", channel_reader()),
               hyphen_values(option(
                   "band_level_db", "band-level-db", "BAND_LEVEL_DB",
                   "A band's part, limited as the program limits it live: the part's level in the band, dB (Tessaly's, "
                   "-60 to +12), into the live limiter with the Volume at 0. The file stays at the raw level the band's "
                   "other parts share, so the band mixes it at unity. Without it, the part is rendered unlimited, as "
                   "before",
                   reader_of(band_level_db))),
               conflicting(
                   repeated(hyphen_values(option(
                       "band_part", "band-part", "BAND_PART",
                       "A band's parts played together, as live: CH=DB=FILE, a part for each, repeated (up to 4). Each "
                       "channel's notes at its band level (dB, -60 to +12), the parts' sum through one live limiter as "
                       "they share it live, each part written to its own FILE (.wav or .flac, at the raw level the band "
                       "shares). Each part's sound is --part-preset's for its channel, or else --preset's",
                       reader_of(band_part)))),
                   {"output", "band_level_db", "channel", "normalize", "loudness", "report", "load_report"}),
               repeated(option("part_preset", "part-preset", "PART_PRESET",
                               "With --band-part: the sound of the part on channel CH, CH=NAME (a preset, as --preset "
                               "takes it), repeated; --space and --set apply to every part",
                               reader_of(part_preset))),
               with_default(option("max_tail", "max-tail", "MAX_TAIL", "Maximum decay tail after the last event, seconds",
                                   tail_reader()),
                            "15"),
               hyphen_values(option("normalize", "normalize", "NORMALIZE", "Peak-normalize the output to this level (dBFS)",
                                    finite_f64_reader())),
               conflicting(hyphen_values(option("loudness", "loudness", "LOUDNESS",
                                                "Bring the output to this loudness (LUFS; -14 is what the streaming "
                                                "services play at): one gain for the whole file, the peaks held under -1 "
                                                "dB true peak by a limiter",
                                                finite_f64_reader())),
                           {"normalize"}),
               option("report", "report", "REPORT", "Write a JSON render report", path_reader()),
               option("load_report", "load-report", "LOAD_REPORT",
                      "Write what each block cost to compute (JSON; synth and built-in samples): the load the live player "
                      "would see, block by block",
                      path_reader()),
           });
    return {"render", "Render a MIDI file to FLAC or WAV", std::move(args)};
}

// Like render, it takes one required input, an optional output and the shared sound options. The
// output may be left out because, as its help says, the file then goes into the videos folder
// under a name made from title and date.
Subcommand video() {
    std::vector<Arg> args = {
        required(positional("input", "INPUT", "Input MIDI file", path_reader())),
        with_short(option("output", "output", "OUTPUT",
                          "The video file to write (.mp4); else into the videos folder, named from the title and date",
                          path_reader()),
                   'o'),
    };
    append(args, sound_option_args());
    // Theme, picture look and note colour are read as plain text, so this table does not restrict
    // their words and entry.cpp carries them on as typed. Title and note colour have no default,
    // which keeps "not given" distinguishable from a typed value; the second line, theme, look and
    // position have one, because entry.cpp reads those as values that must be there.
    append(args,
           {
               option("title", "title", "TITLE", "The title at the top (else the file's name)", text_reader()),
               with_default(option("second_line", "second-line", "SECOND_LINE", "The line under the title", text_reader()),
                            ""),
               with_default(option("theme", "theme", "THEME", "The colours: quarn, warm or light", text_reader()), "quarn"),
               flag("landscape", "landscape", "Landscape 1920x1080 instead of vertical 1080x1920"),
               flag("no_tag", "no-tag", "Leave out the \"Made with\" line along the bottom"),
               flag("no_end_card", "no-end-card", "Leave out the end card"),
               flag("no_progress_bar", "no-progress-bar", "Leave out the progress bar under the title"),
               flag("tessaly", "tessaly", "The song came from Tessaly: \"Made with Tessaly + Korvane\""),
               flag("software", "software", "Encode in software only, not on the graphics hardware's encoder"),
               option("picture", "picture", "FILE", "A JPEG or PNG picture behind the falling notes", path_reader()),
               with_default(option("picture_look", "picture-look", "PICTURE_LOOK",
                                   "How the picture is shown: as-is, dimmed or blurred (blurred and dimmed)", text_reader()),
                            "as-is"),
               with_default(option("picture_position", "picture-position", "0..1000",
                                   "Which part of the picture the video shows: 0 to 1000 along the cropped direction (0 "
                                   "the left or top edge, 500 the middle; out of range, clamped)",
                                   i64_reader()),
                            "500"),
               option("note_color", "note-color", "colors|#RRGGBB",
                      "The falling notes' and lit keys' colour with the picture: #RRGGBB, or colors (the theme's); left "
                      "out, the picture's own colour, as the video box starts",
                      text_reader()),
           });
    return {"video",
            "Make a song video of a MIDI file (.mp4: falling notes, the sound at -14 LUFS, the level Render writes at "
            "first)",
            std::move(args)};
}

// No argument is required: the notes may come from a file, a MIDI port or an OSC port, and --list
// needs none of them. The table declares no conflict between these sources, so a command may carry
// more than one.
Subcommand play() {
    // The readers fix the types that entry.cpp asks for: the OSC port is a 16-bit number, the
    // delay and duration are doubles, the volume is a float. The default delay of 0.02 is in
    // seconds, so 20 ms.
    std::vector<Arg> args = {
        positional("file", "FILE", "MIDI file to play (streamed in real time, as if it arrived live)", path_reader()),
        option("midi_in", "midi-in", "MIDI_IN", "MIDI input port to listen to (case-insensitive substring of its name)",
               text_reader()),
        option("osc_in", "osc-in", "OSC_IN", "UDP port on this machine to listen on for OSC notes and pedals (docs/osc.md)",
               u16_reader()),
        flag("list", "list", "List MIDI input ports, then exit"),
        with_default(option("delay", "delay", "DELAY",
                            "Seconds between a note arriving and being heard (render-ahead buffer)", finite_f64_reader()),
                     "0.02"),
        option("duration", "duration", "DURATION",
               "Stop after this many seconds (MIDI input mode runs until closed otherwise)", f64_reader()),
        with_default(option("volume", "volume", "VOLUME",
                            "Output volume in dB ahead of the limiter (0 = as the engine renders; the limiter keeps raised "
                            "peaks from clipping)",
                            finite_f32_reader()),
                     "0"),
        flag("silent", "silent", "Render but send the audio nowhere (testing)"),
        flag("exclusive", "exclusive",
             "Take the sound card for this program alone (its ALSA hardware device): a shorter delay, and no other "
             "program sounds on it meanwhile"),
    };
    append(args, sound_option_args());
    return {"play", "Stream to the sound card: MIDI from a port (e.g. a virtual cable) or a file", std::move(args)};
}

// The arguments are written straight into the returned value, since there are no sound options to
// append: this subcommand works on files already rendered. Paths may be repeated and may also be
// absent.
Subcommand compare() {
    // The origin is read as text because two notations are allowed: 1:04.2 and 64.2 name the same
    // time. Turning it into seconds is left to the code that receives CompareArgs.
    return {"compare",
            "Compare rendered audio files: switch between versions instantly, at the same spot or from an origin",
            {
                repeated(positional("paths", "PATHS", "Audio files (.flac, .wav) or folders of them", path_reader())),
                flag("no_match", "no-match", "Play the files at their own levels instead of matching their loudness"),
                flag("list", "list", "List the pieces and versions (length, gain applied to match loudness) and exit"),
                option("origin", "origin", "ORIGIN",
                       "Start with the origin at this time (seconds, or minutes:seconds such as 1:04.2)", text_reader()),
                with_default(option("midi_out", "midi-out", "MIDI_OUT",
                                    "MIDI output port (part of its name) for the \"MIDI out\" version of pieces whose MIDI "
                                    "file lies beside the renders",
                                    text_reader()),
                             "Midi Through"),
                flag("no_midi", "no-midi", "No \"MIDI out\" version"),
            }};
}

// Port and start time have defaults, so entry.cpp can read both as values that are there. The
// start time stays text for the same reason as compare's origin: 0:35.8 and 35.8 are the same
// moment.
Subcommand send() {
    return {"send",
            "Play a MIDI file to a MIDI output port, for any instrument listening there",
            {
                required(positional("input", "INPUT", "MIDI file", path_reader())),
                with_default(option("port", "port", "PORT", "MIDI output port (part of its name)", text_reader()),
                             "Midi Through"),
                with_default(option("from", "from", "FROM",
                                    "Start at this time (seconds, or minutes:seconds such as 0:35.8)", text_reader()),
                             "0"),
                flag("list", "list", "List the MIDI output ports and exit"),
            }};
}

// Two ids differ from what the user types: --type is stored under "kind" and --set under "sets".
// Extraction has to use the ids. The --set here is an option of its own, as the shared sound
// options are not appended.
Subcommand room() {
    return {"room",
            "Write a reverb type's responses to a WAV file, for measuring",
            {
                option("kind", "type", "KIND",
                       "Reverb type by name (see the player's list); the default preset's reverb knobs otherwise",
                       text_reader()),
                repeated(option("sets", "set", "KEY=VALUE", "Override a reverb knob (key=value); repeatable",
                                text_reader())),
                required(with_short(option("output", "output", "OUTPUT",
                                           "Output WAV: four channels for a room (the instrument's left side at the left "
                                           "and right microphone, then its right side at the two), two for the first "
                                           "generator",
                                           path_reader()),
                                    'o')),
                with_default(option("rate", "rate", "RATE", "", u32_reader()), "48000"),
                with_default(option("seed", "seed", "SEED", "", u64_reader()), "1"),
            }};
}

// One shape for presets, params and selections, which differ in name and help but share the single
// flag "json". entry.cpp relies on that id in each of them.
Subcommand listing(std::string name, std::string about, std::string json_help) {
    return {std::move(name), std::move(about), {flag("json", "json", std::move(json_help))}};
}

// Measures without changing anything, so --to has no default: when it is left out, LoudnessArgs
// keeps an empty optional and no target is assumed.
Subcommand loudness() {
    return {"loudness",
            "Measure audio files as the streaming services do: integrated loudness (LUFS) and true peak",
            {
                repeated(positional("files", "FILES", "Audio files (.flac, .wav)", path_reader())),
                option("to", "to", "TO",
                       "Also say what bringing each to this loudness (LUFS) would take: the gain, and how far the limiter "
                       "would have to turn the peaks down to keep them under -1 dB",
                       finite_f64_reader()),
                flag("json", "json", "Machine-readable output"),
            }};
}

}  // namespace

std::string version_text() {
    std::string text(korvane_base::VERSION);
    text += " (build 385b538)";
    return text;
}

// The program gets two names: the current product's fixed command name, and the name for usage
// lines, which the caller passes in and which can follow how the program was started.
Program tool_definition(std::string usage_name) {
    Program p;
    p.name = std::string(korvane::product::current().cli_name);
    p.usage_name = std::move(usage_name);
    p.version = version_text();
    p.about = "Korvane and Dravel: MIDI in, the plucked strings out (rendered to a file or played live)";
    // The order matches the alternatives of Command in command.hpp, which states that declaration,
    // help and dispatch share it. A new subcommand needs an entry here, an alternative there and a
    // branch on its name in extract.
    p.subcommands = {
        render(),
        video(),
        play(),
        compare(),
        send(),
        room(),
        listing("presets", "List built-in presets", "Machine-readable output, including every parameter value"),
        listing("params",
                "List tweakable parameters with ranges and defaults (--json: also each one's label and panel on the "
                "screen, its hint line, Tavrin's value and curve)",
                "Machine-readable output"),
        loudness(),
        listing("selections", "List the Space choices (--space; the player's list)",
                "Machine-readable output, with every knob each choice sets"),
    };
    return p;
}

}  // namespace korvane::cli
