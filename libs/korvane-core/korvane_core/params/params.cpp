#include "korvane_core/params/params.hpp"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "korvane_base/fatal.hpp"
#include "korvane_base/number_text.hpp"

namespace korvane_core::params {
namespace {

// A name that preset texts may carry beside the knobs; it is not a knob, and setting it does
// nothing.
constexpr std::string_view IGNORED_NAME = "pattern";

void append_number_list(std::string& out, std::span<const double> xs) {
    out += '[';
    for (std::size_t i = 0; i < xs.size(); ++i) {
        if (i > 0) out += ", ";
        out += korvane_base::debug_number_text(xs[i]);
    }
    out += ']';
}

}  // namespace

Params::Params() {
    values.reserve(COUNT);
    for (const auto& row : table()) values.push_back(row.default_value);
}

std::optional<std::size_t> Params::index(std::string_view name) noexcept {
    const ParamSpec* row = find_spec(name);
    if (row == nullptr) return std::nullopt;
    return static_cast<std::size_t>(row - table().data());
}

double Params::get(std::string_view name) const noexcept {
    const auto i = index(name);
    if (!i) korvane_base::fatal(fmt::format("unknown param {}", name));
    if (*i >= values.size()) korvane_base::fatal("knob set shorter than the knob table");
    return values[*i];
}

std::expected<void, std::string> Params::set(std::string_view name, double value) {
    if (name == IGNORED_NAME) return {};
    const auto i = index(name);
    if (!i) return std::unexpected(fmt::format("unknown parameter '{}' (see `korvane-cli params`)", name));
    const ParamSpec& row = spec(*i);
    if (!std::isfinite(value) || value < row.min || value > row.max)
        return std::unexpected(fmt::format("parameter '{}' = {} out of range [{}, {}]", name,
                                           korvane_base::number_text(value), korvane_base::number_text(row.min),
                                           korvane_base::number_text(row.max)));
    if (*i >= values.size()) korvane_base::fatal("knob set shorter than the knob table");
    values[*i] = value;
    return {};
}

double Params::output_gain_db() const noexcept { return get("gain") + get("space_level"); }

std::vector<std::pair<std::string_view, double>> Params::iter() const {
    const std::size_t n = std::min(values.size(), COUNT);
    std::vector<std::pair<std::string_view, double>> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.emplace_back(table()[i].name, values[i]);
    return out;
}

std::string Params::debug_text() const {
    std::string out = "Params { values: ";
    append_number_list(out, values);
    out += ", curves: [";
    for (std::size_t i = 0; i < curves.size(); ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("({}, ", curves[i].knob);
        append_number_list(out, curves[i].bars);
        out += ')';
    }
    out += "], piano: ";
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
    if (a.piano == b.piano) return true;
    return a.piano && b.piano && *a.piano == *b.piano;
}

}  // namespace korvane_core::params
