/*
 * Fills a Switches by asking a lookup function for one ORVIK_ name after another, so the same
 * reading serves the process environment or any table a caller supplies. Flags test presence
 * alone, while a number that can't be read falls back as if unset.
 */
#include "orvik/switches.hpp"

#include <algorithm>

#include "korvane_base/decimal.hpp"
#include "orvik/env_text.hpp"

namespace orvik {

Switches Switches::read(const Lookup& lookup) {
    Switches s;
    const auto set = [&](std::string_view name) { return lookup(name).has_value(); };
    const auto number = [&](std::string_view name) -> std::optional<double> {
        // Infinities and NaN are refused here, so they end in the default too.
        if (const auto v = lookup(name)) return korvane_base::read_decimal(*v, korvane_base::DecimalRules{.finite_only = true});
        return std::nullopt;
    };
    const auto whole = [&](std::string_view name) -> std::optional<unsigned> {
        if (const auto v = lookup(name)) return korvane_base::read_unsigned(*v);
        return std::nullopt;
    };
    s.os = whole("ORVIK_OS");
    // Only the exact text "1" matches; unset, empty and "01" all give false.
    s.powos = lookup("ORVIK_POWOS") == std::optional<std::string>("1");
    s.cpp = number("ORVIK_CPP");
    s.pirs = number("ORVIK_PIRS").value_or(1.0);
    s.powsplit = set("ORVIK_POWSPLIT");
    s.dummy = set("ORVIK_DUMMY");
    s.spkrd = number("ORVIK_SPKRD");
    s.nonfb = set("ORVIK_NONFB");
    s.acmains = set("ORVIK_ACMAINS");
    s.loads = set("ORVIK_LOADS");
    // value_or covers an unset or unreadable value and max covers a zero: unset gives 1, "0" gives
    // 1, "4" gives 4.
    s.supdiv = std::max(whole("ORVIK_SUPDIV").value_or(1u), 1u);
    s.norest = set("ORVIK_NOREST");
    s.coarse = std::max(whole("ORVIK_COARSE").value_or(16u), 1u);
    s.linescale = set("ORVIK_LINESCALE");
    s.timing = set("ORVIK_TIMING");
    s.rest = number("ORVIK_REST").value_or(0.3);
    s.coarsedbg = set("ORVIK_COARSEDBG");
    s.noex = set("ORVIK_NOEX");
    s.stillv = number("ORVIK_STILLV").value_or(1e-6);
    s.freeze = set("ORVIK_FREEZE");
    s.prof = set("ORVIK_PROF");
    return s;
}

Switches Switches::from_environment() {
    return read([](std::string_view name) { return env_text(name); });
}

}  // namespace orvik
