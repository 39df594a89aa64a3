/*
 * Checks how solver settings are read from named text variables, and that text which cannot be
 * used leaves the default in place. Most cases go through read(), which answers lookups from a
 * map, so they neither depend on the process environment nor change it. The last two tests do set
 * real variables, because they cover the value cached for the whole process and the reading of raw
 * environment text; each removes its variable at the end.
 */
#include "orvik/circuit/cfg.hpp"

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace {

using orvik::circuit::Cfg;

Cfg read(std::map<std::string, std::string> vars) {
    // A missing name gives nullopt and not an empty string, because the two mean different things:
    // ORVIK_TRACE set to "" switches tracing on, while leaving it unset does not.
    return Cfg::read([&](std::string_view name) -> std::optional<std::string> {
        const auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    });
}

TEST(Cfg, DefaultsWithNothingSet) {
    const Cfg c = read({});
    EXPECT_EQ(c.cont_steps, 4u);
    EXPECT_EQ(c.cont_budget, 8u);
    EXPECT_EQ(c.step_done, 1.0);
    EXPECT_EQ(c.step_max, 600.0);
    EXPECT_EQ(c.grid_step, 600.0);
    EXPECT_EQ(c.grid_limit, 0.0);
    EXPECT_EQ(c.chord_limit, 0.3);
    EXPECT_TRUE(c.predict_by_jacobian);
    EXPECT_FALSE(c.dev_twice);
    EXPECT_FALSE(c.grid_guess);
    EXPECT_FALSE(c.trace);
    EXPECT_FALSE(c.debug);
}

TEST(Cfg, DiagnosticSwitchesTakeAnyValue) {
    // Being set is what counts, so even "0" and the empty string switch these on.
    for (const char* value : {"", "0", "1", "yes"}) {
        EXPECT_TRUE(read({{"ORVIK_TRACE", value}}).trace) << value;
        EXPECT_TRUE(read({{"ORVIK_DEBUG", value}}).debug) << value;
    }
    EXPECT_FALSE(read({{"ORVIK_TRACE", "1"}}).debug);
    EXPECT_FALSE(read({{"ORVIK_DEBUG", "1"}}).trace);
}

TEST(Cfg, Continuation) {
    // The pair is taken whole or not at all: "2,x" gives the defaults 4 and 8, not 2 and 8. One
    // leading plus is accepted, but spaces, a minus or a third number are not. 4294967295 is the
    // largest 32-bit unsigned value and still fits; 99999999999 does not, so its valid partner 1
    // is dropped too.
    const struct {
        const char* value;
        unsigned steps, budget;
    } cases[] = {
        {"2,3", 2, 3},   {"+2,3", 2, 3},  {"0,8", 0, 8},    {"2,+3", 2, 3},  {"2, 3", 4, 8},
        {"2", 4, 8},     {"-2,3", 4, 8},  {"2,x", 4, 8},    {",3", 4, 8},    {"2,", 4, 8},
        {"+,3", 4, 8},   {"2,3,4", 4, 8}, {"99999999999,1", 4, 8}, {"4294967295,1", 4294967295u, 1},
    };
    for (const auto& c : cases) {
        const Cfg cfg = read({{"ORVIK_CONT", c.value}});
        EXPECT_EQ(cfg.cont_steps, c.steps) << c.value;
        EXPECT_EQ(cfg.cont_budget, c.budget) << c.value;
    }
}

TEST(Cfg, Numbers) {
    // The member pointer lets one table check different fields. Where the text is refused, the
    // expected value is that field's own default, so "1000 V" gives 600 and not the 1000 it starts
    // with.
    const struct {
        const char* var;
        const char* value;
        double Cfg::*member;
        double expected;
    } cases[] = {
        {"ORVIK_STEPMAX", "1000", &Cfg::step_max, 1000},
        {"ORVIK_STEPMAX", "1000 V", &Cfg::step_max, 600},
        {"ORVIK_STEPMAX", " 1000", &Cfg::step_max, 600},
        {"ORVIK_STEPMAX", "", &Cfg::step_max, 600},
        {"ORVIK_STEPDONE", "2.5e-1", &Cfg::step_done, 0.25},
        {"ORVIK_STEPDONE", "+.5", &Cfg::step_done, 0.5},
        {"ORVIK_STEPDONE", "+-1", &Cfg::step_done, 1.0},
        {"ORVIK_GRIDSTEP", "-3", &Cfg::grid_step, -3},
        {"ORVIK_GRIDLIM", "12", &Cfg::grid_limit, 12},
        {"ORVIK_CHORD", "0", &Cfg::chord_limit, 0},
        {"ORVIK_CHORD", "0x1", &Cfg::chord_limit, 0.3},
        // Not a finite number, or beyond the double range either way: as if unset. (With a
        // step limit of NaN every comparison with it is false and the limit switches off.)
        {"ORVIK_STEPMAX", "1e999", &Cfg::step_max, 600},
        {"ORVIK_STEPDONE", "1e-400", &Cfg::step_done, 1.0},
        {"ORVIK_STEPMAX", "nan", &Cfg::step_max, 600},
        {"ORVIK_STEPMAX", "NaN", &Cfg::step_max, 600},
        {"ORVIK_GRIDSTEP", "infinity", &Cfg::grid_step, 600},
        {"ORVIK_GRIDLIM", "-inf", &Cfg::grid_limit, 0},
        {"ORVIK_CHORD", "nan(1)", &Cfg::chord_limit, 0.3},
        {"ORVIK_STEPDONE", "-1e-400", &Cfg::step_done, 1.0},
        {"ORVIK_STEPMAX", "1e-300", &Cfg::step_max, 1e-300},
    };
    for (const auto& c : cases) EXPECT_EQ(read({{c.var, c.value}}).*c.member, c.expected) << c.var << "=" << c.value;
}

TEST(Cfg, Switches) {
    // The three switches read their text differently. "line" must match in case to turn the
    // Jacobian predictor off, ORVIK_DEVX2 turns on even for "0" or empty text, and ORVIK_GRIDGUESS
    // stays off for exactly "0" but not for "00" or "false".
    EXPECT_FALSE(read({{"ORVIK_PREDICT", "line"}}).predict_by_jacobian);
    EXPECT_TRUE(read({{"ORVIK_PREDICT", "LINE"}}).predict_by_jacobian);
    EXPECT_TRUE(read({{"ORVIK_DEVX2", "0"}}).dev_twice);
    EXPECT_TRUE(read({{"ORVIK_DEVX2", ""}}).dev_twice);
    EXPECT_FALSE(read({{"ORVIK_GRIDGUESS", "0"}}).grid_guess);
    EXPECT_TRUE(read({{"ORVIK_GRIDGUESS", "00"}}).grid_guess);
    EXPECT_TRUE(read({{"ORVIK_GRIDGUESS", "false"}}).grid_guess);
}

TEST(Cfg, ProcessValueIsReadOnce) {
    // This call has to come before setenv, so that the value is already fixed when the variable
    // changes. The test compares with the steps found here, not with 4, since the process may have
    // been started with ORVIK_CONT set.
    const Cfg& first = orvik::circuit::cfg();
    const unsigned steps = first.cont_steps;
    ::setenv("ORVIK_CONT", "1,1", 1);
    EXPECT_EQ(&orvik::circuit::cfg(), &first);
    EXPECT_EQ(orvik::circuit::cfg().cont_steps, steps);
    ::unsetenv("ORVIK_CONT");
}

}  // namespace

#include "orvik/env_text.hpp"

namespace {

TEST(EnvText, ValuesThatAreNotTextCountAsUnset) {
    ::setenv("ORVIK_TEST_TEXT", "caf\xC3\xA9", 1);
    EXPECT_EQ(orvik::env_text("ORVIK_TEST_TEXT"), "caf\xC3\xA9");
    // Each of these is malformed UTF-8: a byte that never occurs in it, a sequence cut short, an
    // overlong form and an encoded surrogate. All must look the same to the caller as an unset
    // variable.
    for (const char* bad : {"\xFF", "a\xC3", "\xC0\xAF", "\xED\xA0\x80"}) {
        ::setenv("ORVIK_TEST_TEXT", bad, 1);
        EXPECT_FALSE(orvik::env_text("ORVIK_TEST_TEXT").has_value());
    }
    ::unsetenv("ORVIK_TEST_TEXT");
    EXPECT_FALSE(orvik::env_text("ORVIK_TEST_TEXT").has_value());
}

}  // namespace
