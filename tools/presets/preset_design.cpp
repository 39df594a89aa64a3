// The sound design of the built-in presets. A document's sound is built in layers, each over the
// one before: the base sound "default"; the instrument it is (strings, body, pickup); the
// Amplifier choice it plays through; the Space choice it sits in; its own touches; and last the
// columns every preset is known by (strings, body and pickup mix, amplifier voice, gain and
// cabinet, reverb amount, output gain), so those read exactly as listed here.
#include "preset_design.hpp"

#include <span>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "korvane/presets/base_preset.hpp"
#include "korvane_base/fatal.hpp"
#include "korvane_base/number_text.hpp"
#include "korvane_core/params/params.hpp"
#include "korvane_core/params/table.hpp"
#include "korvane_core/selections/selector.hpp"

namespace korvane_tools::presets {
namespace {

using korvane_core::params::Params;
using Knobs = std::span<const std::pair<std::string_view, double>>;
using K = std::pair<std::string_view, double>;

// ---- Instruments -------------------------------------------------------------------------

// A steel-string flat-top: the default sound with the measured steel-string body. A recorded
// flat-top's fundamentals ring about 13 s on the low E, 25 s on E3 and 8 s on E4; the wound
// strings ring the longest the knob allows and the box takes the energy of the partials on its
// low resonances at a twentieth of the default rate, which brings E3 closest to its recording
// without the low E and E4 ringing past theirs. The strings are as stiff as a recorded set's
// wound low E (B about 1.2e-4).
constexpr K STEEL[] = {
    {"body_modes", 3},     {"body_width", 0.4},     {"string_sympathy", 0.6}, {"strum_spread", 28},
    {"finger_noise", 0.4}, {"string_sustain", 30},  {"body_couple", 0.15},    {"string_stiffness", 14},
};

// A classical guitar: nylon trebles, soft fingers, the classical box. Its wound basses ring for
// tens of seconds on a recorded classical (a minute on the low E, 24 s on E3), and the box's top
// resonance sits right on E3 and on the low E's second partial: at any coupling the body drains
// those partials within seconds, so the box takes none of their energy, the wound strings ring
// the longest the knob allows and their upper partials lose half their ring at 1.5 kHz. A fingertip leaving the string lets go of its push on the bridge with a
// thud a recording hears between the partials. The wound low E is as stiff as a recorded one (B about 3e-5 on the open
// string).
constexpr K NYLON[] = {
    {"string_hf", 1500},       {"string_sustain", 30},    {"string_plain_sustain", 1.1},
    {"string_plain_hf", 9000}, {"string_plain_knee", 2200}, {"string_stiffness", 6},
    {"string_wound", 3},       {"pluck_point", 0.11},     {"pluck_soft", 0.75},
    {"pluck_flesh", 4500},     {"pick_attack", 0},        {"finger_noise", 0.3},
    {"body_modes", 2},         {"body_top", 185},         {"body_size", 1.1},
    {"body_bright", 0.35},     {"body_radiate", 4},       {"body_width", 0.4},
    {"string_sympathy", 0.8},  {"strum_spread", 40},     {"body_couple", 0},
    {"body_step", 0.5},
};

// A solid-body electric: long sustain, no body, a single magnetic pickup near the bridge.
constexpr K ELECTRIC[] = {
    {"string_hf", 2400},     {"string_sustain", 20},  {"string_plain_sustain", 0},
    {"string_plain_hf", 0},  {"string_plain_knee", 0}, {"string_life", 0.6},
    {"string_stiffness", 6}, {"body_radiate", 0},     {"pluck_point", 0.1},
    {"pluck_soft", 0.3},     {"pick_attack", 2},      {"pick_attack_hz", 4000},
    {"pickup_point", 0.12},  {"pickup_hz", 4200},     {"pickup_q", 2.2},
    {"pickup_width", 0.01},  {"pickup_aperture", 0.006}, {"pickup_circuit", 1},
    {"string_sympathy", 0.3}, {"strum_spread", 22},
};

// A double bass or acoustic bass body: big, slow, woody.
constexpr K UPRIGHT[] = {
    {"string_hf", 450},    {"string_sustain", 7},   {"string_plain_sustain", 0},
    {"string_plain_hf", 0}, {"string_plain_knee", 0}, {"string_stiffness", 10},
    {"string_third", 0},   {"string_wound", 4},     {"pluck_point", 0.2},
    {"pluck_soft", 0.9},   {"pick_attack", 0},      {"body_size", 2.6},
    {"body_top", 150},     {"body_air", 60},        {"body_radiate", 0},
    {"body_bright", 0.3},  {"finger_noise", 0.2},   {"strum_spread", 0},
};

// An electric bass: four wound strings in fourths, a pickup near the bridge.
constexpr K BASS[] = {
    {"string_hf", 900},      {"string_sustain", 16},  {"string_plain_sustain", 0},
    {"string_plain_hf", 0},  {"string_plain_knee", 0}, {"string_stiffness", 12},
    {"string_third", 0},     {"string_wound", 7},     {"pluck_point", 0.12},
    {"pluck_soft", 0.7},     {"pick_attack", 0},      {"body_radiate", 0},
    {"pickup_point", 0.1},   {"pickup_hz", 2600},     {"pickup_q", 1.5},
    {"pickup_width", 0.015}, {"pickup_circuit", 1},   {"finger_noise", 0.25},
    {"strum_spread", 0},
};

// ---- The documents -------------------------------------------------------------------------

// The columns each sound is known by, set last.
struct Columns {
    double string_count, string_low, string_scale, body_mix, pickup_mix, amp_on, amp_voice, amp_gain,
        cab_speakers, reverb_amount, gain;
};

struct Sound {
    Knobs instrument;
    std::string_view amplifier;  // a choice of the Amplifier list whose voice is the column's
    std::string_view space;      // the Space choice nearest the description
    Knobs touches;               // the preset's own changes
    Columns columns;
};

// A layer's place in a layered document.
struct LayerRow {
    std::string_view slot;
    double level;
    std::string_view channels;  // "all", or a list of channel numbers written as "[15]"
    int octave;
    double delay;
};

struct Layer {
    LayerRow row;
    Sound sound;
};

struct Doc {
    std::string_view name, product, family, description;
    std::span<const Layer> layers;  // empty: a flat document of `sound`
    Sound sound;
};

// Per-preset touches. A sound through an amplifier is brought to the level of its family with
// `amp_level`, the amplifier's own level on top of the loudness its trim matches to the dry
// pickup: the trim cannot know how much louder a driven amplifier sounds than the clean note.
constexpr K SESSION_ELECTRIC[] = {{"pickup_point", 0.16}, {"pluck_point", 0.12}, {"amp_level", -5}};
// Sounds without an amplifier have no level knob of their own (their output gain is one of the
// columns): their equaliser's bands, moved together, are the master that brings them to the level
// of the family.
constexpr K UPRIGHT_BASS[] = {{"string_release", 0.3}, {"body_ring", 0.3}, {"pluck_rise", 4},
                              {"eq_63", -12}, {"eq_125", -12}, {"eq_250", -12}, {"eq_500", -12},
                              {"eq_1k", -12}, {"eq_2k", -12}, {"eq_4k", -12}, {"eq_8k", -12}};
// The long-ringing steel-strings keep their level in the family through their equalisers, evenly
// over the bands.
constexpr K CAMPFIRE[] = {{"pluck_soft", 0.3}, {"pick_attack", 4}, {"body_size", 1.1}, {"strum_spread", 35},
    {"eq_63", -5.7}, {"eq_125", -5.7}, {"eq_250", -5.7}, {"eq_500", -5.7},
    {"eq_1k", -5.7}, {"eq_2k", -5.7}, {"eq_4k", -5.7}, {"eq_8k", -5.7}};
constexpr K HEARTLAND[] = {{"body_size", 1.15}, {"body_top", 190}, {"body_air", 95}, {"pick_attack", 3.5},
    {"eq_63", -8.3}, {"eq_125", -8.3}, {"eq_250", -8.3}, {"eq_500", -8.3},
    {"eq_1k", -8.3}, {"eq_2k", -8.3}, {"eq_4k", -8.3}, {"eq_8k", -8.3}};
constexpr K FRONT_PORCH[] = {{"body_size", 0.85}, {"body_air", 110}, {"pluck_soft", 0.8}, {"pick_attack", 0},
                             {"pluck_point", 0.09},
    {"eq_63", -5.2}, {"eq_125", -5.2}, {"eq_250", -5.2}, {"eq_500", -5.2},
    {"eq_1k", -5.2}, {"eq_2k", -5.2}, {"eq_4k", -5.2}, {"eq_8k", -5.2}};
constexpr K DOUBLED_STEEL_A[] = {{"pluck_place_vary", 0.015}, {"held_cents", 0.8},
    {"eq_63", -8.3}, {"eq_125", -8.3}, {"eq_250", -8.3}, {"eq_500", -8.3},
    {"eq_1k", -8.3}, {"eq_2k", -8.3}, {"eq_4k", -8.3}, {"eq_8k", -8.3}};
constexpr K DOUBLED_STEEL_B[] = {{"pluck_place_vary", 0.02}, {"held_cents", 1.2}, {"body_size", 1.05},
    {"eq_63", -8.3}, {"eq_125", -8.3}, {"eq_250", -8.3}, {"eq_500", -8.3},
    {"eq_1k", -8.3}, {"eq_2k", -8.3}, {"eq_4k", -8.3}, {"eq_8k", -8.3}};
// The long-ringing nylons are levelled to the family through their equalisers, evenly over the
// bands, so their tone stays as the description gives it. Andalusia, the brightest, plucks with
// a firmer fingertip and without the flesh's roll-off: a recorded classical's attack is about
// twice as bright as the soft fingertip's.
constexpr K ANDALUSIA[] = {{"pluck_point", 0.12}, {"pluck_soft", 0.6}, {"pluck_flesh", 0},
    {"eq_63", -10.4}, {"eq_125", -10.4}, {"eq_250", -10.4}, {"eq_500", -10.4},
    {"eq_1k", -10.4}, {"eq_2k", -10.4}, {"eq_4k", -10.4}, {"eq_8k", -10.4}};
// The nylons darken in the order their descriptions give, Andalusia brightest and Madera darkest,
// mostly through the fingertip's softness.
constexpr K SERENATA[] = {{"pluck_point", 0.16}, {"body_size", 1.2}, {"body_bright", 0.3}, {"pluck_flesh", 3800},
    {"eq_63", -7.9}, {"eq_125", -7.9}, {"eq_250", -7.9}, {"eq_500", -7.9},
    {"eq_1k", -7.9}, {"eq_2k", -7.9}, {"eq_4k", -7.9}, {"eq_8k", -7.9}};
constexpr K NOCTURNO[] = {{"pluck_point", 0.15}, {"body_size", 1.3}, {"body_ring", 0.2}, {"pluck_soft", 0.85},
                          {"pluck_flesh", 2700},
    {"eq_63", -5}, {"eq_125", -5}, {"eq_250", -5}, {"eq_500", -5},
    {"eq_1k", -5}, {"eq_2k", -5}, {"eq_4k", -5}, {"eq_8k", -5}};
constexpr K MADERA[] = {{"pluck_point", 0.14}, {"body_size", 1.35}, {"string_hf", 480}, {"body_bright", 0.25},
                        {"pluck_flesh", 2400},
    {"eq_63", -5.6}, {"eq_125", -5.6}, {"eq_250", -5.6}, {"eq_500", -5.6},
    {"eq_1k", -5.6}, {"eq_2k", -5.6}, {"eq_4k", -5.6}, {"eq_8k", -5.6}};
constexpr K NEON_DINER[] = {{"pickup_point", 0.08}, {"pickup_hz", 5000}, {"pluck_point", 0.09},
                            {"amp_level", -6.5}};
constexpr K SMOKE_RING[] = {{"string_hf", 900}, {"string_sustain", 10}, {"pickup_point", 0.22},
                            {"pickup_tone", 0.55}, {"pickup_coils", 0.02}, {"body_modes", 0},
                            {"pluck_soft", 0.6}, {"amp_level", 1}};
constexpr K GOLDEN_HOUR[] = {{"pickup_point", 0.1}, {"pluck_dynamics", 0.7}, {"amp_level", -6.5}};
constexpr K BRIGHT_DAYS[] = {{"pickup_point", 0.06}, {"pluck_point", 0.05}, {"pluck_soft", 0.1},
                             {"pick_attack", 3}, {"amp_level", -5.5}};
constexpr K A_LITTLE_MELLOW[] = {{"pickup_point", 0.25}, {"pickup_tone", 0.65}, {"pluck_point", 0.2},
                                 {"pluck_soft", 0.85}, {"pick_attack", 0}, {"amp_level", -5}};
constexpr K ROADHOUSE[] = {{"pickup_point", 0.11}, {"pickup_hz", 4500}, {"amp_level", -8}};
constexpr K ARENA_LIGHTS[] = {{"pickup_coils", 0.02}, {"pickup_hz", 3000}, {"pickup_level", 2}, {"amp_level", -9}};
constexpr K SUNSET_STRIP[] = {{"pickup_coils", 0.02}, {"pickup_hz", 3200}, {"pickup_level", 3}, {"amp_tight", 120},
                              {"amp_level", -9}};
constexpr K VEVEDADEZAD[] = {{"pickup_coils", 0.02}, {"pickup_point", 0.2}, {"string_sustain", 28},
                             {"hand_position", 9}, {"pickup_level", 3}, {"amp_level", -9.5}};
constexpr K IRON_FOUNDRY[] = {{"pickup_coils", 0.02}, {"pickup_level", 4}, {"amp_middle", 2}, {"amp_tight", 150},
                              {"amp_level", -11}};
constexpr K BLACK_ANVIL[] = {{"pickup_coils", 0.02}, {"pickup_level", 5}, {"string_scale", 0.65},
                             {"amp_tight", 160}, {"amp_level", -8.5}};
constexpr K TWO_GUITARS_A[] = {{"hand_position", 9}, {"pluck_point", 0.09},
    {"eq_63", -8.0}, {"eq_125", -8.0}, {"eq_250", -8.0}, {"eq_500", -8.0},
    {"eq_1k", -8.0}, {"eq_2k", -8.0}, {"eq_4k", -8.0}, {"eq_8k", -8.0}};
constexpr K TWO_GUITARS_B[] = {{"strum_spread", 30},
    {"eq_63", -8.0}, {"eq_125", -8.0}, {"eq_250", -8.0}, {"eq_500", -8.0},
    {"eq_1k", -8.0}, {"eq_2k", -8.0}, {"eq_4k", -8.0}, {"eq_8k", -8.0}};
constexpr K TIMBERLINE[] = {{"body_size", 1.8}, {"body_top", 170}, {"body_air", 80}, {"pluck_soft", 0.75}};
constexpr K BANDSTAND[] = {{"pickup_piezo_nf", 1.5}, {"pickup_point", 0.05}, {"amp_level", -8}};
constexpr K MIDNIGHT_WALK[] = {{"string_hf", 500}, {"string_sustain", 8}, {"pickup_tone", 0.6}, {"pluck_soft", 0.9},
                               {"amp_level", 0.5}};
constexpr K FREIGHT_TRAIN[] = {{"pluck_soft", 0.15}, {"pick_attack", 2}, {"pick_attack_hz", 2500},
                               {"amp_level", -2.5}};
constexpr K BULLDOZER[] = {{"pluck_soft", 0.15}, {"pick_attack", 2.5}, {"pickup_level", 3}, {"amp_level", -4.5}};
constexpr K OPEN_TONE[] = {{"pickup_tone", 1}, {"pickup_hz", 3500}, {"pickup_q", 2.2}, {"eq_63", 2},
                           {"eq_125", 2}, {"eq_250", 2}, {"eq_500", 2}, {"eq_1k", 2}, {"eq_2k", 2}, {"eq_4k", 2},
                           {"eq_8k", 2}};
constexpr K PICKED[] = {{"pluck_soft", 0.15}, {"pick_attack", 2}};
constexpr K FIVE_STRING[] = {{"string_wound", 8}};
constexpr K OCTAVE_DOUBLE_A[] = {{"pluck_place_vary", 0.01}};
constexpr K OCTAVE_DOUBLE_B[] = {{"pluck_point", 0.1}};

constexpr Columns STEEL_COLUMNS = {6, 40, 0.65, 0.8, 0, 0, 0, 5, 2, 0.2, 0};
constexpr Columns nylon(double body_mix, double reverb, double gain) {
    return {6, 40, 0.65, body_mix, 0, 0, 0, 5, 2, reverb, gain};
}
constexpr Columns electric(double voice, double amp_gain, double cab, double reverb, double gain) {
    return {6, 40, 0.65, 0, 1, 1, voice, amp_gain, cab, reverb, gain};
}
constexpr Columns steel(double reverb, double gain) {
    Columns c = STEEL_COLUMNS;
    c.reverb_amount = reverb;
    c.gain = gain;
    return c;
}

constexpr Columns SESSION_BASS_COLUMNS = {4, 28, 0.77, 0, 1, 0, 0, 5, 2, 0.22, 0};
constexpr Columns session_bass(double gain, double strings = 4, double low = 28) {
    Columns c = SESSION_BASS_COLUMNS;
    c.gain = gain;
    c.string_count = strings;
    c.string_low = low;
    return c;
}

constexpr Layer DOUBLED_STEEL[] = {
    {{"A", 0.0, "all", 0, 0.0}, {STEEL, "Off", "Living Room", DOUBLED_STEEL_A, steel(0.22, 2.2)}},
    {{"B", -3.0, "all", 0, 18.0}, {STEEL, "Off", "Living Room", DOUBLED_STEEL_B, steel(0.22, 2.2)}},
};
constexpr Layer TWO_GUITARS[] = {
    {{"A", 0.0, "[15]", 0, 0.0},
     {STEEL, "Off", "Studio", TWO_GUITARS_A, {6, 40, 0.65, 1, 0, 0, 0, 5, 2, 0.22, -2.4}}},
    {{"B", -3.0, "[16]", 0, 0.0},
     {STEEL, "Off", "Studio", TWO_GUITARS_B, {6, 40, 0.65, 1, 0, 0, 0, 5, 2, 0.22, -1.4}}},
};
constexpr Layer OCTAVE_DOUBLE[] = {
    {{"A", 0.0, "all", 0, 0.0}, {BASS, "Off", "Studio", OCTAVE_DOUBLE_A, session_bass(2.5)}},
    {{"B", -9.0, "all", 1, 0.0}, {BASS, "Off", "Studio", OCTAVE_DOUBLE_B, session_bass(2.5)}},
};

constexpr Sound FLAT_ONLY{};

const Doc DOCS[] = {
    {"Session Electric Guitar", "Korvane", "Session",
     "A clean electric for any style: clear and even, a little sparkle from a clean amp, ready for chords or lines",
     {}, {ELECTRIC, "Clean Combo", "Studio", SESSION_ELECTRIC, electric(0, 4, 2, 0.22, -1.3)}},
    {"Upright Bass", "Dravel", "Session",
     "A double bass played pizzicato: woody and warm, a soft attack and a deep bloom, for jazz, folk and swing",
     {}, {UPRIGHT, "Off", "Jazz Club", UPRIGHT_BASS, {4, 28, 1.05, 1, 0, 0, 0, 5, 2, 0.22, 8.7}}},
    {"Campfire", "Korvane", "Steel-String Acoustic",
     "A big steel-string strummed with a pick: deep lows, bright new strings, chords that ring out together",
     {}, {STEEL, "Off", "Living Room", CAMPFIRE, steel(0.2, 2)}},
    {"Heartland", "Korvane", "Steel-String Acoustic",
     "A dreadnought steel-string: the big box, deep and full lows under a crisp pick, for strumming, country and "
     "singer-songwriters",
     {}, {STEEL, "Off", "Studio", HEARTLAND, steel(0.2, 3.5)}},
    {"Front Porch", "Korvane", "Steel-String Acoustic",
     "A small parlour guitar played with the fingers: sweet and close, light in the lows, for folk and fingerpicking",
     {}, {STEEL, "Off", "Player Perspective", FRONT_PORCH, steel(0.15, -2.6)}},
    {"Doubled Steel", "Korvane", "Steel-String Acoustic",
     "A steel-string played twice, side by side, a few milliseconds apart: wide and thick, for a rhythm part that "
     "fills the stereo",
     DOUBLED_STEEL, FLAT_ONLY},
    {"Andalusia", "Korvane", "Nylon-String Acoustic",
     "A classical guitar with nylon strings: warm and round under the fingers, soft highs, for Spanish and classical "
     "pieces and bossa nova",
     {}, {NYLON, "Off", "Living Room", ANDALUSIA, nylon(0.54, 0.2, 1.3)}},
    {"Serenata", "Korvane", "Nylon-String Acoustic",
     "A concert classical guitar played warm over the sound hole: deeper and rounder than Andalusia, for ballads, "
     "bossa nova and fingerstyle",
     {}, {NYLON, "Off", "Chamber Hall", SERENATA, nylon(0.54, 0.2, 2.1)}},
    {"Nocturno", "Korvane", "Nylon-String Acoustic",
     "A nylon-string guitar with a big, long-ringing body, played soft: deeper than Serenata and smoother than "
     "Madera, for ballads, strummed chords and fingerstyle",
     {}, {NYLON, "Off", "Studio", NOCTURNO, nylon(0.4, 0, 1.5)}},
    {"Madera", "Korvane", "Nylon-String Acoustic",
     "A large-body nylon-string guitar: the darkest of the nylons, deep and warm, smooth highs and a singing body, "
     "for ballads, fingerstyle and slow bossa nova",
     {}, {NYLON, "Off", "Living Room", MADERA, nylon(0.54, 0.2, 1.6)}},
    {"Neon Diner", "Korvane", "Electric Clean",
     "A glassy, sparkling clean electric: a single-coil pickup into a bright clean amp, for funk, pop and surf",
     {}, {ELECTRIC, "Funk Clean", "Studio", NEON_DINER, electric(0, 2, 2, 0.22, 0.1)}},
    {"Smoke Ring", "Korvane", "Electric Clean",
     "A hollow-body jazz guitar in a small club: round and mellow, flatwound strings, the tone rolled back, for "
     "comping and ballads",
     {}, {ELECTRIC, "Round Clean", "Jazz Club", SMOKE_RING, {6, 40, 0.65, 0.2, 1, 1, 0, 3, 2, 0.2, -2.2}}},
    {"Golden Hour", "Korvane", "Electric Clean",
     "A warm clean electric on the edge of breaking up: a single coil into a crunch amp turned low, clean when "
     "played soft and a touch of grit when you dig in, for blues, soul and country",
     {}, {ELECTRIC, "Vintage Combo", "Studio", GOLDEN_HOUR, electric(1, 4.5, 2, 0.22, 0)}},
    {"Bright Days", "Korvane", "Electric Clean",
     "A thin, bright, biting clean electric: a hard pick right by the bridge, through the bridge pickup wide open, "
     "into a bright clean amp",
     {}, {ELECTRIC, "Glassy Clean", "Studio", BRIGHT_DAYS, electric(0, 7, 2, 0.22, -0.1)}},
    {"A Little Mellow", "Korvane", "Electric Clean",
     "A round, soft, full clean electric: fingers over the neck, through the neck pickup with the tone eased back, "
     "into a warm clean amp",
     {}, {ELECTRIC, "Round Clean", "Studio", A_LITTLE_MELLOW, electric(0, 3, 2, 0.22, -2)}},
    {"Roadhouse", "Korvane", "Electric Crunch",
     "A '50s rock and roll guitar: a small combo turned up until it breaks up, gritty and lively, for rockabilly and "
     "blues",
     {}, {ELECTRIC, "Crunch Combo", "Living Room", ROADHOUSE, {6, 40, 0.6664, 0, 1, 1, 1.79, 4.5, 2, 0.22, -3.1}}},
    {"Arena Lights", "Korvane", "Electric Crunch",
     "A '70s rock crunch: a humbucker into a stack, the mids forward, for big chords and riffs",
     {}, {ELECTRIC, "Rock Stack", "Studio", ARENA_LIGHTS, electric(2, 6, 6, 0.22, -4.8)}},
    {"Sunset Strip", "Korvane", "Electric Crunch",
     "An '80s hard rock crunch: a humbucker into a crunch amp turned way up, hot and punchy, tight lows and a bright "
     "edge, for big riffs and rock leads",
     {}, {ELECTRIC, "Rock Stack", "Studio", SUNSET_STRIP, electric(2, 8, 6, 0.22, -5.3)}},
    {"Vevedadezad", "Korvane", "Electric Heavy",
     "A singing lead: thick and smooth, long sustain high up the neck, a plate behind it, for solos",
     {}, {ELECTRIC, "Classic Crunch", "Pop Plate", VEVEDADEZAD, electric(3, 2, 6, 0.25, -4.8)}},
    {"Iron Foundry", "Korvane", "Electric Heavy",
     "A tight metal rhythm guitar tuned a step down: heavy gain, scooped mids, for chugs and big riffs",
     {}, {ELECTRIC, "Modern High Gain", "Studio", IRON_FOUNDRY, {6, 38, 0.65, 0, 1, 1, 3, 3, 6, 0.22, -4.2}}},
    {"Black Anvil", "Korvane", "Electric Heavy",
     "A seven-string for modern metal, down to low B: the most gain, dark and crushing",
     {}, {ELECTRIC, "Metal Stack", "Studio", BLACK_ANVIL, {7, 35, 0.65, 0, 1, 1, 3, 4.5, 6, 0.22, -5.6}}},
    {"Two Guitars", "Korvane", "Band",
     "A guitar band in one: a lead on channel 15 picked high up the neck, a rhythm on 16 strumming chords",
     TWO_GUITARS, FLAT_ONLY},
    {"Timberline", "Dravel", "Acoustic",
     "An acoustic bass guitar: a big hollow body, warm and woody, for unplugged sets and folk",
     {}, {UPRIGHT, "Off", "Living Room", TIMBERLINE, {4, 28, 0.86, 1, 0, 0, 0, 5, 2, 0.2, -4.2}}},
    {"Bandstand", "Dravel", "Acoustic",
     "An upright on a club stage, through its pickup and a clean bass amp: round and present, a walking line heard "
     "clearly",
     {}, {UPRIGHT, "Piezo Clean", "Jazz Club", BANDSTAND, {4, 28, 1.05, 0.4, 1, 1, 5, 3, 7, 0.2, 4.5}}},
    {"Midnight Walk", "Dravel", "Electric",
     "A jazz electric bass with flatwound strings: dark, round and short, for walking lines late at night",
     {}, {BASS, "Tube 15", "Jazz Club", MIDNIGHT_WALK, {4, 28, 0.77, 0, 1, 1, 4, 3, 7, 0.2, 2.7}}},
    {"Freight Train", "Dravel", "Electric",
     "A rock bass played with a pick: punchy and growling, through a tube amp into a big cabinet",
     {}, {BASS, "Tube Head", "Studio", FREIGHT_TRAIN, {4, 28, 0.77, 0, 1, 1, 4, 6.5, 8, 0.22, -4.9}}},
    {"Bulldozer", "Dravel", "Electric",
     "A five-string metal bass down to low B: picked hard and distorted, its clean lows kept underneath",
     {}, {BASS, "Driven Head", "Studio", BULLDOZER, {5, 23, 0.77, 0, 1, 1, 3, 5, 8, 0.22, -4.8}}},
    {"Open Tone", "Dravel", "Electric", "The session bass with its tone wide open: bright, with the pickup's own edge",
     {}, {BASS, "Off", "Studio", OPEN_TONE, session_bass(-2.5)}},
    {"Picked", "Dravel", "Electric", "The session bass played with a pick: a clear, punchy attack",
     {}, {BASS, "Off", "Studio", PICKED, session_bass(0)}},
    {"Five-String", "Dravel", "Electric", "The session bass with a low B string under the E, for the deepest notes",
     {}, {BASS, "Off", "Studio", FIVE_STRING, session_bass(2.7, 5, 23)}},
    {"Octave Double", "Dravel", "Electric",
     "The session bass with the same line an octave up, quieter, for a fuller line",
     OCTAVE_DOUBLE, FLAT_ONLY},
};

void set(Params& values, std::string_view knob, double value, std::string_view preset) {
    if (auto ok = values.set(knob, value); !ok) korvane_base::fatal(fmt::format("{}: {}", preset, ok.error()));
}

void apply(Params& values, Knobs knobs, std::string_view preset) {
    for (const auto& [knob, value] : knobs) set(values, knob, value, preset);
}

const korvane_core::selections::Choice& choice(const korvane_core::selections::Selector& list, std::string_view name,
                                               std::string_view preset) {
    const auto* c = korvane_core::selections::Selector::find(list.choices, name);
    if (c == nullptr) korvane_base::fatal(fmt::format("{}: no {} choice {}", preset, list.name, name));
    return *c;
}

Params sound_values(const Sound& s, std::string_view preset) {
    Params values = *korvane::base_preset("default");
    apply(values, s.instrument, preset);

    const auto& amp_list = korvane_core::selections::amplifier();
    const auto amp = amp_list.values(choice(amp_list, s.amplifier, preset));
    for (const auto& [knob, value] : amp) {
        if (knob == "amp_voice" && value != s.columns.amp_voice) {
            korvane_base::fatal(fmt::format("{}: {} is not amplifier voice {}", preset, s.amplifier, s.columns.amp_voice));
        }
        set(values, knob, value, preset);
    }
    const auto& space_list = korvane_core::selections::space();
    apply(values, space_list.values(choice(space_list, s.space, preset)), preset);
    apply(values, s.touches, preset);

    const auto& c = s.columns;
    const K columns[] = {
        {"string_count", c.string_count}, {"string_low", c.string_low},   {"string_scale", c.string_scale},
        {"body_mix", c.body_mix},         {"pickup_mix", c.pickup_mix},   {"amp_on", c.amp_on},
        {"amp_voice", c.amp_voice},       {"amp_gain", c.amp_gain},       {"cab_speakers", c.cab_speakers},
        {"reverb_amount", c.reverb_amount}, {"gain", c.gain},
    };
    apply(values, columns, preset);
    return values;
}

std::string quoted(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

// "base" and "params" with every knob in table order, indented by `indent`.
void write_sound(std::string& out, const Params& values, std::string_view indent) {
    out += fmt::format("{}\"base\": \"default\",\n{}\"params\": {{\n", indent, indent);
    const auto rows = korvane_core::params::table();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        out += fmt::format("{}  \"{}\": {}{}\n", indent, rows[i].name, korvane_base::number_text(values.values[i]),
                           i + 1 < rows.size() ? "," : "");
    }
    out += fmt::format("{}}}\n", indent);
}

std::string document_text(const Doc& d) {
    std::string out = "{\n";
    out += fmt::format("  \"name\": {},\n  \"product\": {},\n  \"family\": {},\n  \"description\": {},\n",
                       quoted(d.name), quoted(d.product), quoted(d.family), quoted(d.description));
    if (d.layers.empty()) {
        write_sound(out, sound_values(d.sound, d.name), "  ");
    } else {
        out += "  \"layers\": [\n";
        for (std::size_t i = 0; i < d.layers.size(); ++i) {
            const auto& l = d.layers[i];
            const std::string channels = l.row.channels == "all" ? quoted("all") : std::string(l.row.channels);
            out += fmt::format(
                "    {{\n      \"slot\": {},\n      \"level\": {},\n      \"channels\": {},\n      \"octave\": {},\n"
                "      \"delay\": {},\n",
                quoted(l.row.slot), korvane_base::number_text(l.row.level), channels, l.row.octave,
                korvane_base::number_text(l.row.delay));
            write_sound(out, sound_values(l.sound, d.name), "      ");
            out += i + 1 < d.layers.size() ? "    },\n" : "    }\n";
        }
        out += "  ]\n";
    }
    out += "}\n";
    return out;
}

// "Session Electric Guitar" -> "session-electric-guitar"; "A Little Mellow" -> "a-little-mellow".
std::string file_stem(std::string_view name) {
    std::string out;
    for (char ch : name) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) {
            out += ch;
        } else if (!out.empty() && out.back() != '-') {
            out += '-';
        }
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out;
}

}  // namespace

std::vector<Document> documents() {
    std::vector<Document> out;
    int n = 0;
    for (const auto& d : DOCS) {
        out.push_back({fmt::format("{:02}-{}.json", ++n, file_stem(d.name)), document_text(d)});
    }
    return out;
}

}  // namespace korvane_tools::presets
