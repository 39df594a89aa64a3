/*
 * Holds the piano's knob values and curves and turns them into what the engine reads. Look-ups and
 * checked changes go straight to the shared knob table. The two derived forms are resolved, which
 * spreads the macro knobs over the knobs they move, and at_key, which applies the curves for one
 * key. Neither changes the object it is called on, and at_key does not expand macros, so resolved
 * has to come first if they are to count.
 */
#include "piano_engine/params/params.hpp"

#include <algorithm>
#include <cmath>

#include "korvane_base/fatal.hpp"

namespace piano_engine::params {
namespace {

// MIDI note of key index 0 (A0).
constexpr int FIRST_MIDI_NOTE = 21;
constexpr std::size_t KEYS = 88;

// Clamp into a knob's own range, as every macro step does.
class Macro {
public:
    explicit Macro(std::vector<double>& values) : values_(values) {}

    void nudge(std::string_view knob, double d) { put(knob, value(knob) + d); }
    void scale(std::string_view knob, double r) { put(knob, value(knob) * r); }
    double value(std::string_view knob) const { return knobs().get(values_, knob); }

private:
    void put(std::string_view knob, double x) {
        const std::size_t i = *knobs().index(knob);
        const ParamSpec& row = knobs().spec(i);
        // Because each step is limited at once, a nudge that hits a bound loses the excess, and a
        // later scale works from the limited value.
        values_[i] = std::clamp(x, row.min, row.max);
    }
    std::vector<double>& values_;
};

}  // namespace

Params::Params() : values(knobs().defaults()) {}

std::optional<std::size_t> Params::index(std::string_view name) noexcept {
    return knobs().index(name);
}

double Params::get(std::string_view name) const noexcept { return knobs().get(values, name); }

std::expected<void, std::string> Params::set(std::string_view name, double value) {
    return knobs().set(values, name, value);
}

std::expected<void, std::string> Params::set_curve(std::string_view name, const Bars& bars) {
    return knobs().set_curve(curves, name, bars);
}

Params Params::resolved() const {
    Params out = *this;
    // Moves are written to the copy while get reads the original. The copy keeps its macro values,
    // so resolving it a second time would move the knobs again.
    Macro m(out.values);
    // tone: -1 warm … 0 neutral … 1 bright, moving the knobs of hammer and ring together.
    const double b = (get("tone") - 0.5) * 2.0;
    if (b != 0.0) {
        m.nudge("hardness", 0.25 * b);
        m.nudge("transient", 0.3 * b);
        m.nudge("string_ring", 0.3 * b);
        m.nudge("aftersound", 4.0 * b);
        m.nudge("treble_taper", -0.35 * b);
        m.nudge("hammer_noise", 0.15 * b);
        const std::size_t hf = *index("hf_sustain");
        // A factor rather than an offset: b = 1 multiplies by about 2.46 and b = -1 by about 0.41,
        // held to limits given here instead of the row's.
        out.values[hf] = std::clamp(std::exp2(1.3 * b) * out.values[hf], 0.25, 4.0);
    }
    // resonance_mix scales every resonance together, after tone has moved string_ring.
    const double r = get("resonance_mix");
    if (r != 1.0) {
        m.scale("body", r);
        m.scale("soundboard", r);
        m.scale("resonance", r);
        m.scale("string_ring", r);
    }
    return out;
}

std::vector<double> Params::at_key(std::size_t key) const {
    if (key >= KEYS) korvane_base::fatal("key index beyond the piano's 88 keys");
    // Index 0 becomes note 21 and index 87 note 108.
    return knobs().at_note(values, curves, FIRST_MIDI_NOTE + static_cast<int>(key));
}

std::string Params::text() const {
    return "Params { " + korvane_core::params::values_and_curves_text(values, curves) + " }";
}

}  // namespace piano_engine::params
