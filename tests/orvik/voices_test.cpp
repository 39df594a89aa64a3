/*
 * Checks the netlist text generated for an amplifier's preamp, power stage and supply, and the
 * reading of the switches that alter it. A knob value selects a voice; the voice, a cabinet built
 * from knobs and a set of switches then go into the text builders, and the tests look for whole
 * lines or element names in what comes back. Numbers are therefore compared as printed, so a
 * change in formatting fails these tests just as a change in value does.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "amp_knobs.hpp"
#include "korvane_base/number_text.hpp"
#include "orvik/cab/cabinet.hpp"
#include "orvik/switches.hpp"
#include "orvik/voices/power_stage.hpp"
#include "orvik/voices/voice.hpp"

namespace {

using orvik::Switches;
using orvik::voices::voice_for;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

bool has_line(const std::string& text, const std::string& line) {
    const auto all = lines(text);
    return std::find(all.begin(), all.end(), line) != all.end();
}

bool mentions(const std::string& text, const std::string& element) {
    // An element's name starts at the third character, after its type letter and a space. The
    // trailing space in the pattern keeps "pres" from matching "pres_c", and the size check keeps
    // compare from throwing on a short line.
    for (const auto& l : lines(text))
        if (l.size() > 2 && l.compare(2, element.size() + 1, element + " ") == 0) return true;
    return false;
}

orvik::cab::Cabinet cabinet(double speakers, double back = 0) {
    return orvik::cab::Cabinet::from_knobs(orvik_test::AmpKnobs{}.with("cab_speakers", speakers).with("cab_back", back).lookup());
}

Switches switches(std::map<std::string, std::string> set) {
    // A name absent from the map reads as unset, while one mapped to "" reads as set but empty.
    // The tests below depend on that difference.
    return Switches::read([&](std::string_view n) -> std::optional<std::string> {
        const auto it = set.find(std::string(n));
        if (it == set.end()) return std::nullopt;
        return it->second;
    });
}

TEST(Voices, Selection) {
    // The knob rounds to the nearest voice with halves going up, so 2.49 gives 2 and 2.5 gives 3.
    // Values outside the range and NaN fall back to voice 0, the same object and not just one with
    // an equal name.
    const struct {
        double knob;
        const char* name;
        bool is_voice0;
    } cases[] = {{2.5, "High gain", false}, {-1, "Clean", true}, {9, "Clean", true}, {NAN, "Clean", true},
                 {5, "Clean", true},        {1, "Warm combo", false}, {4, "Bass tube", false}, {2.49, "Crunch", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(voice_for(c.knob).name, c.name) << c.knob;
        EXPECT_EQ(&voice_for(c.knob) == &voice_for(0), c.is_voice0) << c.knob;
    }
}

TEST(Voices, InputResistor) {
    const auto& v = voice_for(0);
    // The change happens strictly above one half: 0.5 itself still gives 1meg.
    EXPECT_TRUE(has_line(orvik::voices::preamp_text(v, 0.5), "R rin in 0 1meg"));
    EXPECT_TRUE(has_line(orvik::voices::preamp_text(v, 0.51), "R rin in 0 10meg"));
    EXPECT_EQ(orvik::voices::preamp_text(v, 1).find("{input_r}"), std::string::npos);
}

TEST(Voices, BassTubeDiffersFromWarmComboInThreeWays) {
    const auto body = [](std::string_view text) {
        std::vector<std::string> out;
        for (const auto& l : lines(std::string(text)))
            if (!l.empty() && l[0] != '#') out.push_back(l);
        return out;
    };
    const auto b = body(voice_for(1).preamp), e = body(voice_for(4).preamp);
    // set_difference needs sorted input, so copies are sorted. The originals keep their order for
    // the position check at the end.
    auto sb = b, se = e;
    std::sort(sb.begin(), sb.end());
    std::sort(se.begin(), se.end());
    std::vector<std::string> only_b, only_e;
    std::set_difference(sb.begin(), sb.end(), se.begin(), se.end(), std::back_inserter(only_b));
    std::set_difference(se.begin(), se.end(), sb.begin(), sb.end(), std::back_inserter(only_e));
    EXPECT_EQ(only_b, (std::vector<std::string>{"C cbr vt vw 100p", "C cbr2 vt vw 400p knob=amp_bright",
                                                "X v1b p1 g1 k1 12AY7"}));
    EXPECT_EQ(only_e, (std::vector<std::string>{"C cbr vt vw 100p knob=amp_bright", "R rb5 b4 0 10meg",
                                                "X v1a p1 g1 k1 12AY7"}));
    // The extra bleeder follows vb4.
    const auto at = std::find(e.begin(), e.end(), "V vb4 b4 0 in=b4");
    ASSERT_NE(at, e.end());
    EXPECT_EQ(*(at + 1), "R rb5 b4 0 10meg");
}

TEST(PowerStage, HighGainOnTheFourByTwelve) {
    // No switch is set here, so pi_cpp is left out; it appears only once ORVIK_CPP supplies a
    // value.
    const std::string t = orvik::voices::power_stage_text(voice_for(3), cabinet(6), Switches{});
    for (const char* l : {"R pi_rf pi_f 0 4700", "R nfb ot_s pi_f 100000",
                          "K ot ot_pa b1 3.75 b1 ot_pb 3.75 ot_s ot_sb 0.1411764705882353 k=0.9995",
                          "R ot_rs ot_sb 0 0.5", "X out_a p_a sg_a g_a ok EL34 n=2", "P pres pi_f prw 0 5000 lin knob=amp_presence",
                          "C pres_c prw 0 0.0000001", "V vbias vbias 0 in=bias"})
        EXPECT_TRUE(has_line(t, l)) << l;
    EXPECT_TRUE(mentions(t, "spk_box"));  // the 4x12 is closed
    EXPECT_FALSE(mentions(t, "pi_cpp"));
    const std::string with_cpp = orvik::voices::power_stage_text(voice_for(3), cabinet(6), switches({{"ORVIK_CPP", "4.7e-11"}}));
    // The switch is given as 4.7e-11 but must come out as a plain decimal, without an exponent.
    EXPECT_TRUE(has_line(with_cpp, "C pi_cpp pi_pa pi_pb 0.000000000047"));
}

TEST(PowerStage, CleanOnTheOneByTwelve) {
    const std::string t = orvik::voices::power_stage_text(voice_for(0), cabinet(2), Switches{});
    for (const char* l : {"R rst_a og_a g_a 750", "R rsc_a b2 sg_a 235", "R snub_r p_a snub_x 1200", "R pi_rf pi_f 0 100",
                          "R pi_rs pi_in pi_inx 1", "O cone spk3 0", "R rk_out ok 0 0.1"})
        EXPECT_TRUE(has_line(t, l)) << l;
    EXPECT_FALSE(mentions(t, "pres"));
    EXPECT_FALSE(mentions(t, "spk_box"));  // open back
    // Stoppers of 0 become 1; a single valve keeps its screen resistor.
    const std::string warm = orvik::voices::power_stage_text(voice_for(1), cabinet(2), Switches{});
    EXPECT_TRUE(has_line(warm, "R rst_a og_a g_a 1"));
    EXPECT_TRUE(has_line(warm, "R rsc_b b2 sg_b 470"));
    EXPECT_FALSE(mentions(warm, "pi_rf"));
    // A closed back on the 1x12, whose row has no box stiffness, takes 0.6 in its place.
    const auto closed = cabinet(2, 1);
    const std::string boxed = orvik::voices::power_stage_text(voice_for(0), closed, Switches{});
    // ws is the angular frequency at 80 Hz, about 502.7, and lc is the inductance that resonates
    // with cm there. The formula reduces to 8 / ws, about 0.0159 H, and dividing by the 0.6
    // stiffness gives about 0.0265 H for the box.
    const double ws = 2 * std::numbers::pi * 80, cm = 0.8 / (ws * 6.4), lc = 1 / (ws * ws * cm);
    // The match is on printed digits, so the expression should keep its order of operations: a
    // different rounding in the last place could change the text.
    EXPECT_TRUE(has_line(boxed, "L spk_box spk3 0 " + korvane_base::number_text(lc * 1.0 / 0.6)));
}

TEST(PowerStage, Switches) {
    const auto t = [](std::map<std::string, std::string> set) {
        return orvik::voices::power_stage_text(voice_for(0), cabinet(2), switches(set));
    };
    // The dummy load wins over the speaker switches: with ORVIK_SPKRD also given, the cone hangs
    // directly on ot_s and no spk_ node or element is left. An empty value is enough to turn
    // ORVIK_DUMMY on.
    const std::string dummy = t({{"ORVIK_DUMMY", ""}, {"ORVIK_SPKRD", "2"}});
    EXPECT_TRUE(has_line(dummy, "R dummy ot_s 0 8"));
    EXPECT_TRUE(has_line(dummy, "O cone ot_s 0"));
    for (const auto& l : lines(dummy)) EXPECT_EQ(l.find(" spk_"), std::string::npos) << l;
    EXPECT_TRUE(has_line(t({{"ORVIK_SPKRD", "2"}}), "R spk_rd ot_s spk2 2"));
    const std::string split = t({{"ORVIK_POWSPLIT", ""}});
    EXPECT_TRUE(has_line(split, "T cut_a ogx_a og_a z=100k"));
    EXPECT_TRUE(has_line(split, "T cut_b ogx_b og_b z=100k"));
    // With the split on, the coupling capacitor ends at ogx_a instead of og_a, and the T line
    // above carries the signal across. Both sides have to be cut for the stage to come apart.
    EXPECT_TRUE(has_line(split, "C cc_a pi_pa ogx_a 0.0000001"));
    EXPECT_TRUE(mentions(split, "cut_f"));
    EXPECT_FALSE(mentions(t({{"ORVIK_NONFB", ""}}), "nfb"));
    EXPECT_TRUE(has_line(t({{"ORVIK_PIRS", "470"}}), "R pi_rs pi_in pi_inx 470"));
}

TEST(Supply, Forms) {
    const auto& s = voice_for(0).supply;
    // The flag picks between two forms of one supply: the dc form has a single winding resistor
    // and diode, the other a pair of each, with the second winding fed by its own mains source.
    const std::string dc = s.netlist_as(0.4, true), ac = s.netlist_as(0.4, false);
    const auto count = [](const std::string& t, const std::string& prefix) {
        int n = 0;
        // rfind limited to position 0 is a starts-with test, so "D d" counts d1 and d2 alike.
        for (const auto& l : lines(t)) n += l.rfind(prefix, 0) == 0;
        return n;
    };
    EXPECT_EQ(count(dc, "R rw"), 1);
    EXPECT_EQ(count(dc, "D d"), 1);
    EXPECT_EQ(count(ac, "R rw"), 2);
    EXPECT_EQ(count(ac, "D d"), 2);
    // The constant falls geometrically with the first argument, as 0.5 * 0.00054^x. At 0.4 the
    // power is about 0.0493, which halves to the 0.02466 expected here; at 0 it is 0.5 and at 1 it
    // is 0.5 * 0.00054.
    EXPECT_TRUE(has_line(ac, "D d1 h1 b1 k=0.024656277442758376"));
    EXPECT_TRUE(has_line(ac, "V vm2 0 m2 in=mains"));
    EXPECT_TRUE(has_line(dc, "I l3 0 b3 in=l3"));
    EXPECT_TRUE(has_line(dc, "O b5 b5 0"));
    // Works on a copy, because s refers to the voice's own supply. A choke of zero is written as
    // 0.001 so that the element keeps a usable inductance.
    auto no_choke = s;
    no_choke.lch = 0;
    EXPECT_TRUE(has_line(no_choke.netlist_as(0, true), "L lch b1 lc 0.001"));
    EXPECT_TRUE(has_line(s.netlist_as(0, true), "D d1 h1 b1 k=0.5"));
    EXPECT_DOUBLE_EQ(orvik::voices::rectifier_k(1), 0.5 * 0.00054);
}

TEST(Switches, Reading) {
    const Switches none = switches({});
    EXPECT_FALSE(none.os);
    EXPECT_EQ(none.supdiv, 1u);
    EXPECT_EQ(none.coarse, 16u);
    EXPECT_EQ(none.rest, 0.3);
    EXPECT_EQ(none.stillv, 1e-6);
    EXPECT_FALSE(none.dummy);
    // Text that does not parse in full counts as not given: "1 " and "no" leave their switches
    // unset and "x" leaves the default 0.3. A leading plus is accepted. A zero is a valid number
    // but is raised to 1, so coarse becomes 1 here and not its default of 16.
    const Switches s = switches({{"ORVIK_OS", "+4"}, {"ORVIK_POWOS", "1 "}, {"ORVIK_SUPDIV", "0"}, {"ORVIK_COARSE", "0"},
                                 {"ORVIK_DUMMY", ""}, {"ORVIK_REST", "x"}, {"ORVIK_CPP", "1e-10"}, {"ORVIK_SPKRD", "no"}});
    EXPECT_EQ(s.os, 4u);
    EXPECT_FALSE(s.powos);
    EXPECT_EQ(s.supdiv, 1u);
    EXPECT_EQ(s.coarse, 1u);
    EXPECT_TRUE(s.dummy);
    EXPECT_EQ(s.rest, 0.3);
    EXPECT_EQ(s.cpp, 1e-10);
    EXPECT_FALSE(s.spkrd);
    EXPECT_TRUE(switches({{"ORVIK_POWOS", "1"}}).powos);
    // A negative count is treated as not given rather than wrapping round to a huge unsigned
    // number.
    EXPECT_FALSE(switches({{"ORVIK_OS", "-2"}}).os);
}

}  // namespace
