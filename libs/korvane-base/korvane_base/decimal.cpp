#include "korvane_base/decimal.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace korvane_base {
namespace {

// The value of a well-formed decimal that lies outside the double range. Such a number is either
// above the largest double or below half the smallest subnormal, so the sign of its decimal
// order alone tells which.
double beyond_range(std::string_view s) {
    const bool negative = s.front() == '-';
    if (negative) s.remove_prefix(1);
    const auto e = s.find_first_of("eE");
    // Order of the leading non-zero digit: the number of integer digits from it on, or minus the
    // zeros between the point and it.
    long long order = 0;
    bool point = false;
    bool nonzero = false;
    for (const char c : s.substr(0, e)) {
        if (c == '.') {
            point = true;
            continue;
        }
        if (c != '0') nonzero = true;
        if (!point && nonzero) ++order;
        if (point && !nonzero) --order;
    }
    long long exponent = 0;
    if (e != std::string_view::npos) {
        auto x = s.substr(e + 1);
        const bool down = !x.empty() && x.front() == '-';
        if (!x.empty() && (x.front() == '-' || x.front() == '+')) x.remove_prefix(1);
        // Saturates far beyond any order a double can reach.
        for (const char c : x) exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000LL);
        if (down) exponent = -exponent;
    }
    const double magnitude = order + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
}

bool only_number_characters(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
    });
}

}  // namespace

std::optional<double> read_decimal(std::string_view s, DecimalRules rules) {
    // from_chars takes no leading plus.
    if (s.size() > 1 && s.front() == '+' && s[1] != '+' && s[1] != '-') s.remove_prefix(1);
    if (s.empty() || s.find('(') != std::string_view::npos) return std::nullopt;
    if (!rules.words && !only_number_characters(s)) return std::nullopt;
    double v = 0.0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (end != s.data() + s.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        if (rules.finite_only) return std::nullopt;
        return beyond_range(s);
    }
    if (ec != std::errc()) return std::nullopt;
    if (rules.finite_only && !std::isfinite(v)) return std::nullopt;
    return v;
}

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

}  // namespace korvane_base
