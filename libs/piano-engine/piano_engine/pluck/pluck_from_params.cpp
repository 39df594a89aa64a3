/*
 * Turns a sound's knob values into the plain numbers a PluckSetup is built from. The string set is
 * read first, because the stiffness list takes its length from it; the pickup and the voicing stay
 * empty when the sound asks for none. The constructor then ends in a fatal error if the string
 * list is empty.
 */
#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "korvane_core/pluck/strings.hpp"
#include "piano_engine/pluck/pluck_setup.hpp"

namespace piano_engine::pluck {

namespace {

// The measured guitar a sound names: by number through its knob, else by the text its piano
// block carries (passed on as written; the note model uses only the names it knows).
std::optional<std::string> voicing_of(const korvane_core::params::Params& knobs) {
    // Rounded before the comparisons, so a knob at 1.6 counts as 2 and picks steel.
    const double chosen = std::round(knobs.get("pe_voicing"));
    if (chosen == 1) return "electric";
    if (chosen == 2) return "steel";
    if (chosen == 3) return "nylon";
    if (knobs.piano && knobs.piano->is_object()) {
        const auto it = knobs.piano->find("voicing");
        if (it != knobs.piano->end() && it->is_string()) return it->get<std::string>();
    }
    return std::nullopt;
}

}  // namespace

PluckSetup PluckSetup::from_params(const korvane_core::params::Params& knobs) {
    const auto strings = korvane_core::pluck::Strings::from_params(knobs.values);
    std::vector<std::uint8_t> open_notes;
    open_notes.reserve(strings.count());
    // The clamp comes before the narrowing cast: a note of -3 would otherwise wrap to 253.
    for (const std::int32_t note : strings.open_notes) open_notes.push_back(static_cast<std::uint8_t>(std::clamp(note, 0, 127)));
    std::vector<double> stiffness(open_notes.size(), knobs.get("string_stiffness") * 0.00001);

    std::optional<Pickup> pickup;
    if (const double mix = knobs.get("pickup_mix"); mix > 0)
        pickup = Pickup{.point = knobs.get("pickup_point"),
                        .width = knobs.get("pickup_width"),
                        .resonance = knobs.get("pickup_hz"),
                        .peak = knobs.get("pickup_q"),
                        .tone = knobs.get("pickup_tone"),
                        .mix = mix};
    // The pluck width grows exponentially with the knob: pluck_soft 0 gives 0.0015, 1 gives 0.03.
    return PluckSetup(std::move(open_notes), std::move(stiffness), voicing_of(knobs), knobs.get("pluck_point"),
                      0.0015 * std::pow(20.0, knobs.get("pluck_soft")), pickup);
}

}  // namespace piano_engine::pluck
