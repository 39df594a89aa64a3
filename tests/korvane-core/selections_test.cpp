/*
 * Checks the named choices for the space and amplifier knobs, from a typed name to knob values and
 * back. A name is reduced to its letters and digits to find its choice, the choice is expanded
 * into knob values, and applying it writes them into a parameter set, from which the current
 * choice is read again. The lists are constant, so the parameter set is the one thing that
 * changes, and tests start from a fresh one. Small lists with deliberate mistakes show that bad
 * constant data stops the program.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "korvane_core/reverb/reverb_types.hpp"
#include "korvane_core/params/params.hpp"
#include "korvane_core/selections/plain.hpp"
#include "korvane_core/selections/selector.hpp"

using namespace korvane_core;
using namespace korvane_core::selections;
using params::Params;

namespace {

// A missing name fails the test but lets it run on with an empty choice, which is static so that
// the returned reference stays valid.
const Choice& choice(const Selector& s, std::string_view name) {
    const Choice* c = Selector::find(s.choices, name);
    if (c != nullptr) return *c;
    ADD_FAILURE() << "no choice " << name;
    static const Choice none{};
    return none;
}

// No match becomes "(none)", so that it can be compared and printed like a name.
std::string current_name(const Selector& s, const Params& p) {
    const Choice* c = s.current(p.values);
    return c ? std::string(c->name) : "(none)";
}

}  // namespace

TEST(Plain, KeepsLettersAndDigitsInLowerCase) {
    struct Case {
        std::string_view in, out;
    };
    // The ill-formed literal is split before the b because b is a hex digit and would otherwise be
    // read as part of the escape; its last two bytes start a three-byte character that never ends.
    // In the İ case the combining dot stays, though it is neither a letter nor a digit itself.
    const Case cases[] = {
        {"Player  Perspective!", "playerperspective"},
        {"player-perspective", "playerperspective"},
        {"PLAYER PERSPECTIVE", "playerperspective"},
        {"Tube 15", "tube15"},
        {"Ärger ÜBER Öl", "ärgerüberöl"},
        {"Зал №3", "зал3"},
        {"İ", "i\u0307"},          // full mapping: two characters
        {"\u0663x\u00b2", "\u0663x\u00b2"},  // Arabic-Indic three and superscript two are digits
        {"a\xff\xfe" "b\xe2\x82", "ab"},  // ill-formed bytes dropped
        {"🎸 rock", "rock"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(plain(c.in), c.out) << c.in;
}

TEST(Selections, ListsInTheirOrder) {
    ASSERT_EQ(selectors().size(), 2u);
    // Addresses are compared: the list must hold the very object that space() returns, not an
    // equal copy.
    EXPECT_EQ(&selectors()[0], &space());
    EXPECT_EQ(space().name, "Space");
    EXPECT_EQ(amplifier().name, "Amplifier");
    EXPECT_EQ(space().level_knob, "space_level");
    EXPECT_EQ(amplifier().level_knob, "amp_level");
    // The sizes are asserted first because the checks below index into the lists.
    ASSERT_EQ(space().choices.size(), 12u);
    ASSERT_EQ(amplifier().choices.size(), 17u);
    EXPECT_EQ(space().choices.front().name, "Dry");
    EXPECT_EQ(space().choices.back().name, "Cavern");
    EXPECT_EQ(amplifier().choices[0].product, std::nullopt);
    EXPECT_EQ(amplifier().choices[12].name, "Metal Stack");
    EXPECT_EQ(amplifier().choices[12].product, "Korvane");
    EXPECT_EQ(amplifier().choices[13].product, "Dravel");
    EXPECT_EQ(amplifier().knobs.size(), 22u);
}

TEST(Selections, FindMatchesThePlainForm) {
    struct Case {
        const Selector* list;
        std::string_view typed;
        std::string_view found;  // empty: nothing
    };
    // The whole plain form has to match, so one letter more finds nothing, and a name from the
    // other list is not found either. Empty input matches no choice.
    const Case cases[] = {
        {&space(), "PLAYER PERSPECTIVE", "Player Perspective"},
        {&space(), "player-perspective", "Player Perspective"},
        {&space(), "Player  Perspective!", "Player Perspective"},
        {&space(), "Player Perspectives", ""},
        {&space(), "cavern", "Cavern"},
        {&space(), "Rock Stack", ""},
        {&amplifier(), "rock_stack", "Rock Stack"},
        {&amplifier(), "TUBE-15", "Tube 15"},
        {&amplifier(), "", ""},
    };
    for (const auto& c : cases) {
        const Choice* got = Selector::find(c.list->choices, c.typed);
        EXPECT_EQ(got ? got->name : std::string_view{}, c.found) << c.typed;
    }
}

TEST(Selections, ValuesOfCavernAndDry) {
    const auto types = dsp::reverb_types();
    const auto cavern = std::ranges::find(types, "Cavern", &dsp::ReverbType::name);
    ASSERT_NE(cavern, types.end());
    const auto& v = cavern->values;
    // Order counts in this comparison, with the level knob first. Decay to character come from
    // positions 1 to 5 of the reverb type, while the amount is written out here and not taken from
    // v[0].
    const std::vector<KnobValue> cavern_values = {
        {"space_level", 0},  {"reverb_amount", 0.5},    {"reverb_decay", v[1]},
        {"reverb_size", v[2]}, {"reverb_predelay", v[3]}, {"reverb_brightness", v[4]},
        {"reverb_character", v[5]}};
    EXPECT_EQ(space().values(choice(space(), "Cavern")), cavern_values);

    const std::vector<KnobValue> dry_values = {
        {"space_level", 0}, {"reverb_amount", 0},   {"reverb_decay", 1.6},      {"reverb_size", 0.5},
        {"reverb_predelay", 12}, {"reverb_brightness", 0.5}, {"reverb_character", 15}};
    EXPECT_EQ(space().values(choice(space(), "Dry")), dry_values);

    // Applying sets exactly those knobs, over whatever was there.
    Params p;
    ASSERT_TRUE(p.set("space_level", 4));
    ASSERT_TRUE(p.set("reverb_decay", 9));
    space().apply(choice(space(), "Dry"), p);
    // This holds because the dry values are also the defaults. Had the level knob been left out,
    // space_level would still be 4.
    EXPECT_EQ(p, Params());
}

TEST(Selections, EveryChoiceAppliesAndIsThenCurrent) {
    for (const auto& list : selectors()) {
        for (const auto& c : list.choices) {
            SCOPED_TRACE(c.name);
            // A fresh set for each choice keeps knobs of the one before from helping a match.
            // Reading the name back also shows that no other choice of the list is taken for this
            // one.
            Params p;
            list.apply(c, p);
            for (const auto& [knob, value] : list.values(c)) EXPECT_EQ(p.get(knob), value) << knob;
            EXPECT_EQ(current_name(list, p), c.name);
        }
    }
}

TEST(Selections, CurrentExcusesWhatCannotBeHeard) {
    Params p;
    space().apply(choice(space(), "Concert Hall"), p);
    // The remaining reverb knobs still hold the hall's values and the decay fits neither choice,
    // yet at amount 0 none of them can be heard, so Dry matches.
    ASSERT_TRUE(p.set("reverb_amount", 0));
    ASSERT_TRUE(p.set("reverb_decay", 7.5));
    EXPECT_EQ(current_name(space(), p), "Dry");

    Params q;
    amplifier().apply(choice(amplifier(), "Metal Stack"), q);
    // The same holds for the amplifier: once it is off, the stack's settings and the moved
    // microphone no longer count.
    ASSERT_TRUE(q.set("amp_on", 0));
    ASSERT_TRUE(q.set("cab_mic", 2));
    EXPECT_EQ(current_name(amplifier(), q), "Off");
}

TEST(Selections, CurrentIgnoresTheLevelButNotOtherKnobs) {
    struct Case {
        std::string_view knob;
        double value;
        std::string_view current;
    };
    // Rock Stack has a gain of 8 and a microphone place of 0.2. A difference of 1e-10 still
    // matches and 1e-8 does not, so the tolerance lies between the two.
    const Case cases[] = {
        {"amp_level", 3, "Rock Stack"},
        {"amp_gain", 8.5, "(none)"},
        {"amp_gain", 8 + 1e-10, "Rock Stack"},
        {"amp_gain", 8 + 1e-8, "(none)"},
        {"cab_mic_place", 0.2 - 1e-10, "Rock Stack"},
        {"reverb_amount", 0.7, "Rock Stack"},  // not a knob of this list
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.knob) + " " + std::to_string(c.value));
        Params p;
        amplifier().apply(choice(amplifier(), "Rock Stack"), p);
        ASSERT_TRUE(p.set(c.knob, c.value));
        EXPECT_EQ(current_name(amplifier(), p), c.current);
    }
    Params moved;
    ASSERT_TRUE(moved.set("reverb_decay", 3));
    // This writes by position, so it depends on the order of the knobs. With the reverb off, the
    // decay of 3 would be excused and Dry reported.
    moved.values[136] = 0.1;  // reverb on, matching no choice
    EXPECT_EQ(space().current(moved.values), nullptr);
}

namespace {

constexpr std::array<std::string_view, 1> GROUPS = {"Amp"};
constexpr std::array<std::string_view, 2> KNOBS = {"amp_level", "amp_gain"};
constexpr std::array<KnobValue, 1> TREBLE = {{{"amp_treble", 5}}};
constexpr std::array<KnobValue, 1> TOO_HOT = {{{"amp_gain", 11}}};
// Each choice has one mistake: Stray sets a knob missing from KNOBS, Nowhere names a reverb type
// that does not exist, and Hot sets a gain of 11 where 10 is the top.
constexpr std::array<Choice, 3> BROKEN = {{
    {"Stray", "", TREBLE, std::nullopt, 0, std::nullopt},
    {"Nowhere", "", {}, "Nowhere Hall", 0, std::nullopt},
    {"Hot", "", TOO_HOT, std::nullopt, 0, std::nullopt},
}};
constexpr Selector TEST_LIST{"Test", GROUPS, "amp_level", KNOBS, BROKEN};
constexpr std::array<std::string_view, 1> BOGUS = {"bogus"};
// The mistake is in the list's own knobs, so it needs no choices and borrows one from BROKEN.
constexpr Selector BOGUS_LIST{"Bogus", GROUPS, "amp_level", BOGUS, {}};

}  // namespace

TEST(SelectionsDeathTest, BrokenConstantDataStops) {
    EXPECT_DEATH((void)TEST_LIST.values(BROKEN[0]), "Stray: amp_treble is not a knob of Test");
    EXPECT_DEATH((void)TEST_LIST.values(BROKEN[1]), "Nowhere: no reverb type Nowhere Hall");
    Params p;
    // The expected text is a regular expression, hence the escaped brackets.
    EXPECT_DEATH(TEST_LIST.apply(BROKEN[2], p), "Hot: parameter 'amp_gain' = 11 out of range \\[0, 10\\]");
    // Stray's treble is no knob of this list either, but the message names bogus, so the list's
    // own knobs are looked up first.
    EXPECT_DEATH((void)BOGUS_LIST.values(BROKEN[0]), "unknown param bogus");
}
