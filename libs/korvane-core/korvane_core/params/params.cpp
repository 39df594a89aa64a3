/*
 * Binds a Params' own values and curves to the shared knob table, which does the lookups and range
 * checks. The constructor fills one value per row, and the name-based calls rely on that length.
 * Debug text and equality also take in the optional piano block.
 */
#include "korvane_core/params/params.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace korvane_core::params {

Params::Params() : values(knobs().defaults()) {}

std::optional<std::size_t> Params::index(std::string_view name) noexcept {
    return knobs().index(name);
}

double Params::get(std::string_view name) const noexcept { return knobs().get(values, name); }

std::expected<void, std::string> Params::set(std::string_view name, double value) {
    return knobs().set(values, name, value);
}

// Adding decibels multiplies the two linear gains.
double Params::output_gain_db() const noexcept { return get("gain") + get("space_level"); }

std::vector<std::pair<std::string_view, double>> Params::iter() const {
    // values is a public member whose length can change, so the shorter length bounds both reads.
    const std::size_t n = std::min(values.size(), COUNT);
    std::vector<std::pair<std::string_view, double>> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.emplace_back(table()[i].name, values[i]);
    return out;
}

std::string Params::debug_text() const {
    std::string out = "Params { ";
    out += values_and_curves_text(values, curves);
    out += ", piano: ";
    if (piano) {
        // Strings are replaced rather than refused when not UTF-8: a diagnostic never fails.
        out += "Some(";
        out += piano->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        out += ')';
    } else {
        out += "None";
    }
    out += " }";
    return out;
}

bool operator==(const Params& a, const Params& b) {
    if (a.values != b.values || a.curves != b.curves) return false;
    // Settles a shared block or two absent ones by pointer, without comparing JSON.
    if (a.piano == b.piano) return true;
    return a.piano && b.piano && *a.piano == *b.piano;
}

}  // namespace korvane_core::params
