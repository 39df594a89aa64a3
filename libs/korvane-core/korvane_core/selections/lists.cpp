// The built-in selectors: the Space list over the reverb and its level, and the Amplifier list
// over the amplifier and its cabinet.
#include <array>

#include "korvane_core/selections/selector.hpp"

namespace korvane_core::selections {
namespace {

using namespace std::string_view_literals;

constexpr std::array SPACE_GROUPS = {"Reverb & output"sv};
// Selector::values builds its result in this order, and apply sets the knobs in the same order.
// The list must hold space_level and all six knobs a reverb type writes: a choice that gives a
// value to a knob not listed here ends in a fatal error. Having reverb_amount in it also turns on
// the rule in current() that ignores the other reverb knobs while the amount is zero.
constexpr std::array SPACE_KNOBS = {"space_level"sv,     "reverb_amount"sv,   "reverb_decay"sv,
                                    "reverb_size"sv,     "reverb_predelay"sv, "reverb_brightness"sv,
                                    "reverb_character"sv};

// Settings are applied after the reverb type, so this 0.5 replaces the amount the Cavern type
// brings, and its other five values stay.
constexpr std::array<KnobValue, 1> CAVERN = {{{"reverb_amount", 0.5}}};

// The reverb name must equal a reverb type's name exactly, case and spaces included, unlike the
// loose match used for choice names. A wrong name still compiles and only fails, fatally, when
// values() is called for the choice. With nullopt the reverb knobs keep their defaults from the
// parameter table.
constexpr Choice space_choice(std::string_view name, std::string_view description,
                              std::optional<std::string_view> reverb,
                              std::span<const KnobValue> settings = {}) {
    // The level of 0.0 is given last in values(), so it would override a space_level put among the
    // settings.
    return Choice{name, description, settings, reverb, 0.0, std::nullopt};
}

// Order counts, because find() and current() both return the first match. Names must also differ
// in their plain form, letters and digits in lower case, or the later one cannot be found by name.
constexpr std::array SPACE_CHOICES = {
    space_choice("Dry", "straight into the desk, no room: the instrument as it is", std::nullopt),
    space_choice("Close", "a touch of room around it, right in front", "Ambience"),
    space_choice("Player Perspective", "a small room, close walls, as the player hears it", "Small Room"),
    space_choice("Living Room", "at home, heard from a few steps away", "Living Room"),
    space_choice("Studio", "a treated recording room", "Studio"),
    space_choice("Pop Plate", "a bright studio plate", "Plate"),
    space_choice("Jazz Club", "a low ceiling, close and dark", "Jazz Club"),
    space_choice("Chamber Hall", "a mid-size hall for a soloist", "Chamber Hall"),
    space_choice("Concert Hall", "a concert hall, from the stalls", "Concert Hall"),
    space_choice("Scoring Stage", "a wide, controlled film stage", "Scoring Stage"),
    space_choice("Cathedral", "huge and very long, heard from far back", "Cathedral"),
    space_choice("Cavern", "vaster than a cathedral: very long, dark, smeared", "Cavern", CAVERN),
};

constexpr std::array AMP_GROUPS = {"Amp"sv, "Cabinet"sv};
// A choice writes all of these knobs, not just those in its settings. Going from Metal Stack to
// Clean Combo therefore puts amp_voice and cab_speakers back to their defaults, although Clean
// Combo mentions neither.
constexpr std::array AMP_KNOBS = {
    "amp_on"sv,       "amp_voice"sv,   "amp_gain"sv,    "amp_bass"sv,     "amp_middle"sv,
    "amp_treble"sv,   "amp_presence"sv, "amp_resonance"sv, "amp_master"sv, "amp_sag"sv,
    "amp_bright"sv,   "amp_tight"sv,   "amp_input"sv,   "amp_di"sv,       "amp_level"sv,
    "cab_speakers"sv, "cab_size"sv,    "cab_back"sv,    "cab_cone"sv,     "cab_mic"sv,
    "cab_mic_distance"sv, "cab_mic_place"sv};

// Each of these settings lists turns amp_on to 1 itself, since a knob left out falls back to its
// default. The declared size must equal the number of entries: one too many does not compile, one
// too few leaves an empty knob name that values() rejects fatally.
constexpr std::array<KnobValue, 5> CLEAN_COMBO = {{
    {"amp_on", 1}, {"amp_gain", 4}, {"amp_treble", 6}, {"amp_bright", 0.5}, {"cab_back", 2}}};
constexpr std::array<KnobValue, 6> ROUND_CLEAN = {{
    {"amp_on", 1}, {"amp_gain", 3}, {"amp_bass", 6}, {"amp_treble", 4.5}, {"amp_presence", 4.5},
    {"cab_back", 2}}};
constexpr std::array<KnobValue, 7> RIBBON_CLEAN = {{
    {"amp_on", 1}, {"amp_gain", 3}, {"amp_bass", 6}, {"amp_middle", 5.5}, {"cab_back", 2},
    {"cab_mic", 1}, {"cab_mic_distance", 4}}};
constexpr std::array<KnobValue, 7> FUNK_CLEAN = {{
    {"amp_on", 1}, {"amp_gain", 2}, {"amp_middle", 4}, {"amp_treble", 7}, {"amp_presence", 6},
    {"amp_sag", 0.48}, {"cab_back", 2}}};
constexpr std::array<KnobValue, 8> GLASSY_CLEAN = {{
    {"amp_on", 1}, {"amp_gain", 7}, {"amp_bass", 4.5}, {"amp_middle", 4.5}, {"amp_presence", 6.5},
    {"amp_sag", 0.3}, {"amp_bright", 1}, {"cab_back", 2}}};
constexpr std::array<KnobValue, 10> VINTAGE_COMBO = {{
    {"amp_on", 1}, {"amp_voice", 1}, {"amp_gain", 4.5}, {"amp_bass", 5.5}, {"amp_middle", 5.5},
    {"amp_treble", 5.5}, {"amp_master", 6}, {"amp_sag", 0.5}, {"cab_back", 2}, {"cab_cone", 0.6}}};
// Knobs take fractions, even amp_voice. current() compares to within 1e-9, so a voice of 1.8 no
// longer counts as this choice.
constexpr std::array<KnobValue, 8> CRUNCH_COMBO = {{
    {"amp_on", 1}, {"amp_voice", 1.79}, {"amp_gain", 4.5}, {"amp_bass", 4}, {"amp_master", 7},
    {"amp_sag", 0.8}, {"cab_back", 2}, {"cab_cone", 0.7}}};
constexpr std::array<KnobValue, 8> CLASSIC_CRUNCH = {{
    {"amp_on", 1}, {"amp_voice", 3}, {"amp_gain", 2}, {"amp_middle", 7}, {"amp_treble", 5.5},
    {"cab_speakers", 6}, {"cab_back", 1}, {"cab_mic_place", 0.45}}};
constexpr std::array<KnobValue, 14> ROCK_STACK = {{
    {"amp_on", 1}, {"amp_voice", 2}, {"amp_gain", 8}, {"amp_bass", 3.5}, {"amp_middle", 6.5},
    {"amp_treble", 7}, {"amp_presence", 7}, {"amp_master", 7}, {"amp_sag", 0.3}, {"amp_tight", 180},
    {"cab_speakers", 6}, {"cab_back", 1}, {"cab_mic_distance", 10}, {"cab_mic_place", 0.2}}};
// Same voice, cabinet and microphone place as ROCK_STACK, but gain 6 instead of 8, and amp_sag is
// left at its default rather than set to 0.3.
constexpr std::array<KnobValue, 13> LEAD_STACK = {{
    {"amp_on", 1}, {"amp_voice", 2}, {"amp_gain", 6}, {"amp_bass", 4}, {"amp_middle", 6},
    {"amp_treble", 6}, {"amp_presence", 7}, {"amp_master", 7}, {"amp_tight", 180},
    {"cab_speakers", 6}, {"cab_back", 1}, {"cab_mic_distance", 10}, {"cab_mic_place", 0.2}}};
constexpr std::array<KnobValue, 12> MODERN_HIGH_GAIN = {{
    {"amp_on", 1}, {"amp_voice", 3}, {"amp_gain", 3}, {"amp_bass", 3}, {"amp_middle", 2},
    {"amp_treble", 6.5}, {"amp_presence", 6.5}, {"amp_resonance", 2}, {"amp_sag", 0.15},
    {"cab_speakers", 6}, {"cab_back", 1}, {"cab_cone", 0.6}}};
constexpr std::array<KnobValue, 13> METAL_STACK = {{
    {"amp_on", 1}, {"amp_voice", 3}, {"amp_gain", 4.5}, {"amp_bass", 3}, {"amp_middle", 4},
    {"amp_treble", 4.5}, {"amp_presence", 4}, {"amp_resonance", 2}, {"amp_sag", 0.15},
    {"cab_speakers", 6}, {"cab_back", 1}, {"cab_cone", 0.4}, {"cab_mic_place", 0.6}}};
constexpr std::array<KnobValue, 8> PIEZO_CLEAN = {{
    {"amp_on", 1}, {"amp_voice", 5}, {"amp_gain", 3}, {"amp_bass", 6}, {"amp_treble", 4},
    {"amp_input", 1}, {"amp_di", 0.5}, {"cab_speakers", 7}}};
constexpr std::array<KnobValue, 6> TUBE_15 = {{
    {"amp_on", 1}, {"amp_voice", 4}, {"amp_gain", 3}, {"amp_bass", 6}, {"amp_middle", 5.5},
    {"cab_speakers", 7}}};
constexpr std::array<KnobValue, 9> TUBE_HEAD = {{
    {"amp_on", 1}, {"amp_voice", 4}, {"amp_gain", 6.5}, {"amp_bass", 6}, {"amp_middle", 6},
    {"amp_treble", 7}, {"amp_presence", 6.5}, {"amp_master", 6}, {"cab_speakers", 8}}};
// amp_gain is not listed, so this head runs at the table's default gain; a change of that default
// changes its sound.
constexpr std::array<KnobValue, 7> DRIVEN_HEAD = {{
    {"amp_on", 1}, {"amp_voice", 3}, {"amp_bass", 6}, {"amp_middle", 4}, {"amp_treble", 6},
    {"amp_di", 0.55}, {"cab_speakers", 8}}};

constexpr Choice amp_choice(std::string_view name, std::string_view description,
                            std::span<const KnobValue> settings,
                            std::optional<std::string_view> product) {
    // No reverb type is passed: the Amplifier selector has no reverb knobs, so values() would stop
    // fatally on the first one.
    return Choice{name, description, settings, std::nullopt, 0.0, product};
}

// Off has no settings, so its amp_on is the table's default. When that is 0 and the amplifier is
// off, current() returns Off however the other amplifier knobs stand, as every other choice asks
// for 1.
constexpr std::array AMP_CHOICES = {
    amp_choice("Off", "no amp: the instrument straight out, as its pickup gives it, for an amp of your own", {},
               std::nullopt),
    amp_choice("Clean Combo", "a clean 1x12 open-back combo with a little sparkle: for chords and lines in any style",
               CLEAN_COMBO, "Korvane"),
    amp_choice("Round Clean", "a soft, full clean combo, the treble eased back: for jazz and ballads", ROUND_CLEAN,
               "Korvane"),
    amp_choice("Ribbon Clean", "a dark clean combo heard through a ribbon microphone: smooth and close",
               RIBBON_CLEAN, "Korvane"),
    amp_choice("Funk Clean",
               "a snappy clean combo, mids pulled back, treble up, the bright switch off and a little sag: for funk rhythm",
               FUNK_CLEAN, "Korvane"),
    amp_choice("Glassy Clean",
               "a thin, biting clean combo pushed hard, bright switch on: for country and pop picking", GLASSY_CLEAN,
               "Korvane"),
    amp_choice("Vintage Combo",
               "a small tube combo on the edge of breaking up: round, with a little hair when played hard",
               VINTAGE_COMBO, "Korvane"),
    amp_choice("Crunch Combo",
               "a crunch amp pushed in a small open-back combo: a gritty crunch that breathes, for blues and roots rock",
               CRUNCH_COMBO, "Korvane"),
    amp_choice("Classic Crunch", "a high-gain head turned down into a closed 4x12: a tight classic rock crunch",
               CLASSIC_CRUNCH, "Korvane"),
    amp_choice("Rock Stack", "a crunch head driven hard into a closed 4x12, tightened below: for rock riffs and leads",
               ROCK_STACK, "Korvane"),
    amp_choice("Lead Stack", "the crunch head at its middle gain into a closed 4x12: singing leads that keep their notes",
               LEAD_STACK, "Korvane"),
    amp_choice("Modern High Gain", "a high-gain head, mids scooped, into a closed 4x12: tight, heavy rhythm",
               MODERN_HIGH_GAIN, "Korvane"),
    amp_choice("Metal Stack",
               "the high-gain head hotter and darker, the microphone toward the cone's edge: for metal", METAL_STACK,
               "Korvane"),
    amp_choice("Piezo Clean", "a clean bass head with a high input for a piezo pickup, into a 1x15, half direct",
               PIEZO_CLEAN, "Dravel"),
    amp_choice("Tube 15", "a tube bass head into a 1x15: round and dark, for walking lines", TUBE_15, "Dravel"),
    amp_choice("Tube Head", "a tube bass head driven into an 8x10: growl and punch for rock", TUBE_HEAD, "Dravel"),
    amp_choice("Driven Head", "a high-gain head into an 8x10, half the direct bass under it: distorted and heavy",
               DRIVEN_HEAD, "Dravel"),
};

// The spans only point at the arrays above, which must therefore stay static. Each level knob must
// also be in its knob list, because values() writes it for every choice.
constexpr std::array<Selector, 2> SELECTORS = {{
    {"Space", SPACE_GROUPS, "space_level", SPACE_KNOBS, SPACE_CHOICES},
    {"Amplifier", AMP_GROUPS, "amp_level", AMP_KNOBS, AMP_CHOICES},
}};

}  // namespace

std::span<const Selector> selectors() noexcept { return SELECTORS; }
// Tied to the order of SELECTORS: swapping its two rows would compile and make space() return the
// amplifier.
const Selector& space() noexcept { return SELECTORS[0]; }
const Selector& amplifier() noexcept { return SELECTORS[1]; }

}  // namespace korvane_core::selections
