/*
 * Checks the triode, pentode and rectifier models, together with the softplus functions and the
 * curves tested alongside them. A valve is looked up by name, then eval turns electrode voltages
 * into currents and their derivatives, either through shared tables or, when tab is null, through
 * the analytic formulas. ORVIK_NOTUBETAB makes that choice at lookup, so a test sets it before
 * asking for a valve. The tests then hold the two forms against each other, hold reported
 * derivatives against numeric slopes, and pin the limits: cut-off, a very low screen, a very high
 * plate and voltages beyond the tables.
 */
#include "orvik/tube/valves.hpp"

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "support/alloc_counter.hpp"

namespace {

using namespace orvik::tube;
// Named again here: a batched build compiles this file with others that bring in the circuit's
// own Triode, Pentode and Rectifier, and a name declared in this namespace is found first.
using orvik::tube::Pentode;
using orvik::tube::Rectifier;
using orvik::tube::Triode;

const char* const kTriodeNames[] = {"12AX7", "12AT7", "12AU7", "12AY7"};
const char* const kPentodeNames[] = {"6L6GC", "EL34", "6V6", "KT88", "6550"};

// Valves as the process would build them with ORVIK_NOTUBETAB set: analytic only.
struct NoTables {
    // Being set is what counts, not the value: even "0" yields valves without tables, as the null
    // tab asserted further down shows. The destructor unsets the variable whatever it held before,
    // so later lookups get tables again.
    NoTables() { ::setenv("ORVIK_NOTUBETAB", "0", 1); }
    ~NoTables() { ::unsetenv("ORVIK_NOTUBETAB"); }
};

Triode analytic_triode(const char* name) {
    // The guard has to outlive the lookup. The return value is copied out before the guard's
    // destructor runs, and the copy stays analytic afterwards because its tab is already null.
    NoTables off;
    return *triode_named(name);
}

Pentode analytic_pentode(const char* name) {
    NoTables off;
    return *pentode_named(name);
}

// Central difference of f at x.
double slope(const std::function<double(double)>& f, double x) {
    // The step grows with x so that rounding does not swamp the difference at large voltages: at
    // 1500 V it is 0.15 V, while below 1 V in size it stays at 1e-4 V.
    const double h = 1e-4 * std::max(1.0, std::fabs(x));
    return (f(x + h) - f(x - h)) / (2.0 * h);
}

void expect_slope(double reported, double numeric, const std::string& what) {
    // The relative part allows for the error of the finite difference; the 1e-12 keeps the check
    // usable where the slope itself is zero or nearly so.
    EXPECT_NEAR(reported, numeric, 1e-5 * std::fabs(numeric) + 1e-12) << what;
}

// Stepping must not build a shared table: the first evaluation far outside the tables' ranges
// (a plate 60 V below its cathode, a grid far past its curve) allocates nothing once the valve
// was looked up. A fresh process, so that no earlier test has built the tables already.
TEST(ValveTablesDeathTest, EvaluatingAFreshlyLookedUpValveAllocatesNothing) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool tables : {true, false}) {
        // The environment change and the lookups happen in the child process, so the parent's
        // settings stay as they were. The exit status carries the result: 0 for no allocations or
        // frees, 1 to 99 for their capped number, 100 for a sum that is not finite. The cap
        // matters because a status keeps only eight bits, and 256 allocations would otherwise read
        // as 0. Counting starts after both lookups, which may allocate.
        EXPECT_EXIT(
            {
                if (!tables) ::setenv("ORVIK_NOTUBETAB", "1", 1);
                const auto pentode = pentode_named("EL34");
                const auto triode = triode_named("12AX7");
                korvane_test::CountAllocations count;
                double sum = 0.0;
                sum += pentode->eval(-2.0, 250.0, -60.0)[0];
                sum += pentode->eval(-45.0, 400.0, 1200.0)[0];
                sum += pentode->eval(40.0, 0.5, -60.0)[1];
                sum += triode->eval(-2.0, -60.0).ip;
                sum += triode->eval(35.0, 1500.0).ig;
                const auto seen = count.tally();
                std::exit(std::isfinite(sum) ? static_cast<int>(std::min<std::size_t>(seen.allocations + seen.frees, 99))
                                             : 100);
            },
            testing::ExitedWithCode(0), "")
            << (tables ? "with tables" : "analytic");
    }
}

TEST(ValveNames, LookupIsCaseInsensitiveAndExact) {
    const auto upper = triode_named("ECC83");
    const auto lower = triode_named("ecc83");
    ASSERT_TRUE(upper && lower);
    EXPECT_EQ(upper->mu, 100);
    EXPECT_EQ(lower->kg1, upper->kg1);
    EXPECT_EQ(triode_named("6072")->mu, 44);
    EXPECT_EQ(pentode_named("6v6gt")->kp, 41.16);
    EXPECT_EQ(pentode_named("5881")->kg2, 4500);
    // Near misses on both sides of a known name: a suffix too many, a character too few, the empty
    // string, and a name that belongs to the other kind of valve.
    for (const char* unknown : {"12AX7A", "", "EL34", "12AX"}) EXPECT_FALSE(triode_named(unknown)) << unknown;
    for (const char* unknown : {"6L6G", "12AX7", "6550A"}) EXPECT_FALSE(pentode_named(unknown)) << unknown;
    const auto t = *triode_named("12AU7");
    EXPECT_EQ(t.kvb, 300);
    EXPECT_EQ(t.grid_gain, 0.00035);
    EXPECT_EQ(t.c3, 1.0e-12);
    EXPECT_EQ(pentode_named("EL34")->grid_gain, 0.00045);
}

TEST(ValveTables, SharedByExponentAndConstants) {
    // These compare identity, not contents: two names with equal exponent and constants must point
    // at the very same table object.
    EXPECT_EQ(triode_named("12AX7")->tab, triode_named("ECC83")->tab);
    EXPECT_NE(triode_named("12AT7")->tab, triode_named("12AY7")->tab);
    EXPECT_EQ(pentode_named("6550")->tab, pentode_named("EL34")->tab);
    EXPECT_NE(pentode_named("KT88")->tab, pentode_named("EL34")->tab);
    EXPECT_EQ(triode_named("12AX7")->tab->grid, &grid_curve());

    // The lookups above come before the lock is taken; the guard then covers the walk over the
    // shared entries.
    std::lock_guard guard(kept::KEPT.lock);
    bool found = false;
    for (const auto& [key, table] : kept::KEPT.entries) found |= key == "triode 1.4 600 300";
    EXPECT_TRUE(found);
}

TEST(ValveTables, CurvesSpanTheirStatedRanges) {
    const auto& t = *triode_named("12AX7")->tab;
    // The second factor is the number of values stored per grid point, so 4481 points with two
    // values each make 8962 entries. The plate table holds four per point, and the second argument
    // of at() below picks which of its curves to read.
    EXPECT_EQ(t.sp.points.size(), 4481u * 2);
    EXPECT_EQ(t.plate.points.size(), 1025u * 4);
    const auto& p = *pentode_named("EL34")->tab;
    EXPECT_EQ(p.screen_pow.points.size(), 1025u * 2);
    EXPECT_EQ(p.knee.points.size(), 2081u * 2);
    EXPECT_EQ(p.screen_sp.points.size(), 1841u * 2);
    EXPECT_EQ(grid_curve().points.size(), 2049u * 2);
    EXPECT_EQ(rectifier_curve().points.size(), 4033u * 2);
    // Read at a grid point the curve gives the stored value.
    EXPECT_DOUBLE_EQ(t.plate.at(100.0, 1).first, 1.0 / std::sqrt(100.0 * 100.0 + 300.0));
}

TEST(ValveTables, NoTubeTabGivesAnalyticValvesThatAgreeWithTheTables) {
    for (const char* name : kTriodeNames) {
        const Triode tab = *triode_named(name);
        const Triode ana = analytic_triode(name);
        // Without this pair of checks the comparison could pass by holding one form against
        // itself.
        ASSERT_NE(tab.tab, nullptr);
        ASSERT_EQ(ana.tab, nullptr);
        for (double vg = -6.0; vg <= 3.0; vg += 0.37)
            for (double vp = 5.0; vp < 1100.0; vp += 23.3) {
                const auto a = tab.eval(vg, vp);
                const auto b = ana.eval(vg, vp);
                EXPECT_NEAR(a.ip, b.ip, 1e-4 * std::fabs(b.ip) + 1e-10) << name << " " << vg << " " << vp;
                EXPECT_NEAR(a.ig, b.ig, 1e-4 * std::fabs(b.ig) + 1e-10) << name << " " << vg;
            }
    }
    for (const char* name : kPentodeNames) {
        const Pentode tab = *pentode_named(name);
        const Pentode ana = analytic_pentode(name);
        // The plate sweep starts at -20 V, so the comparison also covers a plate below its
        // cathode. The screen stays at 350 V throughout.
        for (double vg = -40.0; vg <= 2.0; vg += 2.9)
            for (double vp = -20.0; vp < 1100.0; vp += 41.7) {
                const auto a = tab.eval(vg, 350.0, vp);
                const auto b = ana.eval(vg, 350.0, vp);
                for (int i = 0; i < 3; ++i)
                    EXPECT_NEAR(a[i], b[i], 1e-4 * std::fabs(b[i]) + 1e-9) << name << " " << i << " " << vg << " " << vp;
            }
    }
}

TEST(ValveModels, TriodeDerivativesMatchItsCurrents) {
    for (const Triode& v : {*triode_named("12AX7"), analytic_triode("12AX7"), *triode_named("12AU7")})
        for (double vg : {-3.3, -1.1, 0.4, 2.7, 35.0})
            for (double vp : {20.5, 180.3, 333.3, 1500.0}) {
                const auto r = v.eval(vg, vp);
                const auto tag = std::to_string(vg) + " " + std::to_string(vp) + (v.tab ? " tab" : " ana");
                // The slope is taken from the same valve that reported the derivative. For a table
                // valve this tests that the derivative belongs to the interpolated current itself,
                // not merely to the formula behind it. The 35 V grid and 1500 V plate take the
                // check beyond the tables.
                expect_slope(r.dip_dvg, slope([&](double x) { return v.eval(x, vp).ip; }, vg), "dIp/dVg " + tag);
                expect_slope(r.dip_dvp, slope([&](double x) { return v.eval(vg, x).ip; }, vp), "dIp/dVp " + tag);
                expect_slope(r.dig_dvg, slope([&](double x) { return v.eval(x, vp).ig; }, vg), "dIg/dVg " + tag);
            }
}

TEST(ValveModels, PentodeDerivativesMatchItsCurrents) {
    for (const Pentode& v : {*pentode_named("EL34"), analytic_pentode("EL34"), *pentode_named("6V6")})
        for (double vg : {-30.3, -12.1, -1.7, 0.9})
            for (double vg2 : {150.5, 401.0, 1200.0})
                for (double vp : {-12.3, 30.7, 250.2, 1500.0}) {
                    const auto r = v.eval(vg, vg2, vp);
                    const double at[3] = {vg, vg2, vp};
                    for (int out = 0; out < 3; ++out)
                        for (int by = 0; by < 3; ++by) {
                            // Moves one of the three voltages and leaves the other two at the
                            // operating point.
                            const auto f = [&](double x) {
                                double p[3] = {at[0], at[1], at[2]};
                                p[by] = x;
                                return v.eval(p[0], p[1], p[2])[static_cast<std::size_t>(out)];
                            };
                            // Layout of the result: entries 0 to 2 are the plate, screen and grid
                            // currents, followed by three derivatives for each, by grid, screen
                            // and plate voltage. The screen current by plate voltage, for example,
                            // is out 1 and by 2, giving 3 + 3 + 2 = 8.
                            expect_slope(r[static_cast<std::size_t>(3 + 3 * out + by)], slope(f, at[by]),
                                         "d" + std::to_string(out) + "/d" + std::to_string(by) + " at " +
                                             std::to_string(vg) + " " + std::to_string(vg2) + " " +
                                             std::to_string(vp) + (v.tab ? " tab" : " ana"));
                        }
                    // Entries 10 and 11 are the grid current by screen and by plate voltage. They
                    // are exactly zero because the grid current depends on the grid voltage alone.
                    EXPECT_EQ(r[10], 0.0);
                    EXPECT_EQ(r[11], 0.0);
                }
}

TEST(ValveModels, CutOffRegionsConductOnlyLeakage) {
    for (const Triode& v : {*triode_named("12AT7"), analytic_triode("12AT7")})
        for (double vp : {0.0, -5.0, -300.0}) {
            // With the plate at or below the cathode only a 1e-9 S leak remains: -5 V gives -5e-9
            // A. The comparisons are exact, so both forms must take a branch that adds nothing
            // else, not even a tiny remainder.
            const auto r = v.eval(-1.0, vp);
            EXPECT_EQ(r.ip, 1e-9 * vp);
            EXPECT_EQ(r.dip_dvp, 1e-9);
            EXPECT_EQ(r.dip_dvg, 0.0);
        }
    for (const Triode& v : {*triode_named("12AT7"), analytic_triode("12AT7")}) {
        const auto r = v.eval(-2.5, 200.0);
        EXPECT_EQ(r.ig, 1e-12 * -2.5);
        EXPECT_EQ(r.dig_dvg, 1e-12);
    }
    const auto g = pentode_named("KT88")->eval(-2.01, 300.0, 300.0);
    EXPECT_EQ(g[2], 1e-12 * -2.01);
}

TEST(ValveModels, PentodeScreenBelowOneVoltIsHeldAtOne) {
    for (const Pentode& v : {*pentode_named("EL34"), analytic_pentode("EL34")}) {
        const auto low = v.eval(-5.0, 0.3, 250.0);
        const auto one = v.eval(-5.0, 1.0, 250.0);
        EXPECT_EQ(low[0], one[0]);
        // Below the hold at 1 V the screen voltage no longer moves the current, so its derivative
        // has to drop to zero as well or it would contradict the flat value.
        EXPECT_EQ(low[4], 0.0);  // dIp/dVg2
    }
}

TEST(ValveModels, KneeTakesNearlyAllOfTheCathodeCurrentAtHighPlateVoltage) {
    // Far above kvb the knee reaches pi/2: the plate share stops growing and the screen's
    // extra share vanishes.
    const Pentode v = *pentode_named("6L6GC");
    const auto mid = v.eval(-10.0, 300.0, 1e5);
    const auto high = v.eval(-10.0, 300.0, 1e6);
    // The leak is removed first, since it keeps growing with voltage: 1e-4 A at 1e5 V but 1e-3 A
    // at 1e6 V, which would hide that the knee has levelled off.
    EXPECT_NEAR((mid[0] - 1e-9 * 1e5) / (high[0] - 1e-9 * 1e6), 1.0, 1e-3);
    EXPECT_NEAR(mid[1], high[1], 1e-3 * high[1]);
    const auto low = v.eval(-10.0, 300.0, 500.0);
    EXPECT_GT(low[1], high[1] * 1.05);  // the screen takes more where the knee bends
}

TEST(Softplus, TablesAndAnalyticBranchesAgreeWithTheExactFunction) {
    for (double x = -35.0; x < 45.0; x += 0.0917) {
        // log1p keeps the digits of a tiny exp(x). At x = -35 the result is about 6e-16, which
        // adding 1 first would mostly round away.
        const double s = std::log1p(std::exp(x));
        const double sig = std::exp(x) / (1.0 + std::exp(x));
        const auto [v, d] = softplus(x);
        EXPECT_NEAR(v, s, 1e-9 * s + 1e-14) << x;
        EXPECT_NEAR(d, sig, 1e-8) << x;
        for (double p : {1.4, 1.5, 1.31}) {
            const auto [pv, pd] = softplus_pow(x, p);
            const double want = std::pow(s, p);
            EXPECT_NEAR(pv, want, 1e-8 * want + 1e-14) << x << " ^" << p;
            // Chain rule: the derivative of s^p is p s^(p-1) times the derivative of s, which is
            // the sigmoid.
            EXPECT_NEAR(pd, p * std::pow(s, p - 1.0) * sig, 1e-7 * (p * want) + 1e-14) << x << " ^" << p;
        }
    }
    // The extremes must end cleanly: exp(-800) underflows to zero, the slope at 50 is exactly 1,
    // and 1e300 cubed overflows to infinity rather than NaN.
    EXPECT_EQ(softplus(-800.0).first, 0.0);
    EXPECT_EQ(softplus(50.0).second, 1.0);
    EXPECT_TRUE(std::isinf(softplus_pow(1e300, 3.0).first));
}

TEST(Rectifier, CurveAndAnalyticBranchMeetAndLeak) {
    const Rectifier d{0.002};
    EXPECT_EQ(d.eval(-7.0).first, 1e-9 * -7.0);
    EXPECT_EQ(d.eval(-7.0).second, 1e-9);
    // The curve hands over to the analytic branch at 120 V. Value and slope are compared from both
    // sides, because a jump in either would show up as a kink in the current.
    const auto below = d.eval(120.0 - 1e-9);
    const auto above = d.eval(120.0);
    EXPECT_NEAR(below.first, above.first, 1e-9 * above.first);
    EXPECT_NEAR(below.second, above.second, 1e-6 * above.second);
    for (double v : {-3.3, 0.2, 1.7, 57.1, 300.0})
        expect_slope(d.eval(v).second, slope([&](double x) { return d.eval(x).first; }, v), "rectifier " + std::to_string(v));
}

}  // namespace
