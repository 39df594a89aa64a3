/*
 * A knob's label comes from an exact match in a fixed table, or failing that is made from the code
 * name itself. A knob without an entry therefore still gets readable text, and so does a name that
 * belongs to no knob. Upper-casing goes through ICU with the root locale, so the result does not
 * depend on the language of the computer.
 */
#include "korvane/live/label.hpp"

#include <array>
#include <utility>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include "korvane_base/utf8.hpp"

namespace korvane::live {
namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// The desktop's own labels, in knob-table order. Two piano knobs share "Movement".
constexpr std::array<Pair, 81> LABELS = {{
    {"engine", "Piano engine"},
    {"pe_voicing", "Measured guitar"},
    {"pe_strike", "Strike"},
    {"pe_hardness", "Hardness"},
    {"pe_presence", "Top presence"},
    {"pe_purity", "Purity"},
    {"pe_hf_ceiling", "Top ceiling"},
    {"pe_pluck_phase", "Partials in step"},
    {"pe_pluck_rise", "Pluck rise"},
    {"pe_phase_scatter", "Phase scatter"},
    {"pe_velocity_curve", "Velocity curve"},
    {"pe_sustain", "Ring"},
    {"pe_hf_sustain", "Top ring"},
    {"pe_hf_tilt", "Top ring by register"},
    {"pe_beating", "Movement"},
    {"pe_prompt_ratio", "First fall"},
    {"pe_aftersound", "Tail level"},
    {"pe_polarization", "Movement"},
    {"pe_residual", "Pick noise on"},
    {"pe_hammer_noise", "Pick noise"},
    {"pe_pick_short", "Pick shortness"},
    {"pe_pick_tau", "Pick tap"},
    {"pe_pick_body", "Pick into body"},
    {"pe_knock", "Thump"},
    {"pe_thump_air", "Thump air"},
    {"pe_body_q", "Thump ring"},
    {"pe_body_vary", "Thump variation"},
    {"pe_body", "Body"},
    {"pe_body_low", "Body lows"},
    {"pe_air_mode", "Body air"},
    {"pe_filter_q", "Body ring"},
    {"pe_air_q", "Air ring"},
    {"string_hf", "String HF"},
    {"string_plain_sustain", "Plain sustain"},
    {"string_plain_hf", "Plain HF"},
    {"string_plain_knee", "Plain knee"},
    {"string_life", "String life"},
    {"string_wound", "Wound strings"},
    {"string_scale", "Scale length"},
    {"pluck_vary", "Variation"},
    {"vibrato_grow", "Vibrato grows"},
    {"pickup_hz", "Pickup peak"},
    {"pickup_q", "Pickup Q"},
    {"body_radiate", "Body sparkle"},
    {"body_knock", "Body knock"},
    {"body_couple", "Body coupling"},
    {"body_modes", "Body modes"},
    {"pickup_width", "Pickup width"},
    {"pickup_piezo_nf", "Piezo nF"},
    {"pickup_level", "Pickup output"},
    {"amp_on", "Amp"},
    {"amp_voice", "Voice"},
    {"amp_gain", "Drive"},
    {"amp_bass", "Bass"},
    {"amp_middle", "Middle"},
    {"amp_treble", "Treble"},
    {"amp_presence", "Presence"},
    {"amp_resonance", "Resonance"},
    {"amp_master", "Master"},
    {"amp_sag", "Sag"},
    {"amp_bright", "Bright"},
    {"amp_tight", "Tight"},
    {"amp_input", "Input"},
    {"amp_di", "DI blend"},
    {"amp_level", "Amp level"},
    {"cab_speakers", "Speakers"},
    {"cab_size", "Cabinet size"},
    {"cab_back", "Back"},
    {"cab_cone", "Cone"},
    {"cab_mic", "Microphone"},
    {"cab_mic_distance", "Mic distance"},
    {"cab_mic_place", "Mic place"},
    {"eq_63", "EQ 63 Hz"},
    {"eq_125", "EQ 125 Hz"},
    {"eq_250", "EQ 250 Hz"},
    {"eq_500", "EQ 500 Hz"},
    {"eq_1k", "EQ 1 kHz"},
    {"eq_2k", "EQ 2 kHz"},
    {"eq_4k", "EQ 4 kHz"},
    {"eq_8k", "EQ 8 kHz"},
    {"reverb_predelay", "Reverb pre-delay"},
}};

// The first character of a UTF-8 text in its full upper-case mapping (which may be longer, as
// "ß" becomes "SS"); the rest unchanged.
std::string upper_first(const std::string& text) {
    // Handled before decoding, so the empty name gives the empty label.
    if (text.empty()) return text;
    // Decodes just the first character; step.length is its size in bytes.
    const auto step = korvane_base::next_utf8(text);
    if (step.kind != korvane_base::Utf8Step::Kind::Valid) return text;  // not UTF-8 at the start: nothing to map
    std::string first;
    // The root locale matters for a name starting with "i", which Turkish rules would turn into a
    // dotted capital. The string form of toUpper is used because one character may map to several,
    // which a single code point could not hold.
    icu::UnicodeString(static_cast<UChar32>(step.code_point)).toUpper(icu::Locale::getRoot()).toUTF8String(first);
    // The cut is made in bytes: "é" takes two in UTF-8, so the rest starts at byte 2.
    return first + text.substr(step.length);
}

}  // namespace

std::string label(std::string_view name) {
    // The table catches names the fallback would spell differently: string_hf is "String HF" here
    // but would come out as "String hf". As two entries share a label, a label can't be used to
    // find its knob again.
    for (const auto& [code, text] : LABELS)
        if (code == name) return std::string(text);
    // Works on a copy, as the name is only a view: string_count becomes "string count", then
    // "String count".
    std::string made(name);
    // Going byte by byte is fine in UTF-8, where no byte of a longer character equals an
    // underscore.
    for (char& c : made)
        if (c == '_') c = ' ';
    return upper_first(made);
}

}  // namespace korvane::live
