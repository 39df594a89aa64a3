/*
 * Checks the text and JSON that the three listing functions return, calling them in this process
 * rather than through the built tool. Expected values come mostly from the preset and parameter
 * tables themselves, so a new entry there needs no change here, while a few fixed strings and
 * counts pin the layout. Text goes through a line splitter and JSON through the parser, after
 * which member names are compared in order. The fixture selects the guitar product before each
 * test, so no test depends on what ran earlier.
 */
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "korvane/cli/json.hpp"
#include "korvane/cli/listings.hpp"
#include "korvane/presets/base_preset.hpp"
#include "korvane/presets/built_ins.hpp"
#include "korvane/product/product.hpp"
#include "korvane_core/params/table.hpp"

namespace {

using korvane::cli::Json;

// Blank lines inside the text are kept as empty strings, but a final newline adds no entry:
// "a\n\nb\n" gives three.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Names come in the order the object iterates them, so comparing with a literal list checks the
// order as well as the set.
std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> out;
    for (const auto& [k, _] : object.items()) out.push_back(k);
    return out;
}

// Strings compare byte by byte, so capitals sort before the underscore and that before small
// letters. An empty list passes.
bool byte_ordered(const std::vector<std::string>& names) { return std::is_sorted(names.begin(), names.end()); }

class Listings : public ::testing::Test {
protected:
    void SetUp() override { korvane::product::set_current(korvane::product::GUITAR); }
};

TEST_F(Listings, PresetsText) {
    const auto text = korvane::cli::presets_listing(false);
    const auto l = lines(text);
    const auto& presets = korvane::built_ins();
    // Three lines come before the presets: the default sound, a blank and the heading. Stopping
    // here on a mismatch keeps the indexing below in range.
    ASSERT_EQ(l.size(), 3 + presets.size());
    EXPECT_EQ(l[0], "default        A steel-string acoustic that fits anywhere: clear and balanced, a warm body under "
                    "bright strings, strummed or picked (the player shows it as Durezad Ezurazev Udediv)");
    EXPECT_EQ(l[1], "");
    EXPECT_EQ(l[2], "The set the player lists (--preset \"" + presets.front().name + "\"):");
    for (std::size_t i = 0; i < presets.size(); ++i) {
        const auto& p = presets[i];
        // A name of 10 characters gets 6 spaces and then the separator, so its description starts
        // at index 17. The test for 16 keeps the unsigned subtraction from wrapping on longer
        // names, which get the separator alone.
        const std::size_t pad = p.name.size() < 16 ? 16 - p.name.size() : 0;  // names here are ASCII
        EXPECT_EQ(l[3 + i], p.name + std::string(pad, ' ') + " " + p.description);
    }
}

TEST_F(Listings, PresetsJsonHoldsTheBasePresetOnly) {
    const auto text = korvane::cli::presets_listing(true);
    // The parser ignores trailing white space, so the closing newline has to be checked on the raw
    // text.
    ASSERT_TRUE(text.ends_with("]\n"));
    const auto doc = Json::parse(text);
    ASSERT_EQ(doc.size(), 1u);
    EXPECT_EQ(keys(doc[0]), (std::vector<std::string>{"description", "name", "params"}));
    EXPECT_EQ(doc[0]["name"], "default");
    const auto& params = doc[0]["params"];
    EXPECT_EQ(params.size(), korvane_core::params::COUNT);
    EXPECT_TRUE(byte_ordered(keys(params)));
    // Exact equality means a default must survive being printed and read back unchanged. With the
    // size check above, it also rules out extra members.
    for (const auto& row : korvane_core::params::table()) EXPECT_EQ(params[std::string(row.name)].get<double>(), row.default_value);
}

TEST_F(Listings, ParamsTextOneLinePerKnob) {
    const auto l = lines(*korvane::cli::params_listing(false));
    const auto table = korvane_core::params::table();
    ASSERT_EQ(l.size(), table.size());
    // The value is right-aligned: the 0 stands at index 27, where the last digit of 440 stands in
    // the tuning line below.
    EXPECT_EQ(l[0].substr(0, 29), "engine                     0 ");
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(l[i].substr(0, table[i].name.size()), table[i].name);
        // Index 20 is the gap after the name column, so a name of more than 20 characters would
        // fail here.
        EXPECT_EQ(l[i][20], ' ');
        EXPECT_TRUE(l[i].ends_with("]  " + std::string(table[i].help))) << l[i];
    }
    // The space after the name keeps a longer name that merely begins with it from matching.
    const auto tuning = std::find_if(l.begin(), l.end(), [](const auto& s) { return s.starts_with("tuning "); });
    ASSERT_NE(tuning, l.end());
    EXPECT_TRUE(tuning->starts_with("tuning                   440 [415 .. 466]  ")) << *tuning;
}

TEST_F(Listings, ParamsJsonMembersLabelsPanelsAndCurves) {
    const auto doc = Json::parse(*korvane::cli::params_listing(true));
    const auto table = korvane_core::params::table();
    ASSERT_EQ(doc.size(), table.size());
    const auto sound = korvane::player_preset("default");
    ASSERT_TRUE(sound);
    int curves = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& k = doc[i];
        EXPECT_EQ(keys(k), (std::vector<std::string>{"curve", "default", "hint", "label", "max", "min", "name", "panel",
                                                     "tavrin", "tavrin_curve"}));
        EXPECT_EQ(k["name"], table[i].name);
        // The preset's values are in table order, so one index serves the table, the listing and
        // the sound.
        EXPECT_EQ(k["tavrin"].get<double>(), sound->values[i]);
        // Each true adds 1, which makes the sum the number of knobs that accept a curve.
        curves += k["curve"].get<bool>();
    }
    EXPECT_EQ(curves, 4);
    // Finds an entry by name and returns a copy, so these checks do not depend on row order. Ask
    // only for names the table holds.
    auto knob = [&](std::string_view name) {
        return *std::find_if(doc.begin(), doc.end(), [&](const Json& k) { return k["name"] == name; });
    };
    EXPECT_EQ(knob("string_hf")["curve"], true);
    EXPECT_EQ(knob("pluck_point")["curve"], true);
    EXPECT_EQ(knob("gain")["curve"], false);
    EXPECT_EQ(knob("engine")["panel"], nullptr);
    EXPECT_EQ(knob("engine")["label"], "Piano engine");
    EXPECT_EQ(knob("eq_1k")["panel"], "EQ");
    EXPECT_EQ(knob("pluck_vary")["label"], "Variation");
    EXPECT_EQ(knob("tuning")["label"], "Tuning");
    // The default sound has no curves, so no knob has absolute bars.
    for (const auto& k : doc) EXPECT_EQ(k["tavrin_curve"], nullptr);
}

TEST_F(Listings, SelectionsTextAndJson) {
    const auto l = lines(korvane::cli::selections_listing(false));
    // Two blocks of a heading and its choices: 1 + 12 + 1 + 17 = 31, which puts the second heading
    // at index 13.
    ASSERT_EQ(l.size(), 31u);
    EXPECT_EQ(l[0], "Space (--space): sets Reverb & output");
    EXPECT_TRUE(l[1].starts_with("  Dry             ")) << l[1];
    EXPECT_EQ(l[13], "Amplifier (--amplifier): sets Amp, Cabinet");
    EXPECT_TRUE(l[14].starts_with("  Off             ")) << l[14];

    const auto doc = Json::parse(korvane::cli::selections_listing(true));
    ASSERT_EQ(doc.size(), 2u);
    // Both arrays are indexed by selection, Space first and Amplifier second. Each choice in a
    // selection must list the same number of knobs.
    const std::size_t knobs[] = {7, 22};
    const std::size_t choices[] = {12, 17};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(keys(doc[i]), (std::vector<std::string>{"choices", "name", "panels"}));
        ASSERT_EQ(doc[i]["choices"].size(), choices[i]);
        for (const auto& c : doc[i]["choices"]) {
            EXPECT_EQ(keys(c), (std::vector<std::string>{"about", "knobs", "name", "product"}));
            EXPECT_EQ(c["knobs"].size(), knobs[i]);
            EXPECT_TRUE(byte_ordered(keys(c["knobs"])));
            if (i == 0) {
                EXPECT_EQ(c["product"], nullptr);
            }
        }
    }
    EXPECT_EQ(doc[1]["panels"], Json::parse(R"(["Amp", "Cabinet"])"));
    EXPECT_EQ(doc[1]["choices"][1]["product"], "Korvane");
    EXPECT_EQ(doc[0]["choices"][11]["knobs"]["reverb_amount"], 0.5);  // Cavern's own setting over its type
}

}  // namespace
