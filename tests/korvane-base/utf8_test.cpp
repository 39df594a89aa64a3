/*
 * Checks UTF-8 decoding from whole strings down to single steps. One table gives each byte
 * sequence its strict reading and its lossy one, and holds the strict decoder, the validity check,
 * the lossy decoder and the lossy rewriting to them, so that the four must agree on what is well
 * formed. A second table calls next_utf8 once on each sequence and checks the kind of step and how
 * many bytes it covers.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "korvane_base/utf8.hpp"

namespace {

using korvane_base::Utf8Step;

// The code points each byte sequence stands for, strictly (nothing when ill-formed) and read
// with U+FFFD for each ill-formed part, as Unicode's "maximal subpart" practice counts them
// (the examples of its chapter 3, table 3-8, among them).
TEST(Utf8Decoder, StrictAndLossyForms) {
    constexpr char32_t R = U'\uFFFD';
    // For ill-formed bytes strict is nullopt. The empty text is well formed, so its strict holds
    // an empty string instead, and has_value tells the two apart.
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<std::u32string> strict;
        std::u32string lossy;
    };
    // The number of R marks shows where a sequence breaks. E0 80 AF gives three: 80 cannot follow
    // E0, whose second byte starts at A0, so each byte fails alone. E2 82 cut by the end gives
    // one, since both bytes begin a possible character. Some literals are split after an escape
    // because a hex escape would swallow a following a or b as another digit.
    const Case cases[] = {
        {"empty", "", U"", U""},
        {"ASCII with a NUL", std::string("a\0b", 3), std::u32string(U"a\0b", 3), std::u32string(U"a\0b", 3)},
        {"two bytes, the least", "\xC2\x80", U"\u0080", U"\u0080"},
        {"two bytes, the most", "\xDF\xBF", U"\u07FF", U"\u07FF"},
        {"three bytes, the least", "\xE0\xA0\x80", U"\u0800", U"\u0800"},
        {"three bytes: the euro sign", "\xE2\x82\xAC", U"\u20AC", U"\u20AC"},
        {"three bytes, below the surrogates", "\xED\x9F\xBF", U"\uD7FF", U"\uD7FF"},
        {"three bytes, above the surrogates", "\xEE\x80\x80", U"\uE000", U"\uE000"},
        {"three bytes, the most", "\xEF\xBF\xBF", U"\uFFFF", U"\uFFFF"},
        {"four bytes, the least", "\xF0\x90\x80\x80", U"\U00010000", U"\U00010000"},
        {"four bytes: a guitar", "\xF0\x9F\x8E\xB8", U"\U0001F3B8", U"\U0001F3B8"},
        {"four bytes, the most", "\xF4\x8F\xBF\xBF", U"\U0010FFFF", U"\U0010FFFF"},
        {"overlong slash in two", "\xC0\xAF", std::nullopt, {R, R}},
        {"overlong in two, C1", "\xC1\xBF", std::nullopt, {R, R}},
        {"overlong in three", "\xE0\x80\xAF", std::nullopt, {R, R, R}},
        {"overlong in three, the most", "\xE0\x9F\xBF", std::nullopt, {R, R, R}},
        {"overlong in four", "\xF0\x80\x80\xAF", std::nullopt, {R, R, R, R}},
        {"the first surrogate", "\xED\xA0\x80", std::nullopt, {R, R, R}},
        {"the last surrogate", "\xED\xBF\xBF", std::nullopt, {R, R, R}},
        {"a surrogate pair as CESU", "\xED\xA0\xBD\xED\xBE\xB8", std::nullopt, {R, R, R, R, R, R}},
        {"just above U+10FFFF", "\xF4\x90\x80\x80", std::nullopt, {R, R, R, R}},
        {"F5 leads nothing", "\xF5\x80\x80\x80", std::nullopt, {R, R, R, R}},
        {"FF", "\xFF" "a", std::nullopt, {R, U'a'}},
        {"a stray continuation", "a\x80" "b", std::nullopt, {U'a', R, U'b'}},
        {"two bytes cut at the end", "a\xC3", std::nullopt, {U'a', R}},
        {"three bytes cut at the end", "\xE2\x82", std::nullopt, {R}},
        {"four bytes cut at the end", "\xF0\x9F\x8E", std::nullopt, {R}},
        {"three bytes cut by ASCII", "\xE2\x82" "a", std::nullopt, {R, U'a'}},
        {"four bytes cut by a new lead", "\xF0\x9F\xC3\xA9", std::nullopt, {R, U'\u00E9'}},
        {"Unicode's table 3-8", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", std::nullopt,
         {U'a', R, R, R, U'b', R, U'c', R, R, U'd'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(korvane_base::decode_utf8(c.bytes), c.strict);
        EXPECT_EQ(korvane_base::valid_utf8(c.bytes), c.strict.has_value());
        EXPECT_EQ(korvane_base::decode_utf8_lossy(c.bytes), c.lossy);
        // The lossy text is the same code points written out again: valid text unchanged.
        std::string written;
        for (char32_t cp : c.lossy) korvane_base::append_utf8(written, cp);
        EXPECT_EQ(korvane_base::lossy_utf8(c.bytes), written);
        // Strict decoding takes only the shortest form, so well-formed bytes come back unchanged;
        // C0 AF, if it were accepted as a slash, would come back as 2F.
        if (c.strict) {
            EXPECT_EQ(written, c.bytes);
        }
    }
}

// A sequence that the bytes end inside is told apart from one that cannot go on, so a reader of
// a stream (the terminal) can wait for the rest.
TEST(Utf8Decoder, ACutSequenceIsToldApartFromABrokenOne) {
    struct Case {
        std::string bytes;
        Utf8Step::Kind kind;
        unsigned length;
    };
    // The length stops before the byte that breaks the sequence: E2 82 followed by a covers 2,
    // leaving the a to be read next, while ED A0 covers 1, as ED takes no second byte above 9F.
    const Case cases[] = {
        {"\xC3", Utf8Step::Kind::Truncated, 1},     {"\xE2\x82", Utf8Step::Kind::Truncated, 2},
        {"\xF0\x9F\x8E", Utf8Step::Kind::Truncated, 3}, {"\xE2\x82" "a", Utf8Step::Kind::Invalid, 2},
        {"\xE0\x80", Utf8Step::Kind::Invalid, 1},   {"\xED\xA0", Utf8Step::Kind::Invalid, 1},
        {"\x80", Utf8Step::Kind::Invalid, 1},       {"\xC3\xA9", Utf8Step::Kind::Valid, 2},
    };
    for (const auto& c : cases) {
        const Utf8Step step = korvane_base::next_utf8(c.bytes);
        EXPECT_EQ(step.kind, c.kind) << c.bytes.size();
        EXPECT_EQ(step.length, c.length) << c.bytes.size();
    }
}

}  // namespace
