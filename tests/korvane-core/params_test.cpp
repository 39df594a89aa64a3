/*
 * Checks the knob table and the Params set built on it: which names exist and at which index, what
 * values and curves are accepted, and the exact error texts. Values are stored by table index, and
 * names, aliases included, are resolved to that index first. Curves sit beside the values as eight
 * offsets for a few knobs, and the piano block is shared JSON. Most tests start from a default
 * set, make one change and look at both the reported error and the state left behind.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "korvane_core/params/params.hpp"

using namespace korvane_core::params;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// Turns success into an empty text, so a table row can state success and failure in one column.
std::string error_of(const std::expected<void, std::string>& r) { return r ? "" : r.error(); }

}  // namespace

// Pins index, range and default together. A knob added or removed in the middle shifts the later
// rows, so the row at the next seam fails as well as the count.
TEST(KnobTable, RowsAndTheirNumbers) {
    ASSERT_EQ(table().size(), 145u);
    struct Row {
        std::size_t index;
        std::string_view name;
        double min, max, def;
    };
    // Rows chosen for their odd numbers and at the seams between the table's groups.
    const Row rows[] = {
        {0, "engine", 0, 1, 0},           {16, "pe_aftersound", -36, -6, -21.99},
        {31, "pe_air_q", 0, 6, 0},        {32, "string_count", 1, 10, 6},
        {35, "string_sustain", 0.2, 30, 6}, {36, "string_hf", 50, 5000, 1000},
        {51, "pluck_point", 0.03, 0.5, 0.18}, {52, "pluck_soft", 0, 1, 0.6},
        {64, "rattle", -80, 0, -80},      {87, "body_ring", 0.05, 1.5, 0.134},
        {104, "amp_on", 0, 1, 0},         {118, "amp_level", -24, 12, 0},
        {126, "dynamic_range", 12, 54, 25}, {127, "tuning", 415, 466, 440},
        {128, "eq_63", -12, 12, 0},       {136, "reverb_amount", 0, 1, 0},
        {138, "reverb_size", 0, 1, 0.5},  {142, "gain", -40, 12, 0},
        {143, "space_level", -12, 12, 0}, {144, "dynamics", 0, 60, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const ParamSpec& s = spec(r.index);
        EXPECT_EQ(s.name, r.name);
        EXPECT_EQ(s.min, r.min);
        EXPECT_EQ(s.max, r.max);
        EXPECT_EQ(s.default_value, r.def);
        EXPECT_EQ(Params::index(r.name), r.index);
    }
}

TEST(KnobTable, NamesAndHelpTexts) {
    std::set<std::string_view> names;
    for (const auto& row : table()) {
        SCOPED_TRACE(row.name);
        // insert reports false for a name already in the set, which is how duplicates are caught.
        EXPECT_TRUE(names.insert(row.name).second);
        for (char c : row.name) EXPECT_TRUE(std::islower(static_cast<unsigned char>(c)) || std::isdigit(c) || c == '_');
        // Must stop the test on failure, since front() and back() below are undefined on an empty
        // text.
        ASSERT_GT(row.help.size(), 10u);
        EXPECT_TRUE(std::isupper(static_cast<unsigned char>(row.help.front())) || std::isdigit(row.help.front()));
        EXPECT_EQ(row.help.back(), '.');
    }
}

TEST(KnobTable, DefaultKnobSetFollowsTheDefaultColumn) {
    const Params p;
    ASSERT_EQ(p.values.size(), 145u);
    for (std::size_t i = 0; i < 145; ++i) EXPECT_EQ(p.values[i], spec(i).default_value);
    EXPECT_TRUE(p.curves.empty());
    EXPECT_FALSE(p.piano);
}

// Three other names lead to two knobs: room and reverb_mix to 136, room_size to 138. Matching
// respects case and trims nothing, so "room " is unknown.
TEST(Params, LookupIsExactWithAliasesFirst) {
    struct Case {
        std::string_view name;
        std::optional<std::size_t> index;
    };
    const Case cases[] = {
        {"room", 136}, {"reverb_mix", 136}, {"room_size", 138}, {"reverb_amount", 136},
        {"Room", std::nullopt}, {"room ", std::nullopt}, {"pattern", std::nullopt},
        {"", std::nullopt}, {"GAIN", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Params::index(c.name), c.index) << "'" << c.name << "'";

    // An alias has no storage of its own: a value set under the knob's name is read back under
    // both aliases.
    Params p;
    ASSERT_TRUE(p.set("reverb_amount", 0.25));
    EXPECT_EQ(p.get("reverb_mix"), 0.25);
    EXPECT_EQ(p.get("room"), 0.25);
}

TEST(Params, SetChecksNameAndRange) {
    struct Case {
        std::string_view name;
        double value;
        std::string_view error;  // empty: the set succeeds
        std::string_view knob;   // the knob that must then hold the value
    };
    // Both ends of a range are allowed, so gain takes 12 and -40 but not 12.5. NaN is refused like
    // any value out of range. Messages repeat the name as the caller gave it, 'room' and not
    // 'reverb_amount'. The name "pattern" is accepted with any number, even NaN, yet stores
    // nothing.
    const Case cases[] = {
        {"room", 0.3, "", "reverb_amount"},
        {"room_size", 0.9, "", "reverb_size"},
        {"reverb_mix", 1, "", "reverb_amount"},
        {"gain", 12, "", "gain"},
        {"gain", -40, "", "gain"},
        {"gain", 12.5, "parameter 'gain' = 12.5 out of range [-40, 12]", ""},
        {"gain", -40.000001, "parameter 'gain' = -40.000001 out of range [-40, 12]", ""},
        {"tuning", NaN, "parameter 'tuning' = NaN out of range [415, 466]", ""},
        {"tuning", INF, "parameter 'tuning' = inf out of range [415, 466]", ""},
        {"pe_aftersound", -5, "parameter 'pe_aftersound' = -5 out of range [-36, -6]", ""},
        {"pe_hf_ceiling", 12001, "parameter 'pe_hf_ceiling' = 12001 out of range [0, 12000]", ""},
        {"room", 2, "parameter 'room' = 2 out of range [0, 1]", ""},
        {"Room", 0.3, "unknown parameter 'Room' (see `korvane-cli params`)", ""},
        {"nope", 0, "unknown parameter 'nope' (see `korvane-cli params`)", ""},
        {"pattern", 12345, "", ""},
        {"pattern", NaN, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = " + std::to_string(c.value));
        Params p;
        // Kept to show that a refused value leaves the whole set as it was, not just the knob
        // named.
        const Params before = p;
        EXPECT_EQ(error_of(p.set(c.name, c.value)), c.error);
        if (c.knob.empty()) {
            EXPECT_EQ(p, before);  // failures and "pattern" change nothing
        } else {
            EXPECT_EQ(p.get(c.knob), c.value);
        }
    }
}

// Where set returns an error, get ends the process. This holds even for "pattern", which set
// accepts, so callers must not read back every name they could set.
TEST(ParamsDeathTest, GetOfAnUnknownNameStops) {
    const Params p;
    EXPECT_DEATH((void)p.get("pattern"), "unknown param pattern");
    Params shortened;
    // gain has index 142, far past the 10 values left. The lookup must stop with a message before
    // it reads beyond the end.
    shortened.values.resize(10);
    EXPECT_DEATH((void)shortened.get("gain"), "knob set shorter");
}

TEST(Params, OutputGainIsGainPlusSpaceLevel) {
    Params p;
    EXPECT_EQ(p.output_gain_db(), 0.0);
    ASSERT_TRUE(p.set("gain", -6));
    ASSERT_TRUE(p.set("space_level", 2.5));
    // -6 + 2.5 is exact in binary, so plain equality is fine here.
    EXPECT_EQ(p.output_gain_db(), -3.5);
}

// A bar is an offset up or down and may be as large as the knob's whole range, max - min: 5000 -
// 50 = 4950 for string_hf and 30 - 0.2 = 29.8 for string_sustain. Just four knobs take a curve.
TEST(Params, SetCurveChecksKnobAndBars) {
    // 2e-9 over the limit is refused, while 1e-10 over it passes, so the slack for rounding lies
    // between the two.
    const double just_over = 4950 + 2e-9;
    struct Case {
        std::string_view name;
        Bars bars;
        std::string_view error;
    };
    const Case cases[] = {
        {"string_hf", {4950, 0, 0, 0, 0, 0, 0, -4950}, ""},
        {"string_hf", {0, 0, 0, 4950 + 1e-10, 0, 0, 0, 0}, ""},  // within the slack
        {"string_hf", {0, 0, 0, 0, 0, 0, 0, just_over}, "curve of 'string_hf': a bar beyond the slider's range of 4950"},
        {"string_sustain", {0, -30, 0, 0, 0, 0, 0, 0}, "curve of 'string_sustain': a bar beyond the slider's range of 29.8"},
        {"pluck_soft", {NaN, 0, 0, 0, 0, 0, 0, 0}, "curve of 'pluck_soft': a bar beyond the slider's range of 1"},
        {"pluck_point", {0, 0, INF, 0, 0, 0, 0, 0}, "curve of 'pluck_point': a bar beyond the slider's range of 0.47"},
        {"room", {0.1, 0, 0, 0, 0, 0, 0, 0},
         "'room' takes no curve (those that do: string_sustain, string_hf, pluck_soft, pluck_point)"},
        {"gain", {1, 0, 0, 0, 0, 0, 0, 0},
         "'gain' takes no curve (those that do: string_sustain, string_hf, pluck_soft, pluck_point)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Params p;
        EXPECT_EQ(error_of(p.set_curve(c.name, c.bars)), c.error);
        if (c.error.empty()) {
            ASSERT_EQ(p.curves.size(), 1u);
            EXPECT_EQ(p.curves[0].knob, *Params::index(c.name));
            // The bars are stored as given: one that is within the slack is not pulled back to
            // 4950.
            EXPECT_EQ(p.curves[0].bars, c.bars);
        } else {
            EXPECT_TRUE(p.curves.empty());
        }
    }
}

// pluck_point (index 51) is set before string_sustain (35), yet the list comes out by index.
// Setting pluck_point again replaces its bars and adds no second entry.
TEST(Params, CurvesAreKeptOnePerKnobInIndexOrder) {
    Params p;
    const Bars first{0.1, 0, 0, 0, 0, 0, 0, 0};
    const Bars second{0, 0.2, 0, 0, 0, 0, 0, 0};
    const Bars sustain{1, 1, 1, 1, 1, 1, 1, 1};
    ASSERT_TRUE(p.set_curve("pluck_point", first));
    ASSERT_TRUE(p.set_curve("string_sustain", sustain));
    ASSERT_TRUE(p.set_curve("pluck_point", second));

    const auto named = p.named_curves();
    ASSERT_EQ(named.size(), 2u);
    EXPECT_EQ(named[0].first, "string_sustain");
    EXPECT_EQ(named[0].second, sustain);
    EXPECT_EQ(named[1].first, "pluck_point");
    EXPECT_EQ(named[1].second, second);

    // A failed curve leaves the stored one alone; a flat one (negative zeros too) removes it.
    EXPECT_FALSE(p.set_curve("pluck_point", Bars{1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(p.curves.size(), 2u);
    ASSERT_TRUE(p.set_curve("pluck_point", Bars{-0.0, 0, 0, 0, 0, 0, 0, -0.0}));
    ASSERT_EQ(p.curves.size(), 1u);
    EXPECT_EQ(p.named_curves()[0].first, "string_sustain");
}

// The text is split at the equals sign and the commas, and blanks around the parts are dropped.
// Numbers are checked before they are counted: "pluck_soft=" has one empty part and is reported as
// an invalid number, not as too few bars. What reads well then meets the same knob and range
// checks as set_curve.
TEST(Params, ApplyCurveReadsTheTextForm) {
    struct Case {
        std::string_view text;
        std::string_view error;
        std::string_view knob;  // the knob that then has a curve
        Bars bars;
    };
    const Case cases[] = {
        {" pluck_soft = 0.1, 0.1,0,0,0,0,0,-0.2 ", "", "pluck_soft", {0.1, 0.1, 0, 0, 0, 0, 0, -0.2}},
        {"string_hf=+1e3,-1E3,.5,5.,0,0,0,\t7 ", "", "string_hf", {1000, -1000, 0.5, 5, 0, 0, 0, 7}},
        {"pluck_soft=0.1,0.2", "a curve has 8 bars (C1 to C8): 'pluck_soft=0.1,0.2'", "", {}},
        {"pluck_soft=1,2,3,4,5,6,7,8,9", "a curve has 8 bars (C1 to C8): 'pluck_soft=1,2,3,4,5,6,7,8,9'", "", {}},
        {"pluck_soft=0.1,,0,0,0,0,0,0", "invalid number in 'pluck_soft=0.1,,0,0,0,0,0,0'", "", {}},
        {"pluck_soft=", "invalid number in 'pluck_soft='", "", {}},
        {"pluck_soft=0x1,0,0,0,0,0,0,0", "invalid number in 'pluck_soft=0x1,0,0,0,0,0,0,0'", "", {}},
        {"pluck_soft=1 2,0,0,0,0,0,0,0", "invalid number in 'pluck_soft=1 2,0,0,0,0,0,0,0'", "", {}},
        {"pluck_soft=+-1,0,0,0,0,0,0,0", "invalid number in 'pluck_soft=+-1,0,0,0,0,0,0,0'", "", {}},
        {"pluck_soft 0.1", "expected knob=b1,...,b8, got 'pluck_soft 0.1'", "", {}},
        // Words for non-numbers read as numbers; the bar check then refuses them.
        {"pluck_soft=nan,0,0,0,0,0,0,0", "curve of 'pluck_soft': a bar beyond the slider's range of 1", "", {}},
        {"pluck_soft=0,0,0,-inf,0,0,0,0", "curve of 'pluck_soft': a bar beyond the slider's range of 1", "", {}},
        {"pluck_soft=1e999,0,0,0,0,0,0,0", "curve of 'pluck_soft': a bar beyond the slider's range of 1", "", {}},
        {"room=1,0,0,0,0,0,0,0",
         "'room' takes no curve (those that do: string_sustain, string_hf, pluck_soft, pluck_point)", "", {}},
        {"pluck_soft=1e-400,0,0,0,0,0,0,0", "", "", {}},  // underflows to zero: a flat curve
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Params p;
        EXPECT_EQ(error_of(p.apply_curve(c.text)), c.error);
        // An empty knob covers refused texts and also the flat curve, which succeeds but leaves
        // nothing stored.
        if (c.knob.empty()) {
            EXPECT_TRUE(p.curves.empty());
        } else {
            ASSERT_EQ(p.named_curves().size(), 1u);
            EXPECT_EQ(p.named_curves()[0].first, c.knob);
            EXPECT_EQ(p.named_curves()[0].second, c.bars);
        }
    }
}

TEST(Params, IterListsTheTableInOrder) {
    Params p;
    ASSERT_TRUE(p.set("tuning", 442));
    const auto pairs = p.iter();
    ASSERT_EQ(pairs.size(), 145u);
    EXPECT_EQ(pairs.front().first, "engine");
    EXPECT_EQ(pairs[127].first, "tuning");
    EXPECT_EQ(pairs[127].second, 442);
    EXPECT_EQ(pairs.back().first, "dynamics");
    // The list is as long as the values, not the table, so a shortened set can be listed without
    // reading past its end.
    p.values.resize(3);
    EXPECT_EQ(p.iter().size(), 3u);
}

// Copying a set copies only the pointer to the piano block, which the const element type keeps
// from being changed through either copy. Equality looks at the JSON itself, and a set without a
// block differs from one that has it.
TEST(Params, CopiesShareThePianoBlockAndCompareByContent) {
    Params a;
    a.piano = std::make_shared<const nlohmann::json>(nlohmann::json{{"hardness", 0.5}});
    Params b = a;
    EXPECT_EQ(b.piano.get(), a.piano.get());
    EXPECT_EQ(a, b);

    Params c = a;
    c.piano = std::make_shared<const nlohmann::json>(nlohmann::json{{"hardness", 0.5}});
    EXPECT_EQ(a, c);  // another block with equal JSON
    c.piano = std::make_shared<const nlohmann::json>(nlohmann::json{{"hardness", 0.6}});
    EXPECT_NE(a, c);
    c.piano = nullptr;
    EXPECT_NE(a, c);

    Params d = a;
    ASSERT_TRUE(d.set_curve("pluck_soft", Bars{0, 0, 0, 0, 0, 0, 0, 0.5}));
    EXPECT_NE(a, d);
}

TEST(Params, DebugTextNamesTheMembers) {
    Params p;
    const std::string plain = p.debug_text();
    // Whole numbers keep a decimal place, as in 0.0.
    EXPECT_TRUE(plain.starts_with("Params { values: [0.0, 0.0, 1.2, 0.5, 0.0, 0.6, 4500.0, ")) << plain;
    EXPECT_TRUE(plain.ends_with(", 0.0, 0.0], curves: [], piano: None }")) << plain;

    ASSERT_TRUE(p.set_curve("string_sustain", Bars{1, 0, 0, 0, 0, 0, 0, -0.25}));
    // The keys go in as b, a and come out as a, b, because nlohmann's default object type sorts
    // them. Equal blocks thus give equal text whatever order they were built in.
    p.piano = std::make_shared<const nlohmann::json>(nlohmann::json{{"b", 1}, {"a", "x"}});
    const std::string full = p.debug_text();
    // A curve is written with its knob's index, 35 for string_sustain, and not with the name.
    EXPECT_TRUE(full.ends_with(
        "curves: [(35, [1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, -0.25])], piano: Some({\"a\":\"x\",\"b\":1}) }"))
        << full;

    // Sets that differ by the least step of one value give different texts: caches key on it.
    Params q;
    // 0.18 is the default of pluck_point, and nextafter gives the very next double above it. A
    // text rounded to fewer digits than a double needs would make the two sets look the same.
    ASSERT_TRUE(q.set("pluck_point", std::nextafter(0.18, 1.0)));
    EXPECT_NE(q.debug_text(), Params().debug_text());
    EXPECT_EQ(Params().debug_text(), Params().debug_text());
}
