/*
 * Reads text that holds one timed message per line into a list of player events sorted by time.
 * Each line is split at white space into seconds, an address and arguments typed by their
 * spelling; `ask` interprets the message, and the events it leads to get the line's time and pass
 * the optional channel filter. A malformed line ends the reading with an error, while a message of
 * a kind that plays nothing is only counted.
 */
#include "korvane/osc/part_file.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <compare>
#include <limits>

#include <fmt/format.h>

#include "korvane/osc/ask.hpp"
#include "korvane/player/parse_midi.hpp"
#include "korvane/text/white_space.hpp"
#include "korvane_base/decimal.hpp"
#include "korvane_base/quoted_text.hpp"

namespace korvane::osc {

using korvane_core::midi::Event;
using korvane_core::midi::EventKind;

namespace {

bool digit(char c) noexcept { return c >= '0' && c <= '9'; }

// The usual decimal notation: optional sign, digits with an optional point and fraction (at
// least one digit), an optional exponent. No "inf", "nan" or hexadecimal.
bool decimal_notation(std::string_view s) noexcept {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && digit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && digit(s[i])) ++i, ++digits;
    }
    // "1." and ".5" pass, a lone "." does not.
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exponent = 0;
        while (i < s.size() && digit(s[i])) ++i, ++exponent;
        if (exponent == 0) return false;
    }
    return i == s.size();
}

std::optional<double> seconds(std::string_view field) {
    if (!decimal_notation(field)) return std::nullopt;
    const auto v = korvane_base::read_decimal(field);
    if (!v || !std::isfinite(*v) || *v < 0.0) return std::nullopt;
    return v;
}

std::optional<std::int32_t> whole(std::string_view s) noexcept {
    if (!s.empty() && s.front() == '+') {
        // `from_chars` takes no leading plus, so it is removed here; the digit check then keeps
        // "+-5" from being read as -5.
        s.remove_prefix(1);
        if (s.empty() || !digit(s.front())) return std::nullopt;
    }
    std::int32_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole field must be used and fit 32 bits: "64.0" and "3000000000" both fail here and
    // become floats in `argument`.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// A decimal number as the nearest 32-bit float; beyond the float range ±infinity, below it ±0.
std::optional<float> single(std::string_view s) {
    if (!decimal_notation(s)) return std::nullopt;
    std::string_view body = s.front() == '+' ? s.substr(1) : s;
    float v = 0.0f;
    const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
    if (ec == std::errc() && end == body.data() + body.size()) return v;
    // Out of range may mean too large or too small, which the code alone does not tell. The wider
    // double decides: 1e39 becomes infinity, -1e39 minus infinity and 1e-60 zero.
    if (ec != std::errc::result_out_of_range) return std::nullopt;
    const auto wide = korvane_base::read_decimal(s);
    if (!wide) return std::nullopt;
    const float magnitude = std::fabs(*wide) > 1.0 ? std::numeric_limits<float>::infinity() : 0.0f;
    return std::signbit(*wide) ? -magnitude : magnitude;
}

Arg argument(std::string_view field) {
    // Whole numbers are tried first, since "64" is decimal notation too and would otherwise become
    // a float. What is neither, such as "nan", stays text.
    if (const auto i = whole(field)) return Int{*i};
    if (const auto f = single(field)) return Float{*f};
    return Str{std::string(field)};
}

}  // namespace

std::expected<korvane_core::midi::Parsed, std::string> parse_events(std::string_view text,
                                                                    std::optional<std::uint8_t> channel) {
    korvane_core::midi::Parsed parsed;
    StrumNotes strums;
    Message message;
    std::size_t line_number = 0;
    std::size_t at = 0;
    // `at` goes one past the size after the last line, which ends the loop. Empty text, or the end
    // after a final line feed, gives one more empty line, which is skipped.
    while (at <= text.size()) {
        const std::size_t feed = text.find('\n', at);
        std::string_view line = text.substr(at, feed == std::string_view::npos ? std::string_view::npos : feed - at);
        at = feed == std::string_view::npos ? text.size() + 1 : feed + 1;
        // Counted before blank lines and # lines are skipped, so the number in an error matches
        // the line's place in the text.
        ++line_number;
        // A carriage return just before a line feed belongs to the break.
        if (feed != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = korvane::text::trim_white(line);
        if (line.empty() || line.front() == '#') continue;

        const auto fields = korvane::text::split_white(line);
        const auto time = seconds(fields[0]);
        if (!time || fields.size() < 2) {
            return std::unexpected(
                fmt::format("line {}: not SECONDS ADDRESS ARG ...: {}", line_number, korvane_base::quoted_text(line)));
        }
        message.address.assign(fields[1]);
        // The message is reused from line to line, so arguments left from the previous one would
        // be added to.
        message.args.clear();
        for (std::size_t i = 2; i < fields.size(); ++i) message.args.push_back(argument(fields[i]));

        const auto add = [&](std::uint8_t ch, EventKind kind) {
            // The filter drops events only, so a message for another channel still counts as
            // played, not as ignored.
            if (!channel || *channel == ch) parsed.events.push_back(Event{kind, *time, ch});
        };
        const Ask asked = ask(message);
        const bool played = std::visit(
            [&](const auto& a) -> bool {
                using T = std::decay_t<decltype(a)>;
                if constexpr (std::is_same_v<T, Ask::Midi>) {
                    const std::uint8_t bytes[3] = {a.status, a.data1, a.data2};
                    for (const auto kind : korvane::player::parse_midi(bytes)) add(a.channel, kind);
                    return true;
                } else if constexpr (std::is_same_v<T, Ask::Events>) {
                    for (const auto kind : a.kinds) add(a.channel, kind);
                    return true;
                } else if constexpr (std::is_same_v<T, Ask::Strum> || std::is_same_v<T, Ask::StrumOff>) {
                    // The strum state of each channel lasts for the whole text and is updated in
                    // line order, before the sort and whatever the channel filter keeps.
                    for (const auto kind : strum_events(strums[a.channel], a)) add(a.channel, kind);
                    return true;
                } else {
                    return false;
                }
            },
            asked.what);
        if (!played) ++parsed.ignored;
    }
    // Lines need not be in time order. The stable sort keeps events of equal time in line order,
    // so a note's end written before its next start at 1.5 s stays before it.
    std::stable_sort(parsed.events.begin(), parsed.events.end(), [](const Event& a, const Event& b) {
        return std::strong_order(a.time, b.time) < 0;
    });
    return parsed;
}

}  // namespace korvane::osc
