#include "orvik/circuit/cfg.hpp"

#include <charconv>
#include <cstdint>
#include <limits>

#include "korvane_base/decimal.hpp"
#include "orvik/env_text.hpp"

namespace orvik::circuit {
namespace {

// An unsigned decimal integer with an optional leading plus and nothing else.
std::optional<unsigned> read_unsigned(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

void read_into(const Cfg::Lookup& lookup, std::string_view name, double& target) {
    if (const auto v = lookup(name))
        if (const auto d = korvane_base::read_decimal(*v, korvane_base::DecimalRules{.finite_only = true})) target = *d;
}

}  // namespace

Cfg Cfg::read(const Lookup& lookup) {
    Cfg c;
    if (const auto v = lookup("ORVIK_CONT")) {
        const std::string_view s = *v;
        if (const auto comma = s.find(','); comma != std::string_view::npos) {
            const auto a = read_unsigned(s.substr(0, comma));
            const auto b = read_unsigned(s.substr(comma + 1));
            if (a && b) {
                c.cont_steps = *a;
                c.cont_budget = *b;
            }
        }
    }
    read_into(lookup, "ORVIK_STEPDONE", c.step_done);
    read_into(lookup, "ORVIK_STEPMAX", c.step_max);
    read_into(lookup, "ORVIK_GRIDSTEP", c.grid_step);
    read_into(lookup, "ORVIK_GRIDLIM", c.grid_limit);
    read_into(lookup, "ORVIK_CHORD", c.chord_limit);
    if (const auto v = lookup("ORVIK_PREDICT")) c.predict_by_jacobian = *v != "line";
    c.dev_twice = lookup("ORVIK_DEVX2").has_value();
    if (const auto v = lookup("ORVIK_GRIDGUESS")) c.grid_guess = *v != "0";
    c.trace = lookup("ORVIK_TRACE").has_value();
    c.debug = lookup("ORVIK_DEBUG").has_value();
    return c;
}

const Cfg& cfg() {
    static const Cfg c = Cfg::read([](std::string_view name) { return env_text(name); });
    return c;
}

}  // namespace orvik::circuit
