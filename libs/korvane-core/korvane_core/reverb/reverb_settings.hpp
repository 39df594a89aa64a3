#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvane_core::dsp {

// A sound's reverb settings, read from its six reverb knobs.
struct ReverbSpec {
    double amount = 0;           // wet level, 0 to 1
    double decay = 0;            // nominal reverberation time, s
    double size = 0;             // 0 to 1
    double predelay = 0;         // s (the knob is in ms)
    double brightness = 0;       // 0 to 1
    std::uint64_t character = 0; // 1 to 28 a named room type; any other value the generic response

    // From the knob values in table order; absent unless reverb_amount is above 0.
    static std::optional<ReverbSpec> from_params(std::span<const double> values) noexcept;

    // From any knob set that has the six reverb knobs (the piano engine's has them too): knob
    // maps a knob name to its value.
    template <typename Knob>
    static std::optional<ReverbSpec> read(Knob&& knob) noexcept;

    // The settings held within their knobs' ranges (a spec read from knobs already is; NaN stays
    // NaN). The response generators run on these, so a spec made by hand with extreme values
    // cannot ask them for unbounded work or integers beyond their range.
    ReverbSpec within_knob_ranges() const noexcept;

    // Structure text, e.g. "ReverbSpec { amount: 0.3, decay: 2.3, size: 0.85, predelay: 0.022,
    // brightness: 0.45, character: 15 }". Room descriptions are built from it, so equal specs,
    // and only equal specs, give equal texts.
    std::string text() const;

    friend bool operator==(const ReverbSpec&, const ReverbSpec&) = default;
};

// Rounds the character knob half away from zero; negatives and NaN give 0, huge values
// saturate.
std::uint64_t room_character(double knob) noexcept;

template <typename Knob>
std::optional<ReverbSpec> ReverbSpec::read(Knob&& knob) noexcept {
    const double amount = knob("reverb_amount");
    if (!(amount > 0)) return std::nullopt;
    ReverbSpec spec;
    spec.amount = amount;
    spec.decay = knob("reverb_decay");
    spec.size = knob("reverb_size");
    spec.predelay = knob("reverb_predelay") / 1000.0;
    spec.brightness = knob("reverb_brightness");
    spec.character = room_character(knob("reverb_character"));
    return spec;
}

}  // namespace korvane_core::dsp
