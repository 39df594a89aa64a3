/*
 * Pins down the knob table and the parameter set built on it: lookup by name, range checks, curves
 * over the keyboard, macro knobs and the printed form. Setters report a refused value as an error
 * text and leave the set as it was, while reading an unknown name ends the process. Values pass
 * from the set through at_key, which applies the curves for one key, or through resolved, which
 * spreads the macro knobs over the knobs they control. Expected numbers and messages are written
 * out literally, so a changed default, row order or wording fails here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "piano_engine/params/params.hpp"
#include "piano_engine/render/quality.hpp"

using namespace piano_engine::params;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Success becomes the empty string, so one comparison covers both accepted and refused values.
std::string error_of(const std::expected<void, std::string>& r) { return r ? "" : r.error(); }

}  // namespace

TEST(PianoKnobTable, RowsAtTheSeams) {
    struct Row {
        std::size_t index;
        std::string_view name;
        double min, max, def;
    };
    // The index matters as much as the range: values are stored in table order, and curves and the
    // printed form refer to a knob by its number.
    const Row rows[] = {
        {0, "size", 0, 1.5, 1},           {10, "aftersound", -36, -6, -21.99},
        {13, "release_cutoff", -90, -20, -34}, {48, "hf_ceiling", 0, 12000, 4500},
        {53, "seed", 0, 1e12, 0},         {67, "tone", 0, 1, 0.5},
        {78, "stereo_low", 0.35, 1, 0.35}, {89, "strike", 0, 4, 1.2},
        {102, "tuning", 415, 466, 440},   {103, "velocity_curve", -1, 1, -0.6},
        {119, "reverb_amount", 0, 1, 0},  {129, "dynamics", 0, 60, 0},
    };
    ASSERT_EQ(table().size(), 130u);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const ParamSpec& s = table()[r.index];
        EXPECT_EQ(s.name, r.name);
        EXPECT_EQ(s.min, r.min);
        EXPECT_EQ(s.max, r.max);
        EXPECT_EQ(s.default_value, r.def);
        // The lookup gives an optional, so a name that is not found fails here too instead of
        // passing as index 0.
        EXPECT_EQ(Params::index(r.name), r.index);
    }
    for (const auto& row : table()) {
        SCOPED_TRACE(row.name);
        EXPECT_GT(row.help.size(), 10u);
        EXPECT_EQ(row.help.back(), '.');
    }
}

TEST(PianoParams, SetAcceptsRangesAndNamesTheFault) {
    struct Case {
        std::string_view name;
        double value;
        std::string error;  // empty: accepted
    };
    // Both ends of a range are accepted, as size 1.5 and seed 1e12 show. NaN is refused although
    // it is neither below the minimum nor above the maximum, so a plain pair of comparisons would
    // let it through. Names are case sensitive, and messages quote the name the caller used. The
    // knob 'pattern' takes even NaN.
    const Case cases[] = {
        {"pattern", NaN, ""},
        {"room", 0.3, ""},
        {"room", 2, "parameter 'room' = 2 out of range [0, 1]"},
        {"size", 1.5, ""},
        {"seed", 1e12, ""},
        {"seed", 1000000000001, "parameter 'seed' = 1000000000001 out of range [0, 1000000000000]"},
        {"aftersound", -36.5, "parameter 'aftersound' = -36.5 out of range [-36, -6]"},
        {"tuning", NaN, "parameter 'tuning' = NaN out of range [415, 466]"},
        {"Size", 1, "unknown parameter 'Size' (see `belmire-cli params`)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Params p;
        const Params before = p;
        EXPECT_EQ(error_of(p.set(c.name, c.value)), c.error);
        // A refused value must leave the whole set untouched. 'pattern' is accepted but has no
        // effect, and its NaN could not be compared with EXPECT_EQ anyway.
        if (!c.error.empty() || c.name == "pattern") {
            EXPECT_EQ(p, before);
        } else {
            EXPECT_EQ(p.get(c.name), c.value);
        }
    }
    // 'room' is a second name for reverb_amount: the value written under one is read under the
    // other.
    Params p;
    ASSERT_TRUE(p.set("room", 0.3));
    EXPECT_EQ(p.get("reverb_amount"), 0.3);
}

TEST(PianoParams, CurveTextsAndRangeEdges) {
    Params p;
    // The knob is checked before the bars, so even an all-zero curve is refused here.
    EXPECT_EQ(error_of(p.set_curve("tone", Bars{})),
              "'tone' takes no curve (those that do: hardness, strike, aftersound, sustain, damper, "
              "velocity_brightness, knock)");
    // The limit holds for both signs and includes its ends: ±2.5 passes, while 2.5 + 1e-6 below
    // does not.
    EXPECT_EQ(error_of(p.set_curve("sustain", Bars{2.5, 0, 0, 0, 0, 0, 0, -2.5})), "");
    EXPECT_EQ(error_of(p.set_curve("sustain", Bars{2.5 + 1e-6})),
              "curve of 'sustain': a bar beyond the slider's range of 2.5");
    // Each knob has its own limit, here 1. A NaN in any bar counts as beyond it.
    EXPECT_EQ(error_of(p.set_curve("knock", Bars{0, NaN})),
              "curve of 'knock': a bar beyond the slider's range of 1");
    // The refused calls stored nothing, so only the sustain curve is present.
    ASSERT_EQ(p.curves.size(), 1u);
    EXPECT_EQ(p.curves[0].knob, *Params::index("sustain"));

    ASSERT_TRUE(p.set_curve("hardness", Bars{0.1}));
    ASSERT_EQ(p.curves.size(), 2u);
    EXPECT_EQ(p.curves[0].knob, 3u);  // sorted by knob index
    // An all-zero curve removes the stored one instead of keeping an entry without effect.
    ASSERT_TRUE(p.set_curve("hardness", Bars{}));
    ASSERT_EQ(p.curves.size(), 1u);
    ASSERT_TRUE(p.set_curve("knock", Bars{}));  // zeros on a knob without a curve: no change
    EXPECT_EQ(p.curves.size(), 1u);
}

TEST(PianoParams, DamperCurveAtTheKeys) {
    Params p;
    ASSERT_TRUE(p.set("damper", 0.4));
    ASSERT_TRUE(p.set_curve("damper", Bars{0, 0, 0, -0.5, 0, 0, 0, 0}));
    const std::size_t damper = *Params::index("damper");
    struct Case {
        int midi;
        double value;
    };
    // The fourth bar acts fully at note 60 and fades to nothing at 48 and 72, so 54 and 66,
    // halfway, get half of it: 0.4 - 0.25 = 0.15. At 60 the sum 0.4 - 0.5 = -0.1 is held at 0, the
    // value the case expects.
    const Case cases[] = {{21, 0.4}, {47, 0.4}, {48, 0.4}, {54, 0.4 - 0.25}, {60, 0.0},
                          {66, 0.4 - 0.25}, {72, 0.4}, {108, 0.4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.midi);
        // Keys count from 0 at MIDI note 21, so note 108 is key 87.
        EXPECT_DOUBLE_EQ(p.at_key(static_cast<std::size_t>(c.midi - 21))[damper], c.value);
    }
    // Without curves every key has the knob set's own values.
    EXPECT_EQ(Params{}.at_key(40), Params{}.values);
}

TEST(PianoParams, MacroKnobsExpand) {
    // Moves one macro knob from an otherwise default set, so every difference in the result comes
    // from that knob.
    const auto resolved_with = [](std::string_view knob, double value) {
        Params p;
        EXPECT_TRUE(p.set(knob, value));
        return p.resolved();
    };
    const Params bright = resolved_with("tone", 1);
    EXPECT_DOUBLE_EQ(bright.get("hardness"), 0.75);
    EXPECT_DOUBLE_EQ(bright.get("transient"), 1);
    EXPECT_DOUBLE_EQ(bright.get("string_ring"), 0.7);
    // Tone moves aftersound by 4 either way from its default of -21.99, giving -17.99 at 1 and
    // -25.99 at 0.
    EXPECT_DOUBLE_EQ(bright.get("aftersound"), -17.99);
    EXPECT_DOUBLE_EQ(bright.get("treble_taper"), 0.65);
    EXPECT_DOUBLE_EQ(bright.get("hammer_noise"), 0.65);
    // This knob is scaled by powers of two: about 2.46 at full tone and its reciprocal, about
    // 0.41, at none.
    EXPECT_DOUBLE_EQ(bright.get("hf_sustain"), std::exp2(1.3));

    const Params warm = resolved_with("tone", 0);
    EXPECT_DOUBLE_EQ(warm.get("aftersound"), -25.99);
    EXPECT_DOUBLE_EQ(warm.get("treble_taper"), 1);
    EXPECT_DOUBLE_EQ(warm.get("hf_sustain"), std::exp2(-1.3));

    // A mix of 0 must silence the four knobs exactly, hence the exact comparison instead of a near
    // one.
    const Params dry = resolved_with("resonance_mix", 0);
    for (auto knob : {"body", "soundboard", "resonance", "string_ring"}) EXPECT_EQ(dry.get(knob), 0) << knob;
    const Params wet = resolved_with("resonance_mix", 2);
    EXPECT_DOUBLE_EQ(wet.get("body"), 0.9);
    EXPECT_DOUBLE_EQ(wet.get("soundboard"), 1);
    EXPECT_DOUBLE_EQ(wet.get("resonance"), 1);
    EXPECT_DOUBLE_EQ(wet.get("string_ring"), 0.8);

    // With the macro knobs at their defaults, resolving changes nothing and carries the curves
    // along.
    Params curved;
    ASSERT_TRUE(curved.set_curve("knock", Bars{0.5}));
    EXPECT_EQ(curved.resolved(), curved);
}

TEST(PianoParams, TextForm) {
    Params p;
    const std::string text = p.text();
    EXPECT_TRUE(text.starts_with(
        "Params { values: [1.0, 1.0, 1.0, 0.5, 0.8, 25.0, 1.5, 0.45, 5.0, 2.0, -21.99, 1.0,"))
        << text;
    EXPECT_TRUE(text.ends_with("], curves: [] }")) << text;
    ASSERT_TRUE(p.set("seed", 1e12));
    // Large whole numbers are written out in full with a trailing .0, whereas the tiny bar below
    // uses an exponent.
    EXPECT_NE(p.text().find(", 1000000000000.0, "), std::string::npos);
    // A curve prints as its knob index and all eight bars, so hardness appears as 3.
    ASSERT_TRUE(p.set_curve("hardness", Bars{0.5, 0, 0, 0, 0, 0, 0, 1e-5}));
    EXPECT_TRUE(p.text().ends_with("curves: [(3, [0.5, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1e-5])] }"))
        << p.text();
}

TEST(PianoParams, QualityNames) {
    using piano_engine::render::QualityLevel;
    EXPECT_EQ(piano_engine::render::name(QualityLevel::Draft), "Draft");
    EXPECT_EQ(piano_engine::render::name(QualityLevel::Regular), "Regular");
    EXPECT_EQ(piano_engine::render::name(QualityLevel::Final), "Final");
}

TEST(PianoParamsDeath, UnknownNameStops) {
    // The death test runs the call in a child process and matches the message on its error output.
    // Unlike set, get has no way to return an error.
    EXPECT_DEATH((void)Params{}.get("Size"), "unknown param Size");
}
