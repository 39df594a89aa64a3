/*
 * Parses short netlists and checks what comes out: the elements with their values, the numbering
 * of the nodes, the inputs that sources share, and the outputs. One helper expects success and
 * another an error text; elements are then fetched by index and type. Indices follow the order of
 * the lines, so an element that the parser leaves out or adds shifts the ones behind it. Knob
 * settings reach the parser through a lookup function, which the tests supply as a constant or a
 * small table.
 */
#include "orvik/circuit/netlist.hpp"

#include <cmath>
#include <limits>
#include <map>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace orvik::circuit;

// Reads as 0 whatever the name. A capacitor with knob= would be left out under it, so tests that
// use knobs pass a table of their own.
const KnobLookup kNoKnobs = [](std::string_view) { return 0.0; };
constexpr double kInf = std::numeric_limits<double>::infinity();

// The lookup owns the moved map, so it can outlive this call. A name missing from the map throws
// from at(), so a wrongly read knob name cannot pass as a setting of 0.
KnobLookup knobs(std::map<std::string, double> values) {
    return [values = std::move(values)](std::string_view name) { return values.at(std::string(name)); };
}

// A failed parse is recorded but does not stop the test; the empty netlist returned then makes
// later at() calls throw instead of reading elements that are not there.
Netlist parse_ok(std::string_view text, const KnobLookup& knob = kNoKnobs) {
    auto n = Netlist::parse(text, knob);
    EXPECT_TRUE(n.has_value()) << text << " -> " << (n ? "" : n.error());
    return n ? *n : Netlist{};
}

std::string parse_error(std::string_view text, const KnobLookup& knob = kNoKnobs) {
    auto n = Netlist::parse(text, knob);
    EXPECT_FALSE(n.has_value()) << text;
    return n ? "" : n.error();
}

// Throws when the index is past the end or the element has another type, which fails the test. The
// reference points into the netlist, so with a temporary netlist it holds only within the same
// full expression.
template <class T>
const T& el(const Netlist& n, std::size_t i) {
    return std::get<T>(n.els.at(i));
}

TEST(ParseValue, Grammar) {
    // Case matters for some suffixes: 10m is 0.01 but 10M is 1e7, 3G is 3e9 but 3g just 3, 1f is
    // 1e-15 but 1F just 1. An exponent and a suffix multiply, so 1e3k is 1e3 * 1e3 = 1e6, and the
    // unit after a suffix is ignored, as in 100kohm. An e with nothing behind it counts as no
    // exponent, so 1.5e is 1.5.
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"4.7k", 4700},  {"2.2n", 2.2e-9}, {"10meg", 1e7},    {"10MEG", 1e7},   {"10M", 1e7},
        {"10m", 0.01},   {"1e3", 1000},    {"1e3k", 1e6},     {"1.5e", 1.5},    {"3G", 3e9},
        {"3g", 3},       {"100kohm", 1e5}, {"10uF", 1e-5},    {"2.2e-9", 2.2e-9}, {"1e5.5", 1},
        {" 47p ", 47e-12}, {"1f", 1e-15},  {"5\xC2\xB5", 5e-6}, {"+2", 2},      {"-3k", -3000},
        {"1F", 1},       {"1U", 1},        {"1.", 1},         {".5", 0.5},
        // Beyond the double range: infinity or zero with the sign, whatever the digits' layout.
        {"1e999", kInf}, {"-1.5e999", -kInf}, {"1e-400", 0},   {"0.001e312", kInf},
        {"100000e-330", 0}, {"1e99999999999999999999", kInf}, {"2e999k", kInf},
    };
    for (const auto& c : cases) {
        const auto v = parse_value(c.text);
        ASSERT_TRUE(v.has_value()) << c.text;
        EXPECT_DOUBLE_EQ(*v, c.value) << c.text;
    }
}

TEST(ParseValue, RefusedTextsNameThemselves) {
    // 1e+ is refused although 1.5e is accepted: once a sign follows the e, digits must follow too.
    for (const char* text : {"k", "1.2.3", "1e+", "", "abc", "--1", " x7 "}) {
        const auto v = parse_value(text);
        ASSERT_FALSE(v.has_value()) << text;
        std::string trimmed = text;
        // The message quotes the text without its outer blanks, so " x7 " is reported as x7.
        trimmed.erase(0, trimmed.find_first_not_of(' '));
        trimmed.erase(trimmed.find_last_not_of(' ') + 1);
        EXPECT_EQ(v.error(), "a value: " + trimmed);
    }
}

TEST(Netlist, GroundNamesAndNodeNumbering) {
    // 0, gnd, GND and Gnd are ground, which gets no number and appears as an empty reference,
    // while Gnd1 and 00 are ordinary nodes. Other names keep their case, so a and A are two nodes.
    const auto n = parse_ok("R r1 a 0 1\nR r2 A gnd 1\nR r3 Gnd1 GND 1\nR r4 00 Gnd 1\nO out z a");
    EXPECT_EQ(n.nodes, (std::vector<std::string>{"a", "A", "Gnd1", "00", "z"}));
    EXPECT_FALSE(el<Conductance>(n, 0).b.has_value());
    EXPECT_FALSE(el<Conductance>(n, 1).b.has_value());
    EXPECT_FALSE(el<Conductance>(n, 2).b.has_value());
    const auto& out = std::get<Voltage>(n.outputs.at(0).second);
    // z is first named by the output and so comes last, as 4; a was already numbered 0 by r1.
    EXPECT_EQ(out.plus, NodeRef{4});
    EXPECT_EQ(out.minus, NodeRef{0});
}

TEST(Netlist, ResistorsCapacitorsInductors) {
    const auto n = parse_ok("R r1 a b 0\nR r2 a b 2k\nC c1 a b 0\nC c2 b c 1u knob=bright\nC c3 c d 1u knob=bright\nL l1 d 0 2m",
                            knobs({{"bright", 0.25}}));
    // Six lines give five elements: c1 with 0 F is left out, so c2 is element 2 and l1 is element
    // 4.
    ASSERT_EQ(n.els.size(), 5u);
    EXPECT_DOUBLE_EQ(el<Conductance>(n, 0).g, 1e6);  // floored at 1e-6 ohm
    EXPECT_DOUBLE_EQ(el<Conductance>(n, 1).g, 1.0 / 2000);
    // The knob scales the capacitance: 0.25 * 1u.
    EXPECT_DOUBLE_EQ(el<Capacitor>(n, 2).c, 0.25e-6);
    EXPECT_DOUBLE_EQ(el<Inductor>(n, 4).l, 2e-3);
    EXPECT_EQ(n.nodes, (std::vector<std::string>{"a", "b", "c", "d"}));  // c1's nodes still numbered

    // A switch knob at 0 or below leaves the capacitor out; above 1 it counts as 1.
    EXPECT_TRUE(parse_ok("C c1 a b 1u knob=k", knobs({{"k", -1}})).els.empty());
    EXPECT_DOUBLE_EQ(el<Capacitor>(parse_ok("C c1 a b 1u knob=k", knobs({{"k", 7}})), 0).c, 1e-6);
}

TEST(Netlist, PotentiometerTapersAndFloors) {
    // The knob runs from 0 to 10 and sets how much of the track lies between w and b. At 2, a
    // linear 1M track splits into 200k there and 800k above; at 5, log puts 100k there and rlog
    // 900k. Lines without knob= stand at the middle, even though the table holds K at 0. At full
    // rotation the a-w part of a 1M track keeps 100 ohms, so its conductance stays finite.
    const struct {
        const char* line;
        double knob;
        double aw, wb;  // conductances a-w and w-b
    } cases[] = {
        {"P vol a w 0 1M log knob=K", 10, 1.0 / 100, 1e-6},
        {"P vol a w 0 1M log knob=K", 5, 1.0 / 900000, 1.0 / 100000},
        {"P vol a w 0 1M lin", 0, 1.0 / 500000, 1.0 / 500000},
        {"P vol a w 0 1M", 0, 1.0 / 500000, 1.0 / 500000},
        {"P vol a w 0 20 knob=K", 10, 1.0 / 5, 1.0 / 20},  // never below 5 ohms
        {"P vol a w 0 1M rlog knob=K", 5, 1.0 / 100000, 1.0 / 900000},
        {"P vol a w 0 1M lin knob=K", 25, 1.0 / 100, 1e-6},  // clamped to full rotation
        {"P vol a w 0 1M odd knob=K", 2, 1.0 / 800000, 1.0 / 200000},  // unknown tapers are linear
    };
    for (const auto& c : cases) {
        const auto n = parse_ok(c.line, knobs({{"K", c.knob}}));
        ASSERT_EQ(n.els.size(), 2u) << c.line;
        EXPECT_DOUBLE_EQ(el<Conductance>(n, 0).g, c.aw) << c.line << " at " << c.knob;
        EXPECT_DOUBLE_EQ(el<Conductance>(n, 1).g, c.wb) << c.line << " at " << c.knob;
        // Both halves must meet at the wiper node.
        EXPECT_EQ(el<Conductance>(n, 0).b, el<Conductance>(n, 1).a);
    }
}

TEST(Netlist, Transformers) {
    const auto n = parse_ok("K t a b 1 c d 4");
    const auto& t = el<Transformer>(n, 0);
    ASSERT_EQ(t.coils.size(), 2u);
    EXPECT_EQ(t.coils[1], (std::pair<NodeRef, NodeRef>{2, 3}));
    EXPECT_EQ(t.m.rows, 2u);
    EXPECT_DOUBLE_EQ(t.m(0, 0), 1);
    // The mutual inductance is k * sqrt(L1 * L2). Without k= the coupling is 0.998, so 0.998 *
    // sqrt(1 * 4) = 1.996.
    EXPECT_DOUBLE_EQ(t.m(0, 1), 1.996);
    EXPECT_DOUBLE_EQ(t.m(1, 0), 1.996);
    EXPECT_DOUBLE_EQ(t.m(1, 1), 4);

    EXPECT_DOUBLE_EQ(el<Transformer>(parse_ok("K t a 0 1 c 0 1 k=0.5"), 0).m(0, 1), 0.5);
    // The coupling option is read as the third field of a triple when it stands there.
    EXPECT_EQ(parse_error("K t a b k=0.9"), "a value: k=0.9");
    // Two nodes without an inductance make no full triple, which gives a transformer without coils
    // rather than an error.
    EXPECT_TRUE(el<Transformer>(parse_ok("K t a b"), 0).coils.empty());
}

TEST(Netlist, SourcesShareInputsByName) {
    const auto n = parse_ok("V v1 a 0 in=sig\nI i1 b a in=bias\nV v2 c 0 in=sig\nV v3 d 0 in=");
    EXPECT_EQ(n.inputs, (std::vector<std::string>{"sig", "bias", ""}));
    // Only V lines are listed here; i1 adds an input but no entry.
    EXPECT_EQ(n.vsources, (std::vector<std::string>{"v1", "v2", "v3"}));
    // v2 names sig again and gets v1's input 0 instead of a new one.
    EXPECT_EQ(el<VoltageSource>(n, 2).input, 0u);
    EXPECT_EQ(el<CurrentSource>(n, 1).input, 1u);
    EXPECT_EQ(parse_error("V v1 a 0 300"), "a source without in=: V v1 a 0 300");
    EXPECT_EQ(parse_error("D d1 a b"), "a rectifier without k=: D d1 a b");
    EXPECT_DOUBLE_EQ(el<Rectifier>(parse_ok("D d1 a b k=2m"), 0).k, 2e-3);
}

TEST(Netlist, Triodes) {
    const auto all = parse_ok("X va p g k 12AX7 caps=all");
    ASSERT_EQ(all.els.size(), 4u);
    const auto& v = el<Triode>(all, 0);
    EXPECT_EQ(v.plate, NodeRef{0});
    EXPECT_EQ(v.grid, NodeRef{1});
    EXPECT_EQ(v.cathode, NodeRef{2});
    EXPECT_EQ(v.model.mu, 100);
    // The valve is element 0 and its capacitors follow as grid-plate, grid-cathode and
    // plate-cathode, with p = 0, g = 1 and k = 2.
    const struct {
        std::size_t i;
        NodeRef a, b;
        double c;
    } caps[] = {{1, 1, 0, 2.4e-12}, {2, 1, 2, 2.3e-12}, {3, 0, 2, 0.9e-12}};
    for (const auto& c : caps) {
        EXPECT_EQ(el<Capacitor>(all, c.i).a, c.a);
        EXPECT_EQ(el<Capacitor>(all, c.i).b, c.b);
        EXPECT_EQ(el<Capacitor>(all, c.i).c, c.c);
    }
    const auto plain = parse_ok("X va p g k 12ax7 n=3 caps=some");
    ASSERT_EQ(plain.els.size(), 2u);  // only grid-plate; a triode ignores n=
    EXPECT_EQ(el<Triode>(plain, 0).model.kg1, 1060);
    EXPECT_EQ(el<Capacitor>(plain, 1).c, 2.4e-12);
}

TEST(Netlist, Pentodes) {
    const auto n = parse_ok("X o p sg g k EL34 n=2");
    ASSERT_EQ(n.els.size(), 1u);
    const auto& p = el<Pentode>(n, 0);
    EXPECT_EQ(p.screen, NodeRef{1});
    EXPECT_EQ(p.model.kg1, 325);
    EXPECT_EQ(p.model.kg2, 2100);
    EXPECT_EQ(p.model.grid_gain, 0.0009);
    // The capacitors come in another order than a triode's: grid-plate is last here and first
    // there.
    const auto caps = parse_ok("X o p sg g k 6l6 n=2 caps=all");
    ASSERT_EQ(caps.els.size(), 4u);
    EXPECT_EQ(el<Capacitor>(caps, 1).c, 22e-12);  // grid-cathode
    EXPECT_EQ(el<Capacitor>(caps, 2).c, 16e-12);  // plate-cathode
    EXPECT_EQ(el<Capacitor>(caps, 3).a, NodeRef{2});  // grid-plate
}

TEST(Netlist, LineErrors) {
    // The number of fields decides between triode and pentode, so 6L6 with only three nodes is
    // reported as an unknown triode. Element letters must match exactly, in upper case and alone.
    // Line errors quote the line without its comment and outer blanks; value errors quote only the
    // value.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"X o p sg g k EL35", "an unknown pentode: X o p sg g k EL35"},
        {"X o p g k 6L6", "an unknown triode: X o p g k 6L6"},
        {"R1 r a b 1k", "an unknown element: R1 r a b 1k"},
        {"r r1 a b 1k", "an unknown element: r r1 a b 1k"},
        {"Q q1 a b", "an unknown element: Q q1 a b"},
        {"  R r1 a b   # short", "a line with too few fields: R r1 a b"},
        {"X v p g k", "a line with too few fields: X v p g k"},
        {"O out", "a line with too few fields: O out"},
        {"R r1 a b 1.2.3k", "a value: 1.2.3k"},
        {"X o p sg g k EL34 n=q", "a value: q"},
        {"O i I(nosuch)", "no source nosuch"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error);
}

TEST(Netlist, OutputsResolveAfterAllLines) {
    const auto n = parse_ok("O ib I(vb4)\nO out a\nO diff a b\nR r1 x a 1k\nV vb4 b4 0 in=b4\nV vb5 b5 0 in=b5\nO i5 I(vb5)");
    ASSERT_EQ(n.outputs.size(), 4u);
    EXPECT_EQ(n.outputs[0].first, "ib");
    // The index counts voltage sources, not elements: vb4 is element 1 but source 0. Its line
    // stands after the output that names it.
    EXPECT_EQ(std::get<Current>(n.outputs[0].second).source, 0u);
    EXPECT_EQ(std::get<Current>(n.outputs[3].second).source, 1u);
    // Nodes named only by outputs come after the element nodes.
    EXPECT_EQ(n.nodes, (std::vector<std::string>{"x", "a", "b4", "b5", "b"}));
    const auto& diff = std::get<Voltage>(n.outputs[2].second);
    EXPECT_EQ(diff.plus, NodeRef{1});
    EXPECT_EQ(diff.minus, NodeRef{4});
    // An output with one node is measured against ground.
    EXPECT_FALSE(std::get<Voltage>(n.outputs[1].second).minus.has_value());
}

TEST(Netlist, CommentsBlankLinesAndCrlf) {
    const auto lf = parse_ok("# title\nR r1 a b 1k ; comment\n\n   \nR r2 b 0 1k#c\nO out b\n");
    const auto crlf = parse_ok("# title\r\nR r1 a b 1k ; comment\r\n\r\n   \r\nR r2 b 0 1k#c\r\nO out b\r\n");
    // A carriage return left on a line would become part of its last field and turn node b into a
    // second name.
    EXPECT_EQ(lf.nodes, crlf.nodes);
    ASSERT_EQ(lf.els.size(), 2u);
    ASSERT_EQ(crlf.els.size(), 2u);
    EXPECT_DOUBLE_EQ(el<Conductance>(crlf, 1).g, 1e-3);
    EXPECT_EQ(crlf.outputs.size(), 1u);
}

TEST(Netlist, ACutOutsideTheSplitParserIsAMilliohmWire) {
    const auto n = parse_ok("T t1 a b z=600");
    ASSERT_EQ(n.els.size(), 1u);
    EXPECT_EQ(el<Conductance>(n, 0).a, NodeRef{0});
    EXPECT_EQ(el<Conductance>(n, 0).b, NodeRef{1});
    // 1 / 0.001 ohm = 1000 S; z=600 has no effect on this wire.
    EXPECT_EQ(el<Conductance>(n, 0).g, 1000.0);
}

TEST(Netlist, OptionsStandingAsNodesAreNodes) {
    // Options are not excluded from the positional fields.
    const auto n = parse_ok("V v1 in=x 0 in=x");
    EXPECT_EQ(n.nodes, (std::vector<std::string>{"in=x"}));
}

}  // namespace

namespace {

// A lookup is needed only once a line has knob=, so the plain resistor parses without one. The
// second parse ends the process, which EXPECT_DEATH runs in a child.
TEST(NetlistDeathTest, KnobOptionsNeedALookup) {
    EXPECT_TRUE(Netlist::parse("R r1 a 0 1k", KnobLookup{}).has_value());
    EXPECT_DEATH((void)Netlist::parse("C c1 a 0 1u knob=bright", KnobLookup{}), "knob lookup");
}

}  // namespace
