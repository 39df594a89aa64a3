/*
 * Follows split circuits from netlist text down to single samples. The text is parsed into parts,
 * the parts compile into a Circuit of blocks joined by lines, and a loop drives it. A sample needs
 * a fixed order: write inputs, call begin(), run phases 0 to 3, call end(), read outputs. begin()
 * turns the line waves into block inputs; end() swaps the waves across and sums the output links.
 * Later tests build two fixed blocks by hand to check the wave arithmetic without a solver.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "circuits.hpp"
#include "orvik/split/circuit.hpp"
#include "orvik/split/parts.hpp"
#include "support/alloc_counter.hpp"

namespace {

using orvik::split::Circuit;
using orvik::split::Parts;
using orvik_test::dt48k;

// The knob lookup answers 0.0 for any name. A parse error is recorded as a failure without
// stopping the test, and the caller goes on with an empty Parts.
Parts parse(const std::string& text) {
    auto parts = Parts::parse(text, [](std::string_view) { return 0.0; });
    EXPECT_TRUE(parts.has_value()) << (parts ? "" : parts.error());
    return parts ? *parts : Parts{};
}

Circuit compile(const std::string& text, const std::vector<double>& values) {
    auto c = parse(text).compile(dt48k, values);
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error());
    return c ? *c : Circuit{};
}

// Two 12AX7 stages sharing a supply, cut between the coupling capacitor and the second grid.
const std::string two_stages =
    "V vb b 0 in=hv\n"
    "V vin in 0 in=sig\n"
    "C c1 in g1 22n\n"
    "R rg1 g1 0 1meg\n"
    "X t1 p1 g1 k1 12AX7\n"
    "R rp1 b p1 100k\n"
    "R rk1 k1 0 1.5k\n"
    "C ck1 k1 0 22u\n"
    "C c2 p1 x 22n\n"
    "T t1 x y z=100k\n"
    "R rg2 y 0 470k\n"
    "X t2 p2 y k2 12AX7\n"
    "R rp2 b p2 100k\n"
    "R rk2 k2 0 1.5k\n"
    "C ck2 k2 0 22u\n"
    "O out p2\n";

// offset is the index of the first sine sample, so a call with offset 100 carries on where a call
// for 100 samples stopped, with no jump in the input.
std::vector<double> run(Circuit& c, int samples, double amplitude, int offset = 0) {
    std::vector<double> out;
    for (int i = offset; i < offset + samples; ++i) {
        c.inputs[0] = 250.0;
        c.inputs[1] = amplitude * std::sin(2.0 * std::numbers::pi * 1000.0 * i * dt48k);
        c.begin();
        for (unsigned k = 0; k < 4; ++k) c.phase(k);
        c.end();
        out.push_back(c.outputs[0]);
    }
    return out;
}

TEST(SplitCompile, CutAtATenVoltNodeStartsAtItsRestWave) {
    Circuit c = compile("V vs a 0 in=s\nR ra a 0 1k\nT t1 a b z=1000\nR rb b 0 1meg\nO out b\n", {10.0});
    ASSERT_EQ(c.lines.size(), 1u);
    const orvik::split::Line& line = c.lines[0];
    // The source holds the node at 10 V. At rest the exchange, new wave = voltage - old wave, must
    // give back the same value, so both ends start at 10 / 2 = 5.
    for (const orvik::split::LineEnd* e : {&line.a, &line.b}) {
        EXPECT_NEAR(e->wave, 5.0, 1e-6);
        EXPECT_EQ(e->start_wave, e->wave);
        const orvik::circuit::Block& b = c.blocks[e->block];
        // z keeps the nx states first and the inputs after them. The port's input current is 2 ·
        // wave / impedance = 2 · 5 / 1000 = 0.01 A.
        EXPECT_NEAR(b.z[b.nx + e->input], 0.01, 1e-9);
    }
    EXPECT_NE(line.a.block, line.b.block);
}

TEST(SplitCompile, LinksAndGroups) {
    Circuit c = compile(two_stages, {250.0, 0.0});
    ASSERT_EQ(c.blocks.size(), 2u);
    EXPECT_EQ(c.phase_order, (std::vector<std::size_t>{0, 1}));
    for (const auto& b : c.blocks) EXPECT_EQ(b.kind, orvik::circuit::Kind::triode);  // one triode in each part
    EXPECT_TRUE(c.phased);
    // The supply source is copied into both parts: one external input feeding two blocks.
    std::size_t hv_links = 0;
    for (const auto& l : c.input_links) hv_links += l.source == 0 ? 1 : 0;
    EXPECT_EQ(hv_links, 2u);
    ASSERT_EQ(c.output_links.size(), 1u);
    EXPECT_EQ(c.outputs.size(), 1u);

    Circuit uncut = compile("V vs a 0 in=s\nR ra a b 1k\nR rb b 0 1k\nO out b\n", {2.0});
    EXPECT_TRUE(uncut.lines.empty());
    ASSERT_EQ(uncut.blocks.size(), 1u);
    uncut.begin();
    for (unsigned k = 0; k < 4; ++k) uncut.phase(k);
    uncut.end();
    EXPECT_NEAR(uncut.outputs[0], 1.0, 1e-9);
}

TEST(SplitCompile, SharedSourceCurrentIsSummedOverItsParts) {
    // Each copy of vb carries only its own part's current, so I(vb) needs one link from each block
    // into output 1.
    Circuit c = compile(two_stages + "O ib I(vb)\n", {250.0, 0.0});
    ASSERT_EQ(c.outputs.size(), 2u);
    std::size_t ib_links = 0;
    for (const auto& l : c.output_links) ib_links += l.output == 1 ? 1 : 0;
    EXPECT_EQ(ib_links, 2u);
    run(c, 1, 0.0);
    // Both plates idle near 169 V on 100 kΩ loads from the 250 V supply.
    const double total = c.outputs[1];
    // Each plate draws about (250 - 169) / 100k = 0.81 mA, so both draw about 1.62 mA. One part
    // alone would fall below the lower bound.
    EXPECT_GT(total, 1.5e-3);
    EXPECT_LT(total, 1.8e-3);
}

TEST(SplitCompile, CutAtGroundRestsAtZero) {
    // The cut names ground first, so the rest wave comes from 0 V although the source holds a at
    // 10 V.
    Circuit c = compile("V vs a 0 in=s\nR ra a 0 1k\nT t1 0 a z=600\nO out a\n", {10.0});
    ASSERT_EQ(c.lines.size(), 1u);
    EXPECT_EQ(c.lines[0].a.wave, 0.0);
    EXPECT_EQ(c.lines[0].b.wave, 0.0);
}

TEST(SplitCompile, CutWithoutANodeNameRestsAtZero) {
    Parts parts = parse("V vs a 0 in=s\nR ra a 0 1k\nT t1 a b z=1000\nR rb b 0 1meg\nO out b\n");
    // With the node name the waves of this circuit start at 5, as in the first test; without it
    // both start at 0.
    parts.cut_nodes.clear();
    auto c = parts.compile(dt48k, std::vector<double>{10.0});
    ASSERT_TRUE(c.has_value());
    ASSERT_EQ(c->lines.size(), 1u);
    EXPECT_EQ(c->lines[0].a.wave, 0.0);
    EXPECT_EQ(c->lines[0].b.wave, 0.0);
}

TEST(SplitCompileDeathTest, NoPhaseSwitch) {
    // Any text runs whole block steps; a value that is not text counts as unset.
    for (const auto& [value, phased] : {std::pair{"", false}, std::pair{"1", false}, std::pair{"\xc3\x28", true}}) {
        // The child process sets the variable, so it can't leak into other tests. Its checks come
        // back as the exit code, 0 when phased is as expected and phase_order still has two
        // entries.
        EXPECT_EXIT(
            {
                setenv("ORVIK_NOPHASE", value, 1);
                Circuit c = compile(two_stages, {250.0, 0.0});
                std::exit(c.phased == phased && c.phase_order.size() == 2 ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << "'" << value << "'";
    }
}

TEST(SplitCircuit, TwoStagesAmplifyWithoutFailures) {
    Circuit c = compile(two_stages, {250.0, 0.0});
    std::vector<double> out = run(c, 960, 0.05);
    double lo = out[0], hi = out[0];
    for (double x : out) {
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    }
    EXPECT_GT(hi - lo, 20.0);
    for (const auto& b : c.blocks) EXPECT_EQ(b.n_fail, 0u);
}

TEST(SplitCircuit, PhasedAndUnphasedRunsAgreeBitForBit) {
    Circuit phased = compile(two_stages, {250.0, 0.0});
    // Cloned before any sample runs, so both start from the same state and differ only in the
    // phased flag.
    Circuit whole = phased.clone();
    whole.phased = false;
    EXPECT_EQ(run(phased, 480, 1.0), run(whole, 480, 1.0));
}

// A 5 V, 1 kHz sine through a source resistance, cut, into a rectifier charging an RC load: the
// rectifier's part takes its own fast path, phased or not.
TEST(SplitCircuit, RectifierPartTakesItsFastPathPhasedOrNot) {
    const std::string text = "V vin in 0 in=sig\nR rs in a 100\nT t1 a b z=100\n"
                             "D d1 b r k=1e-3\nR rl r 0 10k\nC cl r 0 1u\nO out r\n";
    Circuit phased = compile(text, {0.0});
    ASSERT_EQ(phased.blocks.size(), 2u);
    EXPECT_EQ(phased.phase_order, (std::vector<std::size_t>{1, 0}));  // the fast path's group first
    ASSERT_EQ(phased.blocks[1].kind, orvik::circuit::Kind::rectifier);
    Circuit whole = phased.clone();
    whole.phased = false;
    // run() does not fit here: it writes inputs[1], and this circuit has the single input sig.
    const auto sine = [](Circuit& c) {
        std::vector<double> out;
        for (int i = 0; i < 4800; ++i) {
            c.inputs[0] = 5.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * i * dt48k);
            c.begin();
            for (unsigned k = 0; k < 4; ++k) c.phase(k);
            c.end();
            out.push_back(c.outputs[0]);
        }
        return out;
    };
    const std::vector<double> a = sine(phased);
    EXPECT_EQ(a, sine(whole));
    EXPECT_GT(*std::max_element(a.begin(), a.end()), 3.0);  // the load charges towards the peaks
    for (const Circuit* c : {&phased, &whole}) {
        // Every sample took the rectifier's single step: no general Newton iteration, no failure.
        EXPECT_EQ(c->blocks[1].n_iter, 0u);
        EXPECT_EQ(c->blocks[1].n_fail, 0u);
        EXPECT_EQ(c->blocks[1].n_dev, 4800u);
    }
}

TEST(SplitCircuit, CloneContinuesIdentically) {
    Circuit c = compile(two_stages, {250.0, 0.0});
    run(c, 100, 0.5);
    // Both runs start at sample 100 from the same point. A clone sharing states or waves with c
    // would see them already advanced by the other run.
    Circuit copy = c.clone();
    EXPECT_EQ(run(c, 200, 0.5, 100), run(copy, 200, 0.5, 100));
}

TEST(SplitCircuit, PerSamplePathAllocatesNothing) {
    Circuit c = compile(two_stages, {250.0, 0.0});
    run(c, 10, 0.5);
    std::vector<double> state(64);
    korvane_test::CountAllocations count;
    for (int i = 0; i < 200; ++i) {
        c.inputs[1] = 3.0 * std::sin(0.1 * i);
        c.begin();
        for (unsigned k = 0; k < 4; ++k) c.phase(k);
        c.end();
    }
    c.state_into(state);
    c.state_set(state);
    c.state_scale_into(state);
    c.state_sigma_into(state);
    c.scale_waves(0.5);
    EXPECT_EQ(count.tally(), korvane_test::Tally{});
}

// Two stateless blocks that only carry outputs, for the line arithmetic.
Circuit two_ports(double impedance, double wave_a, double wave_b, double v_a, double v_b) {
    // The phases are never run on these blocks, so outs stays at the given port voltages and the
    // expected numbers can be worked out by hand.
    Circuit c;
    for (double v : {v_a, v_b}) {
        orvik::circuit::Block b;
        b.nu = 1;
        b.z.assign(4, 0.0);
        b.outs = {v};
        c.blocks.push_back(b);
    }
    orvik::split::Line line;
    line.impedance = impedance;
    line.a = {0, 0, 0, wave_a, wave_a};
    line.b = {1, 0, 0, wave_b, wave_b};
    c.lines.push_back(line);
    return c;
}

TEST(SplitCircuit, EndExchangesWavesAndBeginFeedsThem) {
    Circuit c = two_ports(100.0, 1.0, 3.0, 2.0, 5.0);
    c.end();
    // Each end takes the other side's voltage minus the other side's old wave: a = 5 - 3 = 2 and b
    // = 2 - 1 = 1. Using a's new wave for b would give 0.
    EXPECT_EQ(c.lines[0].a.wave, 2.0);
    EXPECT_EQ(c.lines[0].b.wave, 1.0);
    c.begin();
    // The input current is 2 · wave / impedance: 2 · 2 / 100 = 0.04, and 2 · 1 / 100 = 0.02 for
    // the other block.
    EXPECT_DOUBLE_EQ(c.blocks[0].z[0], 0.04);
    EXPECT_DOUBLE_EQ(c.blocks[1].z[0], 0.02);
}

TEST(SplitCircuit, OutputsSumTheirLinksAndClearEverySample) {
    Circuit c = two_ports(100.0, 0.0, 0.0, 2.0, 5.0);
    // The stale 9s must vanish: output 0 becomes 2 + 5 = 7 from its two links, and output 1, which
    // has no link, becomes 0.
    c.outputs = {9.0, 9.0};
    c.output_links = {{0, 0, 0}, {0, 1, 0}};
    c.end();
    EXPECT_EQ(c.outputs[0], 7.0);
    EXPECT_EQ(c.outputs[1], 0.0);
}

TEST(SplitCircuit, ScaleWavesKeepsVoltageScalesCurrent) {
    struct Case {
        double factor, expect_a, expect_b;
    };
    // Half the port voltage stays and the rest, which is proportional to the port current, is
    // scaled: wave = v/2 + factor · (wave - v/2). For a, with v = 4 and factor 0.5, that is 2 +
    // 0.5 · (1.5 - 2) = 1.75.
    for (const Case& k : {Case{1.0, 1.5, 3.5}, Case{0.0, 2.0, 3.0}, Case{0.5, 1.75, 3.25}}) {
        Circuit c = two_ports(100.0, 1.5, 3.5, 4.0, 6.0);
        c.scale_waves(k.factor);
        EXPECT_DOUBLE_EQ(c.lines[0].a.wave, k.expect_a) << k.factor;
        EXPECT_DOUBLE_EQ(c.lines[0].b.wave, k.expect_b) << k.factor;
    }
}

TEST(SplitCircuit, FlatStateRoundTrip) {
    Circuit c = compile(two_stages, {250.0, 0.0});
    run(c, 50, 1.0);
    // The flat state holds block 0's states, block 1's states, then the two waves of the one line.
    // The three extra cells catch writes past the end.
    const std::size_t size = c.blocks[0].nx + c.blocks[1].nx + 2;
    std::vector<double> state(size + 3, -7.0);
    c.state_into(state);
    EXPECT_EQ(state[size], -7.0);  // nothing written past the state
    EXPECT_EQ(state[size - 2], c.lines[0].a.wave);
    EXPECT_EQ(state[size - 1], c.lines[0].b.wave);

    Circuit same = c.clone();
    same.state_set(state);
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(same.blocks[i].z, c.blocks[i].z);

    state[size - 1] += 1.0;
    same.state_set(state);
    EXPECT_EQ(same.lines[0].b.wave, c.lines[0].b.wave + 1.0);
    EXPECT_EQ(same.lines[0].a.wave, c.lines[0].a.wave);
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(same.blocks[i].z, c.blocks[i].z);

    std::vector<double> scale(size), sigma(size);
    c.state_scale_into(scale);
    c.state_sigma_into(sigma);
    EXPECT_EQ(scale[size - 1], 1.0);
    EXPECT_EQ(scale[size - 2], 1.0);
    EXPECT_EQ(sigma[size - 1], 0.0);
    EXPECT_EQ(sigma[0], -1.0);  // a capacitor
    EXPECT_EQ(scale[0], c.blocks[0].x_scale[0]);
}

TEST(SplitCircuitDeathTest, ShortStateArrayStops) {
    Circuit c = compile(two_stages, {250.0, 0.0});
    std::vector<double> small(2);
    EXPECT_DEATH(c.state_into(small), "shorter");
}

}  // namespace
