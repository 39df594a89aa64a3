/*
 * Evaluates a velocity response curve and converts it to and from its text form. One function
 * gives the curve's value at a point in 0 … 1, and both the redrawn points and the velocity map
 * are sampled from it. The reader fills a local value and returns it only once the twelve required
 * words have passed. It clamps an amount or point outside 0 … 1 but refuses a velocity outside 1 …
 * 127.
 */
#include "korvane/touch/touch.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "korvane/text/white_space.hpp"
#include "korvane_base/decimal.hpp"

namespace korvane::touch {

namespace {

double clamp01(double x) noexcept { return std::clamp(x, 0.0, 1.0); }

// Held within 0 … 1 with NaN as 0: callers never get a value outside the range.
double held(double x) noexcept { return std::isnan(x) ? 0.0 : clamp01(x); }

// These are the words `text` writes and `from_text` looks for, so changing one makes texts already
// stored with the old word unreadable.
std::string_view label_lower(Shape shape) {
    switch (shape) {
        case Shape::Linear: return "linear";
        case Shape::Light: return "light";
        case Shape::Heavy: return "heavy";
        case Shape::Fixed: return "fixed";
        case Shape::Custom: return "custom";
    }
    return "light";  // any other tag behaves, and is written, as Light
}

// The size test comes first because std::equal gets no end for `b` and would read past a shorter
// one. Only A to Z fold; other bytes must match exactly.
bool equal_ascii_nocase(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// A decimal whole number with an optional leading "+", read as an unsigned byte, then within
// 1 … 127.
std::optional<std::uint8_t> read_velocity(std::string_view word) noexcept {
    // from_chars takes no plus sign, so one is dropped here; the next test then refuses "+", "++5"
    // and "-5".
    if (!word.empty() && word.front() == '+') word.remove_prefix(1);
    if (word.empty() || word.front() < '0' || word.front() > '9') return std::nullopt;
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    // The whole word must be used up, so "64x" fails; a number too big for `unsigned` fails
    // through `ec`.
    if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
    if (value < 1 || value > 127) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

// A decimal number that is a number: NaN cannot be held within 0 … 1, so it makes the text
// invalid.
std::optional<double> read_number(std::string_view word) {
    const auto v = korvane_base::read_decimal(word, korvane_base::DecimalRules{.words = true});
    if (!v || std::isnan(*v)) return std::nullopt;
    return v;
}

}  // namespace

double Touch::curve(double x) const noexcept {
    x = held(x);
    switch (shape) {
        case Shape::Linear: return x;
        case Shape::Fixed: return 1.0;
        case Shape::Custom: {
            // Segment k runs from (k/8, p_k) to ((k+1)/8, p_{k+1}), with p_0 = 0; x belongs to
            // the first segment whose right end is at or beyond it.
            std::size_t k = 0;
            while (k < 7 && x > static_cast<double>(k + 1) / 8.0) ++k;
            // For x = 0.3 the loop passes 1/8 and 2/8, so k = 2 and x0 = 0.25, and the result lies
            // (0.3 - 0.25) * 8 = 0.4 of the way from points[1] to points[2].
            const double x0 = static_cast<double>(k) / 8.0;
            const double y0 = k == 0 ? 0.0 : points[k - 1];
            const double y1 = points[k];
            return held(y0 + (y1 - y0) * (x - x0) * 8.0);
        }
        // Amounts of 0, 0.5 and 1 give the exponents 1, 2 and 4; Light below uses their
        // reciprocals.
        case Shape::Heavy: return std::pow(x, std::exp2(2.0 * held(amount)));
        case Shape::Light: break;
    }
    return std::pow(x, std::exp2(-2.0 * held(amount)));
}

// Eighths are exact as doubles, so with a Custom `other` each x is the right end of its segment
// and gives back the drawn point, up to rounding and the clamp.
void Touch::as_drawn(const Touch& other) noexcept {
    for (std::size_t i = 0; i < points.size(); ++i) points[i] = other.curve(static_cast<double>(i + 1) / 8.0);
}

std::string Touch::text() const {
    // Three decimals for the amount and four for the points: a curve read back can differ slightly
    // from the one written.
    std::string s = fmt::format("{} {:.3f} {} {}", label_lower(shape), amount, softest, loudest);
    for (const double p : points) s += fmt::format(" {:.4f}", p);
    if (all_notes) s += " all";
    return s;
}

std::optional<Touch> Touch::from_text(std::string_view text) {
    const auto words = korvane::text::split_white(text);
    // Shape, amount, two velocities and eight points make twelve words. A thirteenth counts only
    // if it is exactly "all"; later ones are ignored.
    if (words.size() < 12) return std::nullopt;
    Touch t;
    const auto row = std::find_if(SHAPES.begin(), SHAPES.end(),
                                  [&](const ShapeRow& r) { return equal_ascii_nocase(words[0], label_lower(r.shape)); });
    if (row == SHAPES.end()) return std::nullopt;
    t.shape = row->shape;
    const auto amount = read_number(words[1]);
    if (!amount || !std::isfinite(*amount)) return std::nullopt;
    t.amount = clamp01(*amount);
    const auto softest = read_velocity(words[2]);
    const auto loudest = read_velocity(words[3]);
    if (!softest || !loudest) return std::nullopt;
    t.softest = *softest;
    t.loudest = *loudest;
    for (std::size_t i = 0; i < 8; ++i) {
        const auto p = read_number(words[4 + i]);
        if (!p) return std::nullopt;
        t.points[i] = clamp01(*p);
    }
    t.all_notes = words.size() > 12 && words[12] == "all";
    return t;
}

// Entry v samples the curve at (v - 1) / 126, so 1 lands on x = 0 and 127 on x = 1, then stretches
// the result between `softest` and `loudest`. With Linear, 20 and 100, v = 64 gives 0.5 * 80 + 20
// = 60. If `softest` is above `loudest` the span is negative and the map falls instead of rising.
std::array<std::uint8_t, 128> Touch::velocity_map() const noexcept {
    const auto bound = [](std::uint8_t v) { return v == 0 ? 1.0 : v > 127 ? 127.0 : static_cast<double>(v); };
    const double lo = bound(softest);
    const double hi = bound(loudest);
    std::array<std::uint8_t, 128> map{};
    for (std::size_t v = 1; v < 128; ++v) {
        const double y = curve(static_cast<double>(v - 1) / 126.0) * (hi - lo) + lo;
        // std::round takes halves away from zero.
        map[v] = static_cast<std::uint8_t>(std::clamp(std::round(y), 1.0, 127.0));
    }
    return map;
}

}  // namespace korvane::touch
