/*
 * Turns option text into typed values held in std::any, or into a short reason for refusing it.
 * Each reader function returns a lambda that keeps no state between calls. The unsigned readers
 * share one template, which together with the signed reader relies on a single overflow-checked
 * digit loop. The float readers go through read_float, so narrowing from double is decided in one
 * place, while the double readers take the decimal as parsed. float_text and quoted go the other
 * way, from values and typed text to text for display.
 */
#include "korvane/cli/readers.hpp"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>

#include <fmt/format.h>

#include "korvane/text/utf8.hpp"
#include "korvane_base/decimal.hpp"
#include "korvane_base/quoted_text.hpp"

namespace korvane::cli {
namespace {

// Digits with an optional '+', no larger than `max`.
std::optional<std::uint64_t> read_whole(std::string_view s, std::uint64_t max) {
    // One plus is dropped, so "+7" reads as 7, while "+" alone leaves nothing and is refused by
    // the next check.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so v never passes max or wraps. With max 16, "17" has v = 1
        // and digit 7: (16 - 7) / 10 is 0, so it is refused; "16" gives (16 - 6) / 10 = 1 and
        // passes. max must be at least 9, or the subtraction itself would wrap.
        if (v > (max - digit) / 10) return std::nullopt;
        v = v * 10 + digit;
    }
    return v;
}

// `high` must fit in T, since the cast below does not check. The cast also sets the type stored in
// the std::any, and std::any_cast succeeds only for exactly that type.
template <class T>
Reader unsigned_reader(std::uint64_t low, std::uint64_t high) {
    return [low, high](std::string_view text) -> std::expected<std::any, std::string> {
        auto v = read_whole(text, high);
        if (!v || *v < low) return std::unexpected(fmt::format("not a whole number from {} to {}", low, high));
        return static_cast<T>(*v);
    };
}

}  // namespace

Reader text_reader() {
    return [](std::string_view text) -> std::expected<std::any, std::string> {
        if (!korvane::text::valid_utf8(text)) return std::unexpected(std::string("invalid UTF-8 was detected"));
        return std::string(text);
    };
}

// Accepts any bytes, with no UTF-8 check, because a file name need not be valid UTF-8.
Reader path_reader() {
    return [](std::string_view text) -> std::expected<std::any, std::string> { return std::filesystem::path(text); };
}

Reader channel_reader() { return unsigned_reader<std::uint8_t>(1, 16); }
Reader u16_reader() { return unsigned_reader<std::uint16_t>(0, std::numeric_limits<std::uint16_t>::max()); }
Reader u32_reader() { return unsigned_reader<std::uint32_t>(0, std::numeric_limits<std::uint32_t>::max()); }
Reader u64_reader() { return unsigned_reader<std::uint64_t>(0, std::numeric_limits<std::uint64_t>::max()); }

Reader i64_reader() {
    return [](std::string_view text) -> std::expected<std::any, std::string> {
        // Kept unsigned because the lowest value's magnitude, max + 1, does not fit in
        // std::int64_t.
        constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        const bool negative = !text.empty() && text.front() == '-';
        std::string_view digits = negative ? text.substr(1) : text;
        // read_whole would skip a plus after the minus, so "-+5" is turned away here.
        auto v = (negative && digits.starts_with('+')) ? std::nullopt : read_whole(digits, negative ? max + 1 : max);
        if (!v)
            return std::unexpected(fmt::format("not a whole number from {} to {}", std::numeric_limits<std::int64_t>::min(),
                                               std::numeric_limits<std::int64_t>::max()));
        // Two's complement: the negation of max + 1 is the lowest value.
        return negative ? static_cast<std::int64_t>(0 - *v) : static_cast<std::int64_t>(*v);
    };
}

Reader f64_reader() {
    return [](std::string_view text) -> std::expected<std::any, std::string> {
        auto v = korvane_base::read_decimal(text, {.words = true});
        if (!v) return std::unexpected(std::string("not a decimal number"));
        return *v;
    };
}

Reader f32_reader() {
    return [](std::string_view text) -> std::expected<std::any, std::string> {
        auto v = read_float(text);
        if (!v) return std::unexpected(std::string("not a decimal number"));
        return *v;
    };
}

Reader finite_f64_reader() {
    return [](std::string_view text) -> std::expected<std::any, std::string> {
        auto v = korvane_base::read_decimal(text, {.words = false, .finite_only = true});
        if (!v) return std::unexpected(std::string("not a decimal number"));
        return *v;
    };
}

Reader finite_f32_reader() {
    return [](std::string_view text) -> std::expected<std::any, std::string> {
        auto v = read_float(text);
        // The check follows the narrowing, so "1e39", finite as a double but infinite as a float,
        // is refused too.
        if (!v || !std::isfinite(*v)) return std::unexpected(std::string("not a decimal number"));
        return *v;
    };
}

Reader tail_reader() {
    return [](std::string_view text) -> std::expected<std::any, std::string> {
        auto v = korvane_base::read_decimal(text, {.words = true});
        // NaN compares unequal to everything and minus infinity differs in sign, so both pass this
        // test.
        if (!v || *v == std::numeric_limits<double>::infinity()) return std::unexpected(std::string("not a decimal number"));
        return *v;
    };
}

std::optional<float> read_float(std::string_view text) {
    auto v = korvane_base::read_decimal(text, {.words = true});
    if (!v) return std::nullopt;
    // Beyond the float range a decimal reads as an infinity, as a float reader rounds it.
    if (std::abs(*v) > static_cast<double>(std::numeric_limits<float>::max()))
        return std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(std::signbit(*v) ? -1 : 1));
    // Only NaN and values within the float range get here; converting a finite double beyond that
    // range would be undefined behaviour.
    return static_cast<float>(*v);
}

std::string float_text(float x) {
    if (std::isnan(x)) return "NaN";
    // Ample for fixed notation: the largest float has 39 digits before the point, and the smallest
    // ones need about 50 characters.
    char buf[128];
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
    return std::string(buf, res.ptr);
}

std::string quoted(std::string_view typed) {
    // Shortened before escaping, so a cut cannot split an escape sequence.
    const std::string text = korvane_base::quoted_text(typed);
    std::string out = "\"";
    // Unsigned, so that bytes of 0x80 and above, as in UTF-8 letters, are not negative and taken
    // for control characters below.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f)
                    out += fmt::format("\\u{{{:x}}}", c);
                else
                    out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace korvane::cli
