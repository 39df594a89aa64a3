/*
 * Knob values become text here, and the current sound is matched against named settings. fmt_knob
 * tries the choice table first and formats a number only when the knob is not in it. App::visible
 * serves the slider lists, which are built on first use from the panel groups. reverb_type
 * compares the sound with the known reverb types on each call, while selections keeps its last
 * answer in selections_cache until the sound differs.
 */
#include "korvane/live/knob_text.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "korvane/live/app.hpp"
#include "korvane/live/panels.hpp"
#include "korvane_core/reverb/reverb_types.hpp"
#include "korvane_core/selections/selector.hpp"

namespace korvane::live {
namespace {

using Names = std::span<const std::string_view>;

// In these lists a name's position is the knob value it stands for, so reordering one changes what
// existing values are called.
constexpr std::string_view OFF_ON[] = {"Off", "On"};
constexpr std::string_view INPUTS[] = {"Standard", "High"};
constexpr std::string_view MICS[] = {"Dynamic", "Ribbon", "Condenser"};
constexpr std::string_view BACKS[] = {"As built", "Closed", "Open", "Ported"};
constexpr std::string_view BODY_MODES[] = {"Even", "Guitar", "Classical", "Steel"};
constexpr std::string_view VOICES[] = {"Clean", "Warm combo", "Crunch", "High gain", "Bass tube", "Bass clean"};
constexpr std::string_view SPEAKERS[] = {"1 x 8",  "1 x 10",      "1 x 12", "2 x 10",     "2 x 12",
                                         "4 x 10 bass", "4 x 12", "1 x 15 bass", "8 x 10 bass"};

// A knob listed here is shown by name and skips the number formatting altogether.
constexpr std::array<std::pair<std::string_view, Names>, 8> CHOICES{{
    {"amp_on", OFF_ON},
    {"amp_bright", OFF_ON},
    {"amp_input", INPUTS},
    {"cab_mic", MICS},
    {"cab_back", BACKS},
    {"body_modes", BODY_MODES},
    {"amp_voice", VOICES},
    {"cab_speakers", SPEAKERS},
}};

// The value rounded to `decimals` places with halves away from zero, then written with exactly
// that many: formatting alone would round binary ties to even.
std::string fixed(double value, int decimals) {
    // At two decimals 0.125 scales to 12.5, rounds to 13 and prints as 0.13, where formatting
    // alone would print 0.12.
    const double scale = std::pow(10.0, decimals);
    const double rounded = std::isfinite(value) ? std::round(value * scale) / scale : value;
    return fmt::format("{:.{}f}", rounded, decimals);
}

}  // namespace

std::string fmt_knob(double value, const korvane_core::params::ParamSpec& row) {
    for (const auto& [name, choices] : CHOICES) {
        if (name != row.name) continue;
        // NaN has to leave here: it would fail both comparisons below and reach the cast to an
        // index, which is undefined for it.
        if (std::isnan(value)) return std::string(choices.front());
        const double index = std::round(value);
        // Values outside the list take its first or last name, which also keeps the cast in range.
        // Inside it the nearest name wins: 0.6 for cab_mic rounds to 1, "Ribbon".
        if (index <= 0) return std::string(choices.front());
        if (index >= static_cast<double>(choices.size() - 1)) return std::string(choices.back());
        return std::string(choices[static_cast<std::size_t>(index)]);
    }
    // Decimals needed to tell hundredths of the range apart: a range of 24 gives one, and a range
    // of 1000 gives none, as the negative count is raised to zero.
    const int resolution = std::max(0, -static_cast<int>(std::floor(std::log10((row.max - row.min) / 100.0))));
    const double size = std::abs(value);
    const bool whole = value == std::trunc(value);
    // Decimals by size: 120.4 gets none, 12 none, 12.5 one and 3 two.
    const int first = (size >= 100 || (whole && size >= 10)) ? 0 : (size >= 10 ? 1 : 2);
    std::string text = fixed(value, first);
    // Decimals shown: the characters after the first "." up to a second one.
    int shown = 0;
    if (const auto dot = text.find('.'); dot != std::string::npos) {
        const auto end = text.find('.', dot + 1);
        shown = static_cast<int>((end == std::string::npos ? text.size() : end) - dot - 1);
    }
    // The range can only add decimals: with a range of 24, the value 12 is first written "12" and
    // then becomes "12.0".
    if (shown < resolution) text = fixed(value, resolution);
    return text;
}

std::span<const std::string_view> sound_knobs() noexcept {
    // Static storage, so the returned span stays valid after the call.
    static constexpr std::string_view KNOBS[] = {
        "pluck_point",    "pluck_soft",       "pluck_vary",      "pluck_dynamics",  "pitch_glide",
        "vibrato_grow",   "strum_spread",     "strum_fall",      "string_stiffness", "hand_position",
        "finger_noise",   "string_sustain",   "string_hf",       "string_plain_sustain", "string_plain_hf",
        "string_plain_knee", "string_life",   "string_polar",    "string_double",   "string_release",
        "pickup_point",   "pickup_hz",        "pickup_q",        "pickup_width",    "pickup_tone",
        "pickup_level",   "pickup_piezo_nf",  "body_size",       "body_air",        "body_top",
        "body_ring",      "body_bright",      "body_radiate",    "body_knock",      "body_couple",
        "body_modes",
    };
    return KNOBS;
}

std::span<const std::string_view> App::visible(std::uint8_t view) {
    // Built once from the slider groups, so the window's per-frame call allocates nothing.
    static const auto lists = [] {
        // Knobs follow the order of the titles given, not that of the panels. A title matching no
        // panel adds nothing and raises no error, so renaming a panel means changing its title
        // below too.
        auto concat = [](std::initializer_list<std::string_view> titles) {
            std::vector<std::string_view> knobs;
            for (const auto title : titles) {
                for (const auto& panel : slider_panels()) {
                    if (panel.name == title) knobs.insert(knobs.end(), panel.knobs.begin(), panel.knobs.end());
                }
            }
            return knobs;
        };
        // The first list serves view 2 and the second view 3.
        return std::array<std::vector<std::string_view>, 2>{
            concat({"Reverb & output", "EQ", "Touch"}),
            concat({"Pluck", "String", "String ring", "Pickup", "Body", "Body tone", "Amp", "Cabinet",
                    "Reverb & output", "EQ", "Touch"}),
        };
    }();
    // Views 0 and 1 get an empty span; anything above 2 gets the full list.
    if (view < 2) return {};
    return view == 2 ? lists[0] : lists[1];
}

std::optional<std::string_view> App::reverb_type() const {
    // An amount of exactly zero counts as "Off" whatever the other five reverb knobs say.
    if (sound.get("reverb_amount") == 0.0) return "Off";
    static const auto types = korvane_core::dsp::reverb_types();
    static constexpr std::string_view KNOBS[] = {"reverb_amount",   "reverb_decay",      "reverb_size",
                                                 "reverb_predelay", "reverb_brightness", "reverb_character"};
    // The values are gathered in the order of KNOBS, which has to match the order of type.values,
    // because they are compared by position.
    std::array<double, 6> now{};
    for (std::size_t k = 0; k < now.size(); ++k) now[k] = sound.get(KNOBS[k]);
    for (const auto& type : types) {
        bool same = true;
        // All six must agree within 1e-9, which forgives rounding noise; the first type that fits
        // wins, and one differing knob is enough to rule a type out.
        for (std::size_t k = 0; k < now.size() && same; ++k) same = std::abs(type.values[k] - now[k]) < 1e-9;
        if (same) return type.name;
    }
    return std::nullopt;
}

std::pair<std::string_view, std::string_view> App::selections() {
    // The whole sound is the cache key, so a change to any knob it compares makes both names be
    // looked up again.
    if (!selections_cache || !(selections_cache->first == sound)) {
        auto name = [&](const korvane_core::selections::Selector& selector) {
            const auto* choice = selector.current(sound.values);
            return std::string(choice ? choice->name : std::string_view("custom"));
        };
        selections_cache.emplace(sound, std::pair{name(korvane_core::selections::space()),
                                                  name(korvane_core::selections::amplifier())});
    }
    // These views point into the cache, so a later call with a changed sound invalidates them;
    // copy the texts to keep them longer.
    return {selections_cache->second.first, selections_cache->second.second};
}

}  // namespace korvane::live
