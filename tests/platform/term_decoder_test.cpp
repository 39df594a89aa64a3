// Terminal input decoding: the bytes xterm-style terminals send for keys and the mouse, as one
// table, then sequences split across reads and the Esc key's wait.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/term/decoder.hpp"

namespace {

using namespace platform::term;

// Feeds terminal bytes to the decoder and compares the events that come out with expected ones.
// Both sides are turned into text first, so a mismatch shows readable events instead of raw
// variants. One test decodes whole strings and flushes at the end, another feeds the same kind of
// sequences a byte at a time without a flush, and the last follows a lone ESC through waiting and
// flushing. The decoder keeps unfinished bytes between calls, so the order of feed, next and flush
// decides the result.
std::string describe(const Event& e) {
    if (const auto* k = std::get_if<KeyEvent>(&e)) {
        // Enums are printed as their numbers. Keys without a character show U+0000, while é shows
        // as U+00E9.
        return fmt::format("key {} U+{:04X} mods {} kind {}", static_cast<int>(k->key), static_cast<unsigned>(k->character),
                           static_cast<int>(k->modifiers), static_cast<int>(k->kind));
    }
    if (const auto* m = std::get_if<MouseEvent>(&e)) {
        return fmt::format("mouse {} button {} at {},{} mods {}", static_cast<int>(m->kind), static_cast<int>(m->button),
                           m->column, m->row, static_cast<int>(m->modifiers));
    }
    // Whatever is neither key nor mouse must be a resize; std::get throws if another kind of event
    // is ever added without a branch here.
    const auto& r = std::get<ResizeEvent>(e);
    return fmt::format("resize {}x{}", r.size.columns, r.size.rows);
}

std::vector<std::string> describe_all(const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(describe(e));
    return out;
}

// Decodes a complete input with a fresh decoder. Events ready at once are taken first; the flush
// then says nothing more will come, which forces out what was held back. The cut UTF-8 bytes E2
// 82, for example, give their U+FFFD only after it.
std::vector<Event> decode(const std::string& bytes) {
    Decoder d;
    d.feed(bytes);
    std::vector<Event> out;
    while (auto e = d.next()) out.push_back(*e);
    d.flush();
    while (auto e = d.next()) out.push_back(*e);
    return out;
}

// Builds the event for a key that has no character of its own; the zero must match what the
// decoder leaves there, since describe prints it.
Event k(Key key, Modifiers m = NoModifier) { return KeyEvent{key, 0, m}; }
Event ch(char32_t c, Modifiers m = NoModifier) { return KeyEvent{Key::Char, c, m}; }
Event mouse(MouseKind kind, MouseButton b, std::uint16_t column, std::uint16_t row, Modifiers m = NoModifier) {
    return MouseEvent{kind, b, column, row, m};
}

// One row of a table: the bytes as the terminal sends them and the events they must give, in
// order. The whole-string test and the split test both use it.
struct Case {
    std::string bytes;
    std::vector<Event> events;
};

// A new key or report is covered by adding a row. The row passes only if it gives exactly its
// events, so anything extra or left over after the flush fails it as well.
TEST(TermDecoder, DecodesEveryKeyAndMouseReport) {
    const Modifiers ctrl_shift = Ctrl | Shift;
    // xterm's modifier parameter is one more than a sum of Shift 1, Alt 2 and Ctrl 4: in ESC [ 5 ;
    // 6 ~ the 6 less one is 5, Ctrl and Shift. In mouse reports 32 added to the button means
    // motion, so 32;11;5 is a left drag at column 10, row 4, and 16 means Ctrl. A column of 99999
    // does not wrap but stops at 65535. In bad UTF-8, E2 82 before an x is one cut character and
    // gives one U+FFFD, while ED A0 80 gives three, since A0 may not follow ED and each byte then
    // fails alone.
    const std::vector<Case> cases = {
        // text
        {"a", {ch(U'a')}},
        {"Q", {ch(U'Q')}},
        {" ", {ch(U' ')}},
        {"\xc3\xa9", {ch(U'é')}},
        {"\xe2\x82\xac", {ch(U'€')}},
        {"\xf0\x9d\x84\x9e", {ch(U'\U0001D11E')}},
        {"ab\x1b[Ac", {ch(U'a'), ch(U'b'), k(Key::Up), ch(U'c')}},
        // control bytes
        {"\r", {k(Key::Enter)}},
        {"\n", {k(Key::Enter)}},
        {"\t", {k(Key::Tab)}},
        {"\x7f", {k(Key::Backspace)}},
        {"\x03", {ch(U'c', Ctrl)}},
        {"\x01", {ch(U'a', Ctrl)}},
        {"\x08", {ch(U'h', Ctrl)}},
        {"\x1a", {ch(U'z', Ctrl)}},
        {"\x1b[Z", {k(Key::BackTab, Shift)}},
        // cursor keys, CSI and SS3
        {"\x1b[A", {k(Key::Up)}},
        {"\x1b[B", {k(Key::Down)}},
        {"\x1b[C", {k(Key::Right)}},
        {"\x1b[D", {k(Key::Left)}},
        {"\x1bOA", {k(Key::Up)}},
        {"\x1bOB", {k(Key::Down)}},
        {"\x1bOC", {k(Key::Right)}},
        {"\x1bOD", {k(Key::Left)}},
        {"\x1b[H", {k(Key::Home)}},
        {"\x1bOH", {k(Key::Home)}},
        {"\x1b[1~", {k(Key::Home)}},
        {"\x1b[7~", {k(Key::Home)}},
        {"\x1b[F", {k(Key::End)}},
        {"\x1bOF", {k(Key::End)}},
        {"\x1b[4~", {k(Key::End)}},
        {"\x1b[8~", {k(Key::End)}},
        {"\x1bOM", {k(Key::Enter)}},
        // editing keys
        {"\x1b[2~", {k(Key::Insert)}},
        {"\x1b[3~", {k(Key::Delete)}},
        {"\x1b[5~", {k(Key::PageUp)}},
        {"\x1b[6~", {k(Key::PageDown)}},
        // function keys
        {"\x1bOP", {k(Key::F1)}},
        {"\x1bOQ", {k(Key::F2)}},
        {"\x1bOR", {k(Key::F3)}},
        {"\x1bOS", {k(Key::F4)}},
        {"\x1b[11~", {k(Key::F1)}},
        {"\x1b[12~", {k(Key::F2)}},
        {"\x1b[13~", {k(Key::F3)}},
        {"\x1b[14~", {k(Key::F4)}},
        {"\x1b[[A", {k(Key::F1)}},
        {"\x1b[[E", {k(Key::F5)}},
        {"\x1b[15~", {k(Key::F5)}},
        {"\x1b[17~", {k(Key::F6)}},
        {"\x1b[18~", {k(Key::F7)}},
        {"\x1b[19~", {k(Key::F8)}},
        {"\x1b[20~", {k(Key::F9)}},
        {"\x1b[21~", {k(Key::F10)}},
        {"\x1b[23~", {k(Key::F11)}},
        {"\x1b[24~", {k(Key::F12)}},
        // xterm's modifier parameter
        {"\x1b[1;5A", {k(Key::Up, Ctrl)}},
        {"\x1b[1;2P", {k(Key::F1, Shift)}},
        {"\x1b[3;3~", {k(Key::Delete, Alt)}},
        {"\x1b[5;6~", {k(Key::PageUp, ctrl_shift)}},
        {"\x1b[24;5~", {k(Key::F12, Ctrl)}},
        // ESC before a key: Alt
        {"\x1bx", {ch(U'x', Alt)}},
        {"\x1b\x1b[A", {k(Key::Up, Alt)}},
        {"\x1b\x03", {ch(U'c', Ctrl | Alt)}},
        // SGR mouse: 1-based on the wire, 0-based in the event
        {"\x1b[<0;10;5M", {mouse(MouseKind::Press, MouseButton::Left, 9, 4)}},
        {"\x1b[<1;1;1M", {mouse(MouseKind::Press, MouseButton::Middle, 0, 0)}},
        {"\x1b[<2;200;60M", {mouse(MouseKind::Press, MouseButton::Right, 199, 59)}},
        {"\x1b[<32;11;5M", {mouse(MouseKind::Drag, MouseButton::Left, 10, 4)}},
        {"\x1b[<0;11;5m", {mouse(MouseKind::Release, MouseButton::Left, 10, 4)}},
        {"\x1b[<35;3;4M", {mouse(MouseKind::Move, MouseButton::None, 2, 3)}},
        {"\x1b[<64;3;4M", {mouse(MouseKind::WheelUp, MouseButton::None, 2, 3)}},
        {"\x1b[<65;3;4M", {mouse(MouseKind::WheelDown, MouseButton::None, 2, 3)}},
        {"\x1b[<16;3;4M", {mouse(MouseKind::Press, MouseButton::Left, 2, 3, Ctrl)}},
        {"\x1b[<0;99999;1M", {mouse(MouseKind::Press, MouseButton::Left, 65535, 0)}},
        // not UTF-8: one U+FFFD for each start that cannot go on
        {"\xff", {ch(U'\uFFFD')}},
        {"\x80x", {ch(U'\uFFFD'), ch(U'x')}},
        {"\xc3(", {ch(U'\uFFFD'), ch(U'(')}},
        {"\xe2\x82x", {ch(U'\uFFFD'), ch(U'x')}},
        {"\xc0\xaf", {ch(U'\uFFFD'), ch(U'\uFFFD')}},
        {"\xed\xa0\x80", {ch(U'\uFFFD'), ch(U'\uFFFD'), ch(U'\uFFFD')}},
        {"\xe2\x82", {ch(U'\uFFFD')}},
        // sequences that mean nothing here are skipped whole
        {"\x1b[?1;2ca", {ch(U'a')}},
        {"\x1b[Ia", {ch(U'a')}},
        {"\x1b[<0;1M" "b", {ch(U'b')}},
        {"\x1b[99~b", {ch(U'b')}},
    };
    for (const auto& c : cases) {
        // The debug format escapes control characters, so a failure message does not send the
        // sequence itself to the terminal it is read on.
        EXPECT_EQ(describe_all(decode(c.bytes)), describe_all(c.events)) << fmt::format("{:?}", c.bytes);
    }
}

TEST(TermDecoder, JoinsSequencesSplitAcrossReads) {
    // Each row must be a single event that is complete only at its last byte. A row such as a
    // letter followed by an arrow key would give its first event early and fail the check for an
    // empty result.
    const std::vector<Case> cases = {
        {"\x1b[1;5A", {k(Key::Up, Ctrl)}},
        {"\x1bOP", {k(Key::F1)}},
        {"\x1b[<32;11;5M", {mouse(MouseKind::Drag, MouseButton::Left, 10, 4)}},
        {"\x1b[24~", {k(Key::F12)}},
        {"\xf0\x9d\x84\x9e", {ch(U'\U0001D11E')}},
    };
    for (const auto& c : cases) {
        Decoder d;
        std::vector<Event> got;
        for (std::size_t i = 0; i < c.bytes.size(); ++i) {
            d.feed(c.bytes.substr(i, 1));
            while (auto e = d.next()) got.push_back(*e);
            // After every byte but the last there must be no event yet, and the decoder must say
            // it is waiting. For ESC O P that is checked after ESC and after ESC O.
            if (i + 1 < c.bytes.size()) {
                EXPECT_TRUE(got.empty()) << fmt::format("{:?} after {} bytes", c.bytes, i + 1);
                EXPECT_TRUE(d.waiting());
            }
        }
        // No flush is called here, so the last byte alone must have completed the event and left
        // nothing pending.
        EXPECT_FALSE(d.waiting());
        EXPECT_EQ(describe_all(got), describe_all(c.events)) << fmt::format("{:?}", c.bytes);
    }
}

TEST(TermDecoder, LoneEscIsTheEscKeyOnlyOnceNothingFollows) {
    Decoder d;
    d.feed("\x1b");
    // ESC could still begin a sequence, so it gives no event yet; waiting tells the caller to
    // allow some time before it flushes.
    EXPECT_FALSE(d.next());
    EXPECT_TRUE(d.waiting());
    d.flush();
    EXPECT_FALSE(d.waiting());
    const auto e = d.next();
    ASSERT_TRUE(e);
    EXPECT_EQ(describe(*e), describe(k(Key::Esc)));
    EXPECT_FALSE(d.next());

    // The rest of its sequence came in time: one key, no Esc.
    d.feed("\x1b");
    EXPECT_FALSE(d.next());
    d.feed("[B");
    const auto down = d.next();
    ASSERT_TRUE(down);
    EXPECT_EQ(describe(*down), describe(k(Key::Down)));

    // A sequence cut off for good: ESC [ was Alt+[, what followed decodes on its own.
    EXPECT_EQ(describe_all(decode("\x1b[")), describe_all({ch(U'[', Alt)}));
    // ESC O could have begun an SS3 key such as F1. With nothing after it, the flush reads it as
    // Alt with the letter O.
    EXPECT_EQ(describe_all(decode("\x1bO")), describe_all({ch(U'O', Alt)}));
}

}  // namespace
