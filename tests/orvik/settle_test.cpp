#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "circuits.hpp"
#include "orvik/circuit/block.hpp"

namespace {

using orvik::circuit::Block;
using orvik::circuit::Kind;
using orvik::circuit::Netlist;
using orvik_test::dt48k;

Block settled(const std::string& text, std::vector<double> inputs) {
    auto blk = Block::compile(orvik_test::parse_netlist(text), dt48k, inputs);
    EXPECT_TRUE(blk.has_value()) << (blk ? "" : blk.error());
    return blk ? *blk : Block{};
}

TEST(Settle, RcLowPassStartsAtRestAndStaysThere) {
    Block b = settled("V vin in 0 in=sig\nR r1 in out 1k\nC c1 out 0 1u\nO vout out\n", {1.0});
    EXPECT_NEAR(b.z[0], 0.096, 1e-8);
    EXPECT_EQ(b.z[1], 1.0);
    for (int i = 0; i < 200; ++i) {
        b.step();
        ASSERT_NEAR(b.outs[0], 1.0, 1e-8) << "sample " << i;
        ASSERT_NEAR(b.z[0], 0.096, 1e-8) << "sample " << i;
    }
}

TEST(Settle, InductorStartsWithItsDirectCurrent) {
    // 1 A pushed into node a drains through the inductor.
    Block b = settled("I is a 0 in=s\nL l1 a 0 10m\nR r a 0 1meg\nO va a\n", {1.0});
    ASSERT_EQ(b.nx, 1u);
    EXPECT_NEAR(b.z[0], 1.0, 1e-6);
    EXPECT_EQ(b.x_sign[0], 1.0);
}

TEST(Settle, CircuitWithoutInputsStillSteps) {
    Block b = settled("R r1 a 0 1k\nC c1 a 0 1u\nO va a\n", {});
    EXPECT_EQ(b.nu, 0u);
    for (int i = 0; i < 5; ++i) b.step();
    EXPECT_EQ(b.outs[0], 0.0);
    EXPECT_EQ(b.n_fail, 0u);
}

const std::string triode = "X t1 p1 g1 k1 12AX7\nR rp1 b p1 100k\nR rk1 k1 0 1.5k\nR rg1 g1 0 1meg\n";
const std::string triode2 = "X t2 p2 g2 k2 12AX7\nR rp2 b p2 100k\nR rk2 k2 0 1.5k\nR rg2 g2 0 1meg\n";
const std::string rectifier = "D d1 b r k=1e-3\nR rl r 0 10k\n";
const std::string pentode = "X o1 pp b gp 0 EL34\nR rpp b pp 1k\nR rgp gp 0 100k\n";
const std::string supply = "V vb b 0 in=hv\n";

struct KindCase {
    std::string text;
    Kind kind;
};

std::vector<KindCase> kind_cases() {
    return {
        {supply + triode, Kind::triode},
        {supply + triode + triode2, Kind::two_triodes},
        {supply + rectifier, Kind::rectifier},
        {supply + pentode, Kind::general},
        {supply + triode + triode2 + rectifier, Kind::general},
        {supply + "R r b 0 1k\n", Kind::general},
    };
}

TEST(Settle, ChoosesFastPathByDevices) {
    for (const KindCase& c : kind_cases()) {
        const Block b = settled(c.text, {250.0});
        EXPECT_EQ(b.kind, c.kind) << c.text;
        EXPECT_EQ(b.n_fail, 0u);
        // The first prediction is the start-up solution itself.
        EXPECT_EQ(b.v, b.v_prev);
        EXPECT_EQ(b.v, b.v_older);
        EXPECT_EQ(b.p, b.p_prev);
    }
}

TEST(SettleDeathTest, NoSmallSwitchKeepsEveryBlockGeneral) {
    // Any text turns the fast paths off; a value that is not text counts as unset.
    for (const char* value : {"", "0", "\xff\xfe"}) {
        const bool is_text = value[0] != '\xff';
        EXPECT_EXIT(
            {
                setenv("ORVIK_NOSMALL", value, 1);
                bool as_expected = true;
                for (const KindCase& c : kind_cases())
                    as_expected = as_expected && settled(c.text, {250.0}).kind == (is_text ? Kind::general : c.kind);
                std::exit(as_expected ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << "'" << value << "'";
    }
}

TEST(Settle, TriodeStageRestsAtItsOperatingPoint) {
    Block b = settled(supply + triode + "O out p1\n", {250.0});
    ASSERT_EQ(b.n, 2u);
    // A 12AX7 with 100k and 1.5k at 250 V idles around 1 mA: a grid bias near -1.5 V
    // and the plate well inside the supply.
    EXPECT_LT(b.v[0], -0.5);
    EXPECT_GT(b.v[0], -3.0);
    EXPECT_GT(b.v[1], 80.0);
    EXPECT_LT(b.v[1], 200.0);
    const double rest = b.v[1];
    for (int i = 0; i < 100; ++i) b.step();
    // The start-up solve sees the grid-plate capacitance as a 1e-12 S leak, which moves the
    // grid by a fraction of a millivolt; the running stage differs from it by that times its gain.
    EXPECT_NEAR(b.v[1], rest, 0.02);
    EXPECT_EQ(b.n_fail, 0u);
    EXPECT_EQ(b.n_fallback, 0u);
}

TEST(Settle, FailedStartUpSolvesAreNoError) {
    // A 1 GV source across a reverse-biased diode: steps of at most 600 V cannot reach the
    // operating point, so every start-up solve runs out of budget.
    Block b = settled("V vs a 0 in=s\nD d1 b a k=1e-3\nR r b 0 1k\nO vb b\n", {1e9});
    ASSERT_EQ(b.n, 1u);
    EXPECT_GT(b.v[0], -1e6);
    EXPECT_EQ(b.n_fail, 0u);
}

TEST(SettleDeathTest, WrongInputCountStops) {
    const Netlist net = orvik_test::parse_netlist(supply + triode);
    EXPECT_DEATH((void)Block::compile(net, dt48k, std::vector<double>{1.0, 2.0}), "input count");
}

}  // namespace
