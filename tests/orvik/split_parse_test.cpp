/*
 * Checks how netlist text is divided into parts. Elements that share a node other than 0 land in
 * one part, unless a grounded source with an input feeds that node; such a source is copied into
 * the parts that touch it. A T line joins nothing and leaves a port at each of its ends, while the
 * netlist whole keeps the circuit undivided. Other tests check the helpers that read single lines,
 * the error texts and the rescaling of cut impedances.
 */
#include "orvik/split/parts.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using orvik::split::Parts;
using orvik::split::Port;

const orvik::circuit::KnobLookup kNoKnobs = [](std::string_view) { return 0.0; };

Parts parse_ok(std::string_view text) {
    auto p = Parts::parse(text, kNoKnobs);
    EXPECT_TRUE(p.has_value()) << text << " -> " << (p ? "" : p.error());
    return p ? std::move(*p) : Parts{};
}

// Keeps the order of the outputs and repeats a name that occurs twice, which Parts::outputs does
// not.
std::vector<std::string> names(const orvik::circuit::Netlist& n) {
    std::vector<std::string> out;
    for (const auto& [name, spec] : n.outputs) out.push_back(name);
    return out;
}

bool same_port(const Port& a, const Port& b) {
    return a.part == b.part && a.cut == b.cut && a.side == b.side && a.name == b.name;
}

TEST(SplitParse, ConnectedCircuitWithoutCutsIsOnePart) {
    const auto p = parse_ok("V v1 in 0 in=sig\nR r1 in a 1k\nC c1 a 0 1u\nO out a");
    ASSERT_EQ(p.parts.size(), 1u);
    EXPECT_EQ(p.parts[0].els.size(), 3u);
    EXPECT_TRUE(p.ports.empty());
    EXPECT_TRUE(p.line_z.empty());
    EXPECT_TRUE(p.cut_nodes.empty());
    EXPECT_EQ(p.inputs, (std::vector<std::string>{"sig"}));
    EXPECT_EQ(p.input_index("sig"), 0u);
    EXPECT_FALSE(p.input_index("bias").has_value());
}

TEST(SplitParse, SeparatePiecesArePartsEvenWithoutCuts) {
    // r2 and r4 both end at 0, but ground joins nothing, so the pieces stay apart, and it is left
    // out of the node lists.
    const auto p = parse_ok("R r1 a b 1k\nR r2 b 0 1k\nR r3 c d 1k\nR r4 d 0 1k");
    ASSERT_EQ(p.parts.size(), 2u);
    EXPECT_EQ(p.parts[0].nodes, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(p.parts[1].nodes, (std::vector<std::string>{"c", "d"}));
}

TEST(SplitParse, ACutMakesTwoPartsWithPorts) {
    const auto p = parse_ok("R r1 in a 1k\nT t1 a b z=600\nR r2 b 0 1k\nO out b");
    ASSERT_EQ(p.parts.size(), 2u);
    ASSERT_EQ(p.ports.size(), 2u);
    // Side 0 is the node the T line names first. A port's name is the cut's name plus _ and its
    // side.
    EXPECT_TRUE(same_port(p.ports[0], Port{0, 0, 0, "t1_0"}));
    EXPECT_TRUE(same_port(p.ports[1], Port{1, 0, 1, "t1_1"}));
    EXPECT_EQ(p.line_z, (std::vector<double>{600}));
    EXPECT_EQ(p.cut_nodes, (std::vector<std::string>{"a"}));
    // The ports' own inputs, t1_0 and t1_1, stay out of this list, and in is only a node here
    // because no V line drives it.
    EXPECT_TRUE(p.inputs.empty());
    EXPECT_EQ(p.outputs, (std::vector<std::string>{"out"}));

    // Part 0: r1 and the port at a (a 600 ohm resistor, a current source, a probe).
    const auto& p0 = p.parts[0];
    EXPECT_EQ(p0.nodes, (std::vector<std::string>{"in", "a"}));
    ASSERT_EQ(p0.els.size(), 3u);
    EXPECT_DOUBLE_EQ(std::get<orvik::circuit::Conductance>(p0.els[1]).g, 1.0 / 600);
    EXPECT_EQ(p0.inputs, (std::vector<std::string>{"t1_0"}));
    EXPECT_EQ(names(p0), (std::vector<std::string>{"t1_0"}));
    // Part 1: r2, the port at b, then the circuit's output.
    EXPECT_EQ(p.parts[1].inputs, (std::vector<std::string>{"t1_1"}));
    // The port's probe comes ahead of the circuit's own output in the part, although the O line
    // belongs to the same node b.
    EXPECT_EQ(names(p.parts[1]), (std::vector<std::string>{"t1_1", "out"}));

    // The whole circuit has the cut as a 1 mOhm wire.
    EXPECT_EQ(p.whole.nodes, (std::vector<std::string>{"in", "a", "b"}));
    ASSERT_EQ(p.whole.els.size(), 3u);
    EXPECT_DOUBLE_EQ(std::get<orvik::circuit::Conductance>(p.whole.els[1]).g, 1000.0);
}

TEST(SplitParse, CutAcrossJoinedNodesStaysInOnePart) {
    // r1 already joins a and b, so the cut separates nothing and both of its ports land in part 0.
    const auto p = parse_ok("R r1 a b 1k\nT t1 a b z=1k\nR r2 b 0 1k");
    ASSERT_EQ(p.parts.size(), 1u);
    EXPECT_EQ(p.ports[0].part, 0u);
    EXPECT_EQ(p.ports[1].part, 0u);
}

TEST(SplitParse, CutToGroundGetsAPartOfItsOwn) {
    const auto p = parse_ok("R r1 in a 1k\nT t2 a 0 z=600");
    ASSERT_EQ(p.parts.size(), 2u);
    EXPECT_EQ(p.ports[1].part, 1u);
    EXPECT_TRUE(p.parts[1].nodes.empty());  // its port lines name ground only
    EXPECT_EQ(p.parts[1].els.size(), 2u);
}

TEST(SplitParse, GroundedSourcesAreCopiedIntoEveryPartThatTouchesThem) {
    // r1 and r2 share b, yet b joins nothing because the source holding it can be copied. I(vb) is
    // probed in both parts, and the second ib only in the part with a.
    const auto p = parse_ok("V vb b 0 in=bias\nR r1 a b 1k\nR r2 b c 1k\nO ib I(vb)\nO ib a");
    ASSERT_EQ(p.parts.size(), 2u);
    for (const auto& part : p.parts) {
        EXPECT_EQ(part.vsources, (std::vector<std::string>{"vb"}));
        EXPECT_EQ(part.inputs, (std::vector<std::string>{"bias"}));
    }
    EXPECT_EQ(p.inputs, (std::vector<std::string>{"bias"}));
    EXPECT_EQ(p.outputs, (std::vector<std::string>{"ib"}));  // named twice, listed once
    EXPECT_EQ(names(p.parts[0]), (std::vector<std::string>{"ib", "ib"}));
    EXPECT_EQ(names(p.parts[1]), (std::vector<std::string>{"ib"}));
}

TEST(SplitParse, NodesOfElementLines) {
    const struct {
        std::vector<std::string> fields;
        std::vector<std::string> nodes;
    } cases[] = {
        {{"R", "r1", "a", "0", "1k"}, {"a", "0"}},
        {{"V", "v1", "a"}, {"a"}},
        {{"P", "p", "a", "w", "b", "1M", "log", "knob=v"}, {"a", "w", "b"}},
        {{"K", "t", "a", "b", "1", "k=0.9", "c", "d", "4", "e"}, {"a", "b", "c", "d", "e"}},
        {{"X", "v", "p", "g", "k", "12AX7", "caps=all"}, {"p", "g", "k"}},
        {{"X", "o", "p", "s", "g", "k", "EL34", "n=2"}, {"p", "s", "g", "k"}},
        {{"X"}, {}},
        {{"T", "t", "a", "b", "z=1"}, {}},
        {{"RR", "r", "a", "b", "1"}, {}},
    };
    // T lines give no nodes, so a cut does not join its two ends. A K line is read in groups of
    // two nodes and a number, skipping the key=value field, and a last group cut short still gives
    // the node it has, here e.
    for (const auto& c : cases) EXPECT_EQ(orvik::split::nodes_of(c.fields), c.nodes) << c.fields[0];
}

TEST(SplitParse, GroundedSourcesNeedFiveFieldsGroundAndAnInput) {
    using Found = std::optional<std::pair<std::string, std::string>>;
    const struct {
        std::vector<std::string> fields;
        Found found;
    } cases[] = {
        {{"V", "vb", "b", "0", "in=bias"}, Found{{"b", "bias"}}},
        {{"V", "vb", "b", "0", "in="}, Found{{"b", ""}}},
        {{"V", "vb", "b", "0", "x", "in=a", "in=b"}, Found{{"b", "a"}}},
        {{"V", "vfix", "b", "0", "300"}, std::nullopt},  // a fixed source is an ordinary element
        {{"V", "vb", "b", "gnd", "in=bias"}, std::nullopt},
        {{"V", "vb", "0", "b", "in=bias"}, std::nullopt},
        {{"I", "ib", "b", "0", "in=bias"}, std::nullopt},
        {{"V", "vb", "b", "0"}, std::nullopt},
    };
    // Ground must be written as 0 in the fourth field. An extra field before in= is allowed, the
    // first in= wins, and an empty name still counts as found.
    for (const auto& c : cases) EXPECT_EQ(orvik::split::grounded_source(c.fields), c.found) << c.fields[1];
}

TEST(SplitParse, GndIsAnOrdinaryNodeForTheCutting) {
    // Every element on "gnd" joins one part, although each netlist later takes it as ground.
    const auto gnd = parse_ok("R r1 a gnd 1k\nR r2 c gnd 1k");
    // With 0 in place of gnd this would be two parts. The node list below drops gnd all the same.
    EXPECT_EQ(gnd.parts.size(), 1u);
    EXPECT_EQ(gnd.parts[0].nodes, (std::vector<std::string>{"a", "c"}));
}

TEST(SplitParse, CurrentProbeOfAPartSourceGoesToThatPart) {
    // Neither end of vs is ground, so it isn't copied: it sits with r2 in part 1, the only place
    // where its current can be probed.
    const auto p = parse_ok("R r1 a 0 1k\nR r2 c d 1k\nV vs d c in=x\nO is I(vs)");
    ASSERT_EQ(p.parts.size(), 2u);
    EXPECT_TRUE(p.parts[0].outputs.empty());
    EXPECT_EQ(names(p.parts[1]), (std::vector<std::string>{"is"}));
}

TEST(SplitParse, Errors) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"T t1 a b", "a cut's z: T t1 a b"},
        {"T t1 a b z=k", "a value: k"},
        {"R r1 a b 1k\nT t1 b c z=1k\nX v p g k NOPE", "an unknown triode: X v p g k NOPE"},
        {"T t1 a", "a line with too few fields: T t1 a"},
        {"O out", "a line with too few fields: O out"},
        {"R r1 a 0 1k\nO i I(missing)", "no source missing"},
        // Found by fuzzing: these parsed, then stopped the compile with a port missing from its part.
        {"R r1 x a 1k\nT in=x a b z=600\nR r2 b 0 1k", "a cut's name or node with '=': T in=x a b z=600"},
        {"R r1 x a 1k\nT t1 a in= z=600", "a cut's name or node with '=': T t1 a in= z=600"},
        {"T b z=8 in=", "a cut's name or node with '=': T b z=8 in="},
    };
    for (const auto& c : cases) {
        const auto p = Parts::parse(c.text, kNoKnobs);
        ASSERT_FALSE(p.has_value()) << c.text;
        EXPECT_EQ(p.error(), c.error);
    }
    // The x after the number is ignored, so 1x reads as 1, whereas k without a digit is an error
    // above.
    const auto unit = parse_ok("R r1 a b 1k\nT t1 b c z=1x\nR r2 c 0 1");
    EXPECT_EQ(unit.line_z, (std::vector<double>{1}));
}

TEST(SplitParse, EmptyTextIsOneEmptyPart) {
    const auto p = parse_ok("# only a comment\n\n");
    // No elements still means one part rather than none, so parts[0] exists.
    ASSERT_EQ(p.parts.size(), 1u);
    EXPECT_TRUE(p.parts[0].els.empty());
    EXPECT_TRUE(p.whole.els.empty());
}

TEST(SplitParse, NoCutsTurnsCutsIntoWires) {
    ::setenv("ORVIK_NOCUTS", "1", 1);
    const auto p = parse_ok("R r1 in a 1k\r\nT t1 a b z=600\r\nR r2 b 0 1k\r\n");
    ::unsetenv("ORVIK_NOCUTS");
    // The variable is unset before the first ASSERT, since a failed ASSERT returns at once and
    // would leave it set for later tests.
    ASSERT_EQ(p.parts.size(), 1u);
    EXPECT_TRUE(p.ports.empty());
    EXPECT_TRUE(p.line_z.empty());
    EXPECT_EQ(p.parts[0].els.size(), 3u);
    EXPECT_DOUBLE_EQ(std::get<orvik::circuit::Conductance>(p.parts[0].els[1]).g, 1000.0);
}

TEST(ScaleLines, RewritesCutImpedances) {
    // Only cut lines are rebuilt, with single spaces and a plain decimal value: 4.7k · 1 gives
    // 4700, and 1e-7 is written without an exponent. Other lines keep their spacing but lose a
    // carriage return, and each line ends in a newline even if the text did not.
    const struct {
        const char* text;
        double factor;
        const char* out;
    } cases[] = {
        {"T t1 a b z=600", 2, "T t1 a b z=1200\n"},
        {"T t1  a   b z=1k", 2, "T t1 a b z=2000\n"},
        {"R r1 a  b 1k\r\nT t1 a b z=4.7k\n", 1, "R r1 a  b 1k\nT t1 a b z=4700\n"},
        {"T t1 a b z=1e-7", 1, "T t1 a b z=0.0000001\n"},
        {"", 3, ""},
    };
    for (const auto& c : cases) {
        const auto s = Parts::scale_lines(c.text, c.factor);
        ASSERT_TRUE(s.has_value()) << c.text;
        EXPECT_EQ(*s, c.out);
    }
    const auto bad = Parts::scale_lines("T t1 a b z=", 2);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "a value: ");
}

}  // namespace
