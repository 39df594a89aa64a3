/*
 * Turns OSC datagrams into messages and messages back into bytes. `decode` hands the datagram to
 * `element`, which either walks a bundle, calling itself for each part, or passes the bytes to
 * `message`; that reads the address and the type tags and lets `read_args` take the values.
 * Positions only move forward, and each read is checked against the end of the span first. What
 * cannot be read is dropped without an error, while messages already decoded from the same
 * datagram stay. `encode` writes the same layout, with big-endian numbers and strings padded to 4
 * bytes.
 */
#include "korvane/osc/wire.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "korvane/text/utf8.hpp"

namespace korvane::osc {

// Compares bits, not values: a NaN equals a NaN of the same bits, and 0.0 differs from -0.0.
bool operator==(const Float& a, const Float& b) noexcept {
    return std::bit_cast<std::uint32_t>(a.value) == std::bit_cast<std::uint32_t>(b.value);
}

namespace {

constexpr std::uint8_t BUNDLE_MARK[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0};

// Positions are 64-bit so that sizes read from the wire cannot wrap them.
using Pos = std::uint64_t;

// Reads `n` bytes, at most 8, highest first: 00 00 01 02 gives 258. It checks no bounds, so
// callers make sure that `at + n` lies inside `b`.
std::uint64_t read_be(std::span<const std::uint8_t> b, Pos at, int n) noexcept {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | b[static_cast<std::size_t>(at) + static_cast<std::size_t>(i)];
    return v;
}

// The position of the first zero byte at or after `from`, or none.
std::optional<Pos> zero_from(std::span<const std::uint8_t> b, Pos from) noexcept {
    // Also met when a string's padding has carried the position past the end of the packet;
    // `memchr` must not be given such a start.
    if (from >= b.size()) return std::nullopt;
    const auto* start = b.data() + from;
    const void* z = std::memchr(start, 0, b.size() - static_cast<std::size_t>(from));
    if (z == nullptr) return std::nullopt;
    return from + static_cast<Pos>(static_cast<const std::uint8_t*>(z) - start);
}

// A view into the datagram's own bytes, so whatever outlives the datagram has to copy it.
std::string_view text_of(std::span<const std::uint8_t> b, Pos from, Pos to) noexcept {
    return {reinterpret_cast<const char*>(b.data() + from), static_cast<std::size_t>(to - from)};
}

// Where the next field starts after a zero-terminated string of `length` bytes at `from`.
constexpr Pos after_string(Pos from, Pos length) noexcept { return from + length / 4 * 4 + 4; }

// A double rounded to the nearest single, overflowing to infinity as IEEE rounding does.
float nearest_float(double d) noexcept {
    // Converting a finite double outside float's range is undefined in C++, so only NaN and values
    // in range are cast; the rest is rounded by hand. 3.4028235e38 is just over the largest float
    // but under the halfway point and gives the largest float; 1e39 gives infinity.
    constexpr double MAX = std::numeric_limits<float>::max();
    if (std::isnan(d) || std::fabs(d) <= MAX) return static_cast<float>(d);
    // Halfway between the largest float and 2^128: below it the largest float is nearest.
    const double halfway = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
    const float magnitude = std::fabs(d) < halfway ? std::numeric_limits<float>::max()
                                                   : std::numeric_limits<float>::infinity();
    return d < 0 ? -magnitude : magnitude;
}

// Reads the arguments that `tags` (after the comma) name from `pos` on; false drops the message.
bool read_args(std::span<const std::uint8_t> b, std::string_view tags, Pos pos, std::vector<Arg>& args) {
    const Pos size = b.size();
    // `pos` is compared first because it can lie past the end after padding, and `size - pos`
    // would then wrap to a huge number.
    const auto fits = [&](Pos n) { return pos <= size && n <= size - pos; };
    for (const char tag : tags) {
        switch (tag) {
            case 'i':
                if (!fits(4)) return false;
                args.emplace_back(Int{static_cast<std::int32_t>(static_cast<std::uint32_t>(read_be(b, pos, 4)))});
                pos += 4;
                break;
            // 64-bit integers are held to the 32-bit range instead of losing their high bits:
            // 5000000000 becomes 2147483647.
            case 'h': {
                if (!fits(8)) return false;
                const auto v = static_cast<std::int64_t>(read_be(b, pos, 8));
                const auto clamped = std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max());
                args.emplace_back(Int{static_cast<std::int32_t>(clamped)});
                pos += 8;
                break;
            }
            case 'f':
                if (!fits(4)) return false;
                args.emplace_back(Float{std::bit_cast<float>(static_cast<std::uint32_t>(read_be(b, pos, 4)))});
                pos += 4;
                break;
            case 'd':
                if (!fits(8)) return false;
                args.emplace_back(Float{nearest_float(std::bit_cast<double>(read_be(b, pos, 8)))});
                pos += 8;
                break;
            case 's':
            case 'S': {
                const auto z = zero_from(b, pos);
                if (!z) return false;
                const auto text = text_of(b, pos, *z);
                if (!korvane::text::valid_utf8(text)) return false;
                args.emplace_back(Str{std::string(text)});
                // The terminating zero was found, but its padding may be cut off by the end of the
                // packet; the next argument that needs bytes then fails its own check.
                pos = after_string(pos, *z - pos);
                break;
            }
            case 'b': {
                if (!fits(4)) return false;
                const auto n = static_cast<std::int32_t>(static_cast<std::uint32_t>(read_be(b, pos, 4)));
                // A negative length counts as an empty blob; cast straight to 64 bits unsigned it
                // would be enormous.
                const Pos length = n < 0 ? 0 : static_cast<Pos>(n);
                pos += 4;
                if (!fits(length)) return false;
                pos += (length + 3) / 4 * 4;  // the padding need not be inside the packet
                // The content is skipped, but a placeholder keeps the later arguments at their own
                // index.
                args.emplace_back(Other{});
                break;
            }
            case 'c':
            case 'm':
            case 'r':
                if (!fits(4)) return false;
                pos += 4;
                args.emplace_back(Other{});
                break;
            case 't':
                if (!fits(8)) return false;
                pos += 8;
                args.emplace_back(Other{});
                break;
            case 'T':
            case 'F':
            case 'N':
            case 'I':
            case '[':
            case ']': args.emplace_back(Other{}); break;
            // The size of an unknown type is not known, so nothing after it could be located.
            default: return false;
        }
    }
    return true;
}

// Appends at most one message. In "/a" the zero is at 2, so the tags start at 4; with tags ",i"
// their zero is 2 further on and the data starts at 8.
void message(std::span<const std::uint8_t> b, bool timed, std::uint64_t time, std::vector<Message>& messages) {
    const auto address_end = zero_from(b, 0);
    if (!address_end) return;
    const auto address = text_of(b, 0, *address_end);
    if (address.empty() || address.front() != '/' || !korvane::text::valid_utf8(address)) return;
    Message m;
    m.timed = timed;
    m.time = time;
    m.address = std::string(address);
    const Pos tags_at = after_string(0, *address_end);
    if (tags_at < b.size()) {
        const auto tags_end = zero_from(b, tags_at);
        const auto tags = tags_end ? text_of(b, tags_at, *tags_end) : std::string_view{};
        // A message whose type tags are missing or malformed is delivered without arguments.
        if (!tags.empty() && tags.front() == ',' && korvane::text::valid_utf8(tags)) {
            const Pos data_at = after_string(tags_at, *tags_end - tags_at);
            // Unlike bad tags, arguments that cannot be read drop the whole message, so a partly
            // filled list is never delivered.
            if (!read_args(b, tags.substr(1), data_at, m.args)) return;
        }
    }
    messages.push_back(std::move(m));
}

}  // namespace

// `timed` and `time` come from the enclosing bundle; `time` means nothing while `timed` is false.
void element(std::span<const std::uint8_t> b, bool timed, std::uint64_t time, std::vector<Message>& messages,
             int depth) {
    const Pos size = b.size();
    if (size >= 8 && std::equal(b.begin(), b.begin() + 8, BUNDLE_MARK)) {
        // A bundle's header is the 8-byte mark and an 8-byte time tag.
        if (size < 16) return;
        const std::uint64_t tag = read_be(b, 8, 8);
        bool inner_timed = timed;
        std::uint64_t inner_time = time;
        // Tags 0 and 1 both mean "at once"; a nested bundle never runs earlier than its parent.
        if (tag > 1) {
            // Inside a parent at 1000, a bundle tagged 500 runs at 1000 and one tagged 1500 at
            // 1500; one tagged "at once" keeps the parent's time.
            inner_time = timed ? std::max(tag, time) : tag;
            inner_timed = true;
        }
        // The depth limit bounds the recursion, which the sender's nesting would otherwise decide.
        // Under 20 bytes there is no room for even one length field.
        if (depth > DEEPEST_BUNDLE || size < 20) return;
        Pos pos = 16;
        while (pos + 4 <= size) {
            const auto n = static_cast<std::int32_t>(static_cast<std::uint32_t>(read_be(b, pos, 4)));
            const Pos length = n < 0 ? 0 : static_cast<Pos>(n);
            // A part that claims more bytes than are left ends the walk; the parts before it have
            // been delivered.
            if (pos + 4 + length > size) break;
            element(b.subspan(static_cast<std::size_t>(pos + 4), static_cast<std::size_t>(length)), inner_timed,
                    inner_time, messages, depth + 1);
            // At least 4 bytes further each time, even for an empty part, so the loop ends.
            pos += 4 + length;
        }
        return;
    }
    if (size == 0) return;
    message(b, timed, time, messages);
}

void decode(std::span<const std::uint8_t> datagram, std::vector<Message>& messages) {
    // Clearing keeps the vector's capacity, so a caller that reuses it need not allocate the list
    // anew for each datagram.
    messages.clear();
    element(datagram, false, 0, messages, 0);
}

namespace {

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The text and 1 to 4 zero bytes, filling a multiple of 4.
void put_padded(std::vector<std::uint8_t>& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
    // "abc" gets one zero and "abcd" four, so a terminator is there even when the text already
    // fills a multiple of 4.
    out.insert(out.end(), 4 - text.size() % 4, std::uint8_t{0});
}

}  // namespace

// "/a" with the integer 1 gives 12 bytes: the address and ",i", each padded to 4, then 00 00 00
// 01.
std::vector<std::uint8_t> encode(std::string_view address, std::span<const Arg> args) {
    std::vector<std::uint8_t> out;
    put_padded(out, address);
    std::string tags = ",";
    // An `Other` gets neither a tag here nor data below; both loops must skip the same kinds, or a
    // reader would take later values for the wrong arguments.
    for (const Arg& a : args) {
        if (std::holds_alternative<Int>(a)) tags += 'i';
        if (std::holds_alternative<Float>(a)) tags += 'f';
        if (std::holds_alternative<Str>(a)) tags += 's';
    }
    put_padded(out, tags);
    for (const Arg& a : args) {
        if (const auto* i = std::get_if<Int>(&a)) put_be32(out, static_cast<std::uint32_t>(i->value));
        if (const auto* f = std::get_if<Float>(&a)) put_be32(out, std::bit_cast<std::uint32_t>(f->value));
        if (const auto* s = std::get_if<Str>(&a)) put_padded(out, s->value);
    }
    return out;
}

}  // namespace korvane::osc
