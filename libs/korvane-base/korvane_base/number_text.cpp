/*
 * Both public functions handle NaN and the infinities themselves, then have a finite value broken
 * into a sign, significant digits and a decimal point position. The plain form is laid out from
 * those parts alone, so its zeros are filled in by position and no exponent is needed. The
 * diagnostic form shares that layout but writes very small or large magnitudes with an exponent.
 */
#include "korvane_base/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace korvane_base {
namespace {

struct Digits {
    bool negative = false;
    std::string digits;  // significant digits, no leading zeros
    // May be negative or exceed the digit count: 12000 is "12" with point 5, 0.012 is "12" with
    // point -1.
    int point = 0;       // position of the decimal point counted from the first digit
};

// Shortest round-trip digits of a finite x, as digits d1 d2 ... with the point after `point` digits.
Digits shortest_digits(double x) {
    char buf[64];
    // The longest double takes 24 characters here, so the buffer always suffices.
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    std::string s(buf, res.ptr);
    Digits d;
    std::size_t i = 0;
    if (s[i] == '-') {
        d.negative = true;
        ++i;
    }
    auto e = s.find('e');
    std::string mant = s.substr(i, e - i);
    int exp10 = std::atoi(s.c_str() + e + 1);
    for (char c : mant)
        if (c != '.') d.digits.push_back(c);
    while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
    // Scientific form has one digit before its point, hence the one added to the exponent.
    d.point = exp10 + 1;
    return d;
}

std::string fixed_layout(const Digits& d, bool force_fraction) {
    std::string out = d.negative ? "-" : "";
    const int n = static_cast<int>(d.digits.size());
    // Negative zero keeps its sign, giving "-0" or "-0.0".
    if (d.digits == "0") {
        out += force_fraction ? "0.0" : "0";
        return out;
    }
    if (d.point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-d.point), '0');
        out += d.digits;
    } else if (d.point >= n) {
        out += d.digits;
        out.append(static_cast<std::size_t>(d.point - n), '0');
        if (force_fraction) out += ".0";
    } else {
        out += d.digits.substr(0, static_cast<std::size_t>(d.point));
        out += '.';
        out += d.digits.substr(static_cast<std::size_t>(d.point));
    }
    return out;
}

}  // namespace

std::string number_text(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    return fixed_layout(shortest_digits(x), false);
}

std::string debug_number_text(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    const double a = std::fabs(x);
    Digits d = shortest_digits(x);
    // Zero is below 1e-4 too, but must stay "0.0".
    if (a != 0.0 && (a < 1e-4 || a >= 1e16)) {
        std::string out = d.negative ? "-" : "";
        out += d.digits.substr(0, 1);
        if (d.digits.size() > 1) {
            out += '.';
            out += d.digits.substr(1);
        }
        out += 'e';
        // Undoes the one added in shortest_digits: 1.5e16 has point 17.
        out += std::to_string(d.point - 1);
        return out;
    }
    return fixed_layout(d, true);
}

}  // namespace korvane_base
