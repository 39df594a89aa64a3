/*
 * Checks the words shown for parameter names, and that the slider panels and the parameter table
 * agree on which knobs exist and where each one sits.
 */
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "korvane/live/label.hpp"
#include "korvane/live/panels.hpp"
#include "korvane_core/params/table.hpp"

namespace {

// Without a label of its own, a name gets blanks for underscores and a capital first character: ß
// grows to SS, while "_x" keeps its small x because the underscore comes first. Two names may
// share a label, as with "Movement", so a label cannot serve as a key.
TEST(Labels, OwnLabelsAndMadeUpOnes) {
    struct Case {
        const char* name;
        const char* label;
    } cases[] = {
        {"eq_8k", "EQ 8 kHz"},
        {"reverb_predelay", "Reverb pre-delay"},
        {"pluck_vary", "Variation"},
        {"pe_beating", "Movement"},
        {"pe_polarization", "Movement"},
        {"engine", "Piano engine"},
        {"string_count", "String count"},
        {"reverb_amount", "Reverb amount"},
        {"string_plain_bend", "String plain bend"},
        {"", ""},
        {"_x", " x"},
        {"ßa_b", "SSa b"},
        {"\xff_x", "\xff x"},
    };
    for (const auto& c : cases) EXPECT_EQ(korvane::live::label(c.name), c.label) << c.name;
}

TEST(Panels, EveryPanelKnobIsATableKnobOnOnePanel) {
    const auto panels = korvane::live::slider_panels();
    ASSERT_EQ(panels.size(), 14u);
    EXPECT_EQ(panels.front().name, "Pluck");
    EXPECT_EQ(panels.back().name, "Touch");
    std::set<std::string_view> seen;
    for (const auto& p : panels)
        for (auto k : p.knobs) {
            EXPECT_TRUE(korvane_core::params::find_spec(k)) << k;
            // The insert fails for a knob already seen, on this panel or an earlier one.
            EXPECT_TRUE(seen.insert(k).second) << k;
            EXPECT_EQ(korvane::live::panel_of(k), p.name);
        }
    int on_none = 0;
    // An empty result counts as 1, so a new table row left off the panels changes the total below.
    for (const auto& row : korvane_core::params::table()) on_none += !korvane::live::panel_of(row.name);
    EXPECT_EQ(on_none, 33);
    EXPECT_EQ(korvane::live::panel_of("gain"), "Reverb & output");
    EXPECT_FALSE(korvane::live::panel_of("engine"));
}

}  // namespace
