#include "platform/term/decoder.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "korvane_base/utf8.hpp"

namespace platform::term {

namespace {

constexpr char esc = 0x1B;
// Longer sequences are junk (or a hostile paste): skipped rather than buffered without end.
constexpr std::size_t longest_sequence = 64;

struct Parsed {
    enum class What : std::uint8_t { Event, Skip, More };
    What what = What::Skip;
    std::size_t length = 0;
    Event event{};
};

Parsed more() { return {Parsed::What::More, 0, {}}; }
Parsed skip(std::size_t length) { return {Parsed::What::Skip, length, {}}; }
Parsed event(Event e, std::size_t length) { return {Parsed::What::Event, length, e}; }
Parsed key(Key k, std::size_t length, Modifiers m = NoModifier) { return event(KeyEvent{k, 0, m}, length); }
Parsed character(char32_t c, std::size_t length, Modifiers m = NoModifier) {
    return event(KeyEvent{Key::Char, c, m}, length);
}

// xterm's modifier parameter: 1 + a bit set of Shift (1), Alt (2), Ctrl (4); Meta (8) is left out.
Modifiers modifiers_of(std::uint32_t parameter) {
    if (parameter < 2) return NoModifier;
    return static_cast<Modifiers>((parameter - 1) & 7);
}

// A decimal parameter; saturates rather than wrapping, since only small values mean anything.
std::optional<std::uint32_t> number(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::uint32_t n = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        n = std::min<std::uint32_t>(n * 10 + static_cast<std::uint32_t>(c - '0'), 1'000'000);
    }
    return n;
}

// Up to four ';'-separated parameters; an empty one is absent. Nothing when a parameter is not
// a number (private forms such as "?1;2").
std::optional<std::array<std::optional<std::uint32_t>, 4>> parameters(std::string_view text, std::size_t& count) {
    std::array<std::optional<std::uint32_t>, 4> out{};
    count = 0;
    if (text.empty()) return out;
    for (;;) {
        const auto semicolon = text.find(';');
        const auto part = text.substr(0, semicolon);
        if (count == out.size()) return std::nullopt;
        if (!part.empty()) {
            const auto n = number(part);
            if (!n) return std::nullopt;
            out[count] = n;
        }
        ++count;
        if (semicolon == std::string_view::npos) return out;
        text.remove_prefix(semicolon + 1);
    }
}

std::uint16_t cell(std::uint32_t one_based) {
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(one_based == 0 ? 0 : one_based - 1, 65535));
}

// An SGR mouse report's fields: button code, column, row (1-based), and whether it is a release.
Parsed mouse(std::string_view fields, bool release, std::size_t length) {
    std::size_t count = 0;
    const auto p = parameters(fields, count);
    if (!p || count != 3 || !(*p)[0] || !(*p)[1] || !(*p)[2]) return skip(length);
    const std::uint32_t b = *(*p)[0];
    MouseEvent m;
    m.column = cell(*(*p)[1]);
    m.row = cell(*(*p)[2]);
    m.modifiers = static_cast<Modifiers>(((b & 4) ? Shift : 0) | ((b & 8) ? Alt : 0) | ((b & 16) ? Ctrl : 0));
    if (b & 128) return skip(length);  // the extra buttons 8 to 11
    if (b & 64) {
        static constexpr MouseKind wheels[] = {MouseKind::WheelUp, MouseKind::WheelDown, MouseKind::WheelLeft,
                                               MouseKind::WheelRight};
        m.kind = wheels[b & 3];
        return event(m, length);
    }
    static constexpr MouseButton buttons[] = {MouseButton::Left, MouseButton::Middle, MouseButton::Right,
                                              MouseButton::None};
    m.button = buttons[b & 3];
    if (release) {
        m.kind = MouseKind::Release;
    } else if (b & 32) {
        m.kind = m.button == MouseButton::None ? MouseKind::Move : MouseKind::Drag;
    } else {
        if (m.button == MouseButton::None) return skip(length);
        m.kind = MouseKind::Press;
    }
    return event(m, length);
}

// The "CSI n ~" keys of xterm and the VT220.
std::optional<Key> tilde_key(std::uint32_t n) {
    switch (n) {
        case 1: case 7: return Key::Home;
        case 2: return Key::Insert;
        case 3: return Key::Delete;
        case 4: case 8: return Key::End;
        case 5: return Key::PageUp;
        case 6: return Key::PageDown;
        case 11: return Key::F1;
        case 12: return Key::F2;
        case 13: return Key::F3;
        case 14: return Key::F4;
        case 15: return Key::F5;
        case 17: return Key::F6;
        case 18: return Key::F7;
        case 19: return Key::F8;
        case 20: return Key::F9;
        case 21: return Key::F10;
        case 23: return Key::F11;
        case 24: return Key::F12;
        default: return std::nullopt;
    }
}

std::optional<Key> letter_key(char c) {
    switch (c) {
        case 'A': return Key::Up;
        case 'B': return Key::Down;
        case 'C': return Key::Right;
        case 'D': return Key::Left;
        case 'H': return Key::Home;
        case 'F': return Key::End;
        case 'P': return Key::F1;
        case 'Q': return Key::F2;
        case 'R': return Key::F3;
        case 'S': return Key::F4;
        default: return std::nullopt;
    }
}

// The bytes after "ESC [".
Parsed csi(std::string_view s) {
    if (s.empty()) return more();
    if (s[0] == '[') {  // the Linux console's F1 to F5: ESC [ [ A to E
        if (s.size() < 2) return more();
        if (s[1] >= 'A' && s[1] <= 'E') return key(static_cast<Key>(static_cast<int>(Key::F1) + (s[1] - 'A')), 2);
        return skip(2);
    }
    std::size_t i = 0;
    while (i < s.size() && s[i] >= 0x30 && s[i] <= 0x3F) ++i;
    const std::size_t parameters_end = i;
    while (i < s.size() && s[i] >= 0x20 && s[i] <= 0x2F) ++i;
    if (i == s.size()) return i > longest_sequence ? skip(i) : more();
    const char final_byte = s[i];
    // A byte that cannot end a sequence: drop what was read and let it decode on its own.
    if (final_byte < 0x40 || final_byte > 0x7E) return skip(i);
    const std::size_t length = i + 1;
    if (i != parameters_end) return skip(length);
    const std::string_view params = s.substr(0, parameters_end);
    if (!params.empty() && params[0] == '<') {
        if (final_byte == 'M' || final_byte == 'm') return mouse(params.substr(1), final_byte == 'm', length);
        return skip(length);
    }
    std::size_t count = 0;
    const auto p = parameters(params, count);
    if (!p) return skip(length);
    const Modifiers m = count >= 2 && (*p)[1] ? modifiers_of(*(*p)[1]) : NoModifier;
    if (final_byte == 'Z') return key(Key::BackTab, length, Shift | m);
    if (final_byte == '~') {
        const auto k = (*p)[0] ? tilde_key(*(*p)[0]) : std::nullopt;
        return k ? key(*k, length, m) : skip(length);
    }
    if (const auto k = letter_key(final_byte)) return key(*k, length, m);
    return skip(length);
}

// The byte after "ESC O".
Parsed ss3(char c) {
    if (c == 'M') return key(Key::Enter, 3);
    if (const auto k = letter_key(c)) return key(*k, 3);
    return skip(3);
}

// One code point of UTF-8, or U+FFFD for the longest start of one that cannot go on; a start
// the read cut short waits for the next read.
Parsed utf8(std::string_view s, bool final) {
    const auto step = korvane_base::next_utf8(s);
    if (step.kind == korvane_base::Utf8Step::Kind::Truncated && !final) return more();
    return character(step.code_point, step.length);
}

Parsed plain(std::string_view s, bool final) {
    const auto b = static_cast<std::uint8_t>(s[0]);
    if (b == 0x0D || b == 0x0A) return key(Key::Enter, 1);
    if (b == 0x09) return key(Key::Tab, 1);
    if (b == 0x7F) return key(Key::Backspace, 1);
    if (b >= 0x01 && b <= 0x1A) return character(U'a' + (b - 1), 1, Ctrl);
    if (b == 0x00) return character(U' ', 1, Ctrl);
    if (b >= 0x1C && b <= 0x1F) return character(U"\\]^_"[b - 0x1C], 1, Ctrl);
    if (b < 0x80) return character(b, 1);
    return utf8(s, final);
}

// The first event of `s`; `final` when no more bytes will come to complete it.
Parsed parse(std::string_view s, bool final) {
    if (s[0] != esc) return plain(s, final);
    if (s.size() == 1) return final ? key(Key::Esc, 1) : more();
    if (s[1] == '[') {
        Parsed r = csi(s.substr(2));
        if (r.what == Parsed::What::More) return final ? character(U'[', 2, Alt) : r;
        r.length += 2;
        return r;
    }
    if (s[1] == 'O') {
        if (s.size() == 2) return final ? character(U'O', 2, Alt) : more();
        return ss3(s[2]);
    }
    // ESC before any other key is that key with Alt.
    Parsed inner = parse(s.substr(1), final);
    if (inner.what == Parsed::What::More) return inner;
    if (inner.what == Parsed::What::Event) {
        if (auto* k = std::get_if<KeyEvent>(&inner.event)) {
            k->modifiers = k->modifiers | Alt;
            inner.length += 1;
            return inner;
        }
    }
    return key(Key::Esc, 1);
}

}  // namespace

void Decoder::feed(std::string_view bytes) {
    if (at_ > 0 && at_ == bytes_.size()) {
        bytes_.clear();
        at_ = 0;
    }
    bytes_.append(bytes);
}

std::optional<Event> Decoder::take(bool final) {
    while (at_ < bytes_.size()) {
        const Parsed r = parse(std::string_view(bytes_).substr(at_), final);
        if (r.what == Parsed::What::More) {
            waiting_ = true;
            return std::nullopt;
        }
        at_ += r.length;
        if (r.what == Parsed::What::Event) {
            waiting_ = false;
            return r.event;
        }
    }
    bytes_.clear();
    at_ = 0;
    waiting_ = false;
    return std::nullopt;
}

std::optional<Event> Decoder::next() {
    if (!flushed_.empty()) {
        const Event e = flushed_.front();
        flushed_.pop_front();
        return e;
    }
    return take(false);
}

void Decoder::flush() {
    while (const auto e = take(true)) flushed_.push_back(*e);
}

}  // namespace platform::term
