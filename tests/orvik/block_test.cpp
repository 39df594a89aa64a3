/*
 * Compiles short netlist texts into blocks and checks the resulting matrices, sizes, port numbers
 * and error texts against values that can be worked out by hand. Text passes through `parse` into
 * a netlist, then through `compile_with`, whose `dc` flag picks the time-stepping form or the
 * direct-current form without states. Both helpers record a failure and carry on with an empty
 * object, so tests that expect an error call `Block::compile_with` themselves.
 */
#include "orvik/circuit/block.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using orvik::circuit::Block;
using orvik::circuit::Netlist;

// Every name the netlist looks up reads as 0. On a parse error the test is marked failed and gets
// an empty netlist, so nothing dereferences the missing value.
Netlist parse(const std::string& text) {
    auto net = Netlist::parse(text, [](std::string_view) { return 0.0; });
    EXPECT_TRUE(net.has_value()) << (net ? "" : net.error());
    return net ? *net : Netlist{};
}

Block compile_with(const std::string& text, double dt, bool dc) {
    auto blk = Block::compile_with(parse(text), dt, dc);
    EXPECT_TRUE(blk.has_value()) << (blk ? "" : blk.error());
    return blk ? *blk : Block{};
}

const std::string rc = "V vin in 0 in=sig\nR r1 in out 1k\nC c1 out 0 1u\nO vout out\n";
constexpr double dt48k = 1.0 / 48000.0;

TEST(BlockCompile, RcLowPassMatrices) {
    const Block b = compile_with(rc, dt48k, false);
    EXPECT_EQ(b.nx, 1u);
    EXPECT_EQ(b.nu, 1u);
    EXPECT_EQ(b.n, 0u);
    EXPECT_EQ(b.nout, 1u);
    // The trapezoidal rule gives the capacitor a conductance of 2C/dt = 0.096 S beside the
    // resistor's 0.001 S. The output is (x + 0.001 u) / 0.097, hence 10.3093 and 0.0103093; the
    // next state is 2 * 0.096 * out - x, hence 0.979381 and 0.00197938.
    EXPECT_NEAR(b.amat[0], 0.979381, 1e-6);
    EXPECT_NEAR(b.bmat[0], 0.00197938, 1e-8);
    EXPECT_NEAR(b.oxmat[0], 10.3093, 1e-4);
    EXPECT_NEAR(b.oumat[0], 0.0103093, 1e-7);
    // Rows padded to four columns: [x | u | zeros].
    EXPECT_EQ(b.pw, 4u);
    EXPECT_EQ(b.zw, 4u);
    ASSERT_EQ(b.smat.size(), 4u);
    EXPECT_EQ(b.smat[0], b.amat[0]);
    EXPECT_EQ(b.smat[1], b.bmat[0]);
    EXPECT_EQ(b.smat[2], 0.0);
    EXPECT_EQ(b.smat[3], 0.0);
    ASSERT_EQ(b.omat.size(), 4u);
    EXPECT_EQ(b.omat[0], b.oxmat[0]);
    EXPECT_EQ(b.omat[1], b.oumat[0]);
    EXPECT_NEAR(b.x_scale[0], 0.096, 1e-12);
    EXPECT_EQ(b.x_sign[0], -1.0);
    EXPECT_EQ(b.z.size(), 4u);
}

TEST(BlockCompile, DirectCurrentFormOutputsEveryUnknown) {
    // A 1 V source into 1 kΩ: node voltage 1, and the source's unknown is the current flowing
    // from its node into the source (the negative of what it delivers).
    const Block b = compile_with("V vin in 0 in=sig\nR r1 in 0 1k\nO i I(vin)\n", dt48k, true);
    EXPECT_EQ(b.nx, 0u);
    ASSERT_EQ(b.nout, 2u);
    EXPECT_NEAR(b.oumat[0], 1.0, 1e-12);
    EXPECT_NEAR(b.oumat[1], -0.001, 1e-12);
    const Block rcdc = compile_with(rc, dt48k, true);
    // The capacitor no longer carries a state; the three outputs are the voltages of `in` and
    // `out` and the source's current.
    EXPECT_EQ(rcdc.nx, 0u);
    EXPECT_EQ(rcdc.nout, 3u);
}

TEST(BlockCompile, SourceCurrentOutputReadsDeliveredCurrent) {
    const Block b = compile_with("V vin in 0 in=sig\nR r1 in 0 1k\nO i I(vin)\n", dt48k, false);
    ASSERT_EQ(b.nout, 1u);
    // The same circuit as in the direct-current test, but the `O` line reports what the source
    // delivers, so the sign is positive.
    EXPECT_NEAR(b.oumat[0], 0.001, 1e-12);
}

TEST(BlockCompile, EmptyNetlistHasNoSizes) {
    const Block b = compile_with("", dt48k, false);
    EXPECT_EQ(b.nx + b.nu + b.n + b.nout + b.pw + b.zw, 0u);
}

TEST(BlockCompile, DevicesGetConsecutivePorts) {
    const Block b = compile_with(
        "V vb b 0 in=hv\nX t1 p g k 12AX7\nD d1 b p k=1e-3\nX o1 p b g 0 EL34\nR r b g 1k\nR r2 k 0 1k\n", dt48k,
        false);
    ASSERT_EQ(b.devs.size(), 3u);
    // Ports follow netlist order: the triode takes 0 and 1, the diode 2, the pentode 3 to 5. That
    // makes 6 ports and a 6 x 6 `kmat`.
    EXPECT_EQ(b.devs[0].first, 0u);
    EXPECT_EQ(b.devs[1].first, 2u);
    EXPECT_EQ(b.devs[2].first, 3u);
    EXPECT_EQ(b.n, 6u);
    EXPECT_EQ(b.kmat.size(), 36u);
    EXPECT_EQ(b.dev_jac.size(), 18u);
    ASSERT_EQ(b.piv.size(), 6u);
    EXPECT_EQ(b.piv[5], 5u);
}

TEST(BlockCompile, ErrorTexts) {
    struct Case {
        const char* text;
        const char* error;  // empty: compiles
    };
    // With k=1 the coils' inductance matrix has determinant 1 - k^2 = 0; k=0.99 leaves 0.0199. The
    // second entry is used again by index below, so keep its place.
    const Case cases[] = {
        {"K t a 0 1 b 0 1 k=1\nR ra a 0 1k\nR rb b 0 1k\n", "a singular transformer"},
        {"K t a 0 1 b 0 1 k=0.99\nR ra a 0 1k\nR rb b 0 1k\n", ""},
        {"V va a 0 in=x\nV vb a 0 in=y\n", "a singular circuit (a node with no path?)"},
        {"V va a a in=x\n", "a singular circuit (a node with no path?)"},
        {"R r a 0 1k\nC c a f 1u\n", ""},  // f floats but leaks to ground
    };
    for (const Case& c : cases) {
        const auto b = Block::compile_with(parse(c.text), dt48k, false);
        if (std::string(c.error).empty()) {
            EXPECT_TRUE(b.has_value()) << c.text;
        } else {
            ASSERT_FALSE(b.has_value()) << c.text;
            EXPECT_EQ(b.error(), c.error);
        }
    }
    const auto two_coils = Block::compile_with(parse(cases[1].text), dt48k, false);
    ASSERT_TRUE(two_coils.has_value());
    EXPECT_EQ(two_coils->nx, 2u);
    // A coil's state has sign +1, where the capacitor's above has -1.
    EXPECT_EQ(two_coils->x_sign[1], 1.0);
}

TEST(BlockCompile, CloneIsIndependent) {
    Block a = compile_with(rc, dt48k, false);
    Block b = a.clone();
    // Writes to the clone's running state must not show in the original.
    b.z[0] = 5.0;
    b.n_iter = 7;
    EXPECT_EQ(a.z[0], 0.0);
    EXPECT_EQ(a.n_iter, 0u);
    EXPECT_EQ(b.amat, a.amat);
}

TEST(BlockCompileDeathTest, WrongInputCountStops) {
    Block b = compile_with(rc, dt48k, false);
    const double two[] = {1.0, 2.0};
    // The block has one input, so two values must stop the process with this message.
    EXPECT_DEATH(b.set_inputs(two), "input count");
}

}  // namespace
