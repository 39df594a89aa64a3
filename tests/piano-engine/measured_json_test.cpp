/*
 * Checks the strict JSON reader from raw text up to typed values. A document is parsed first, then
 * read as a record, a map or numbers, and each stage returns either a value or an error text. The
 * record cases run through one helper that chains these stages and hands the first error on, while
 * the other tests call a single stage directly. Refused input matters as much as accepted input
 * here, so most tables mix both.
 */
#include <gtest/gtest.h>

#include <string>

#include "piano_engine/measured/strict_json.hpp"

using namespace piano_engine::measured;

namespace {

// Reads {"a": number, "b": number (optional)} or [a, b] / [a].
Read<std::pair<double, std::optional<double>>> read_pair(std::string_view text) {
    auto doc = parse_document(text);
    if (!doc) return std::unexpected(doc.error());
    // The order of this list fixes the slots of the result: "a" is slot 0 and "b" slot 1, whatever
    // order the object has them in. The false lets "b" be missing.
    auto f = record(*doc, "struct Pair", std::array<Field, 2>{{{"a"}, {"b", false}}});
    if (!f) return std::unexpected(f.error());
    auto a = number(*(*f)[0]);
    if (!a) return std::unexpected(a.error());
    std::optional<double> b;
    // A field that was left off comes back as a null slot, so this test must stand before the
    // dereference.
    if ((*f)[1] != nullptr) {
        auto x = number(*(*f)[1]);
        if (!x) return std::unexpected(x.error());
        b = *x;
    }
    return std::pair{*a, b};
}

}  // namespace

TEST(StrictJson, RecordsAsObjectsOrArrays) {
    struct Case {
        std::string_view text;
        bool ok;
        double a = 0;
        std::optional<double> b = std::nullopt;
    };
    const Case cases[] = {
        {R"({"a": 1, "b": 2})", true, 1, 2},
        {R"({"b": 2, "a": 1.5, "x": [1, {"y": null}], "x": 3})", true, 1.5, 2},  // others skipped, even twice
        {R"({"a": 1})", true, 1},
        {"[1, 2]", true, 1, 2},
        {"[1]", true, 1},                   // the optional last field left off
        {" {\"a\": -0.5} \r\n\t", true, -0.5},  // white space after the document
        {R"({"a": 1, "a": 2})", false},     // a listed key twice
        {R"({"b": 2})", false},             // a required key missing
        {"[]", false},
        {"[1, 2, 3]", false},
        {R"({"a": "1"})", false},
        {R"({"a": true})", false},
        {R"({"a": 1e999})", false},          // does not fit a double
        {R"({"a": 1} x)", false},            // trailing text
        {R"({"a": 1}{})", false},
        {R"({"a": 1)", false},
        {"", false},
        {"1", false},
        {"null", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto r = read_pair(c.text);
        // A mismatch ends the test here, so the reads through r below happen only when it holds a
        // value.
        ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error());
        if (c.ok) {
            EXPECT_EQ(r->first, c.a);
            EXPECT_EQ(r->second, c.b);
        }
    }
}

TEST(StrictJson, SyntaxErrorsNameLineAndColumn) {
    // The comma before the closing bracket is the error, and it stands on the second line.
    const auto r = parse_document("{\n  \"a\": [1, 2,]\n}");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("line 2"), std::string::npos) << r.error();
    EXPECT_NE(r.error().find("column"), std::string::npos) << r.error();
}

// The JSON lexer stops at a 0 byte as at the end of the text: wherever one stands, the document
// is refused, also when what comes before it is a whole value.
TEST(StrictJson, AZeroByteAnywhereIsRefused) {
    using namespace std::string_view_literals;
    // The sv suffix keeps the full length. Built from a plain literal, each view would end at its
    // first 0 byte, and the first case would be just the valid {"a":1}.
    const std::string_view cases[] = {"{\"a\":1}\0"sv, "1\0x"sv, "{\"a\":1}\0]]]}"sv, "\0"sv, "[1,\0 2]"sv,
                                      "{\"a\":1} \n\0"sv, "{\"a\\u0000\":1}\0"sv};
    for (const auto text : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        const auto r = parse_document(text);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find("a 0 byte is not JSON text"), std::string::npos) << r.error();
    }
    const auto placed = parse_document("{\"a\":1} \n \0"sv);
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error(), "parse error at line 2, column 2: a 0 byte is not JSON text");
    // Written as an escape inside a string it is text like any other.
    EXPECT_TRUE(parse_document("{\"a\\u0000\":1}"));
}

TEST(StrictJson, DeepNestingIsRefusedNotRecursed) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_FALSE(parse_document(deep));
    const std::string fine = std::string(10, '[') + std::string(10, ']');
    EXPECT_TRUE(parse_document(fine));
}

TEST(StrictJson, MapEntriesInKeyTextOrder) {
    // Keys compare character by character, not by value: "100" comes before "40" because '1' is
    // less than '4', and "081" and "81" stay two separate entries.
    const auto doc = parse_document(R"({"81": 1, "081": 2, "100": 3, "40": 4})");
    ASSERT_TRUE(doc);
    const auto entries = map_entries(*doc, false);
    ASSERT_TRUE(entries);
    std::vector<std::string_view> keys;
    for (const auto& e : *entries) keys.push_back(e.first);
    EXPECT_EQ(keys, (std::vector<std::string_view>{"081", "100", "40", "81"}));

    // Parsing accepts the repeated key; the flag of map_entries then decides whether it is an
    // error or the later value replaces the earlier.
    const auto twice = parse_document(R"({"60": 1, "61": 0, "60": 2})");
    ASSERT_TRUE(twice);
    EXPECT_FALSE(map_entries(*twice, false));
    const auto later = map_entries(*twice, true);
    ASSERT_TRUE(later);
    ASSERT_EQ(later->size(), 2u);
    EXPECT_EQ((*later)[0].second->number, 2);  // the later "60" wins
}

TEST(StrictJson, NoteNumbers) {
    struct Case {
        std::string_view text;
        std::optional<int> note;
    };
    // One leading plus and leading zeros are accepted, and 255 is the highest value. The
    // twenty-digit case is too big for 64 bits and must be refused, not wrapped into range.
    const Case cases[] = {{"60", 60}, {"+60", 60}, {"060", 60}, {"0", 0}, {"255", 255},
                          {"256", std::nullopt}, {"-60", std::nullopt}, {"6a", std::nullopt},
                          {"", std::nullopt}, {"+", std::nullopt}, {"++6", std::nullopt},
                          {" 6", std::nullopt}, {"99999999999999999999", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto n = note_number(c.text);
        ASSERT_EQ(n.has_value(), c.note.has_value());
        if (n) {
            EXPECT_EQ(*n, *c.note);
        }
    }
}
