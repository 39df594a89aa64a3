/*
 * Pins the exact text that pretty and compact produce from a Json value: layout, key order, digits
 * and escapes. The expected strings are compared whole, so one changed blank or digit fails a
 * test.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "korvane/cli/json.hpp"

namespace {

using korvane::cli::Json;

TEST(Json, PrettyKeepsCallerOrderAndNestsByTwoSpaces) {
    Json doc = Json::object();
    doc["zeta"] = "first";
    doc["alpha"] = Json::array({Json::array({"gain", -1.4}), Json::array({"engine", 0.0})});
    doc["warnings"] = Json::array();
    doc["none"] = Json::object();
    // Keys come out in the order they were assigned, zeta before alpha, not sorted; empty arrays
    // and objects stay on one line.
    EXPECT_EQ(korvane::cli::pretty(doc),
              "{\n"
              "  \"zeta\": \"first\",\n"
              "  \"alpha\": [\n"
              "    [\n"
              "      \"gain\",\n"
              "      -1.4\n"
              "    ],\n"
              "    [\n"
              "      \"engine\",\n"
              "      0.0\n"
              "    ]\n"
              "  ],\n"
              "  \"warnings\": [],\n"
              "  \"none\": {}\n"
              "}");
}

TEST(Json, CompactHasNoBlanks) {
    Json blocks = Json::array();
    Json block = Json::object();
    // 0.25 is exact in binary, so widening the float adds no digits; 0.1f, which is not, prints as
    // 0.10000000149011612.
    block["load"] = static_cast<double>(0.25f);
    block["note_ons"] = 2;
    block["voices"] = 6;
    blocks.push_back(block);
    Json doc = Json::object();
    doc["block_seconds"] = 1024.0 / 48000.0;
    doc["blocks"] = blocks;
    EXPECT_EQ(korvane::cli::compact(doc),
              R"({"block_seconds":0.021333333333333333,"blocks":[{"load":0.25,"note_ons":2,"voices":6}]})");
}

// JSON has no notation for infinity or NaN, so a reader must accept null where a number is
// expected. The largest 64-bit value must stay an integer: as a double it would round up to
// 18446744073709551616.
TEST(Json, NumbersReadBackAndNonFiniteAreNull) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Json value;
        const char* text;
    } cases[] = {
        {2.0, "2.0"},
        {0.0, "0.0"},
        {-0.5, "-0.5"},
        {static_cast<double>(0.1f), "0.10000000149011612"},
        {-inf, "null"},
        {inf, "null"},
        {std::nan(""), "null"},
        {std::uint64_t{18446744073709551615u}, "18446744073709551615"},
        {-7, "-7"},
    };
    for (const auto& c : cases) EXPECT_EQ(korvane::cli::compact(c.value), c.text);
    // Shortest digits still read back to the same double.
    const double third = 1.0 / 3.0;
    EXPECT_EQ(std::stod(korvane::cli::compact(third)), third);
}

TEST(Json, StringsAreEscapedAndBadBytesReplaced) {
    EXPECT_EQ(korvane::cli::compact(Json("a\"b\\c\nd\te\x01")), R"("a\"b\\c\nd\te\u0001")");
    EXPECT_EQ(korvane::cli::compact(Json("Großer Saal")), "\"Großer Saal\"");
    // The byte 0xFF never occurs in valid UTF-8; it becomes the three bytes of U+FFFD.
    EXPECT_EQ(korvane::cli::compact(Json(std::string("x\xff" "y"))), "\"x\xEF\xBF\xBDy\"");
}

}  // namespace
