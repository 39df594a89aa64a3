/*
 * Checks a table of dB values with one row per piano key and one column per velocity: how it is
 * read from JSON, looked up and evened across keys. Two tests build their input with document(),
 * where row i holds i and -i, so a result shows which row and column it came from. The evening
 * test fills the table directly and compares it with a naive median of its own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "piano_engine/regulate/regulation.hpp"

using piano_engine::regulate::Regulation;

namespace {

// The default short_row of 1000 lies beyond the row counts used here, so no row is cut to one
// value.
std::string document(std::size_t rows, std::size_t short_row = 1000) {
    std::string out = R"({"velocities": [20, 124], "db": [)";
    for (std::size_t i = 0; i < rows; ++i) {
        if (i > 0) out += ',';
        out += i == short_row ? "[1]" : "[" + std::to_string(i) + ", " + std::to_string(-double(i)) + "]";
    }
    return out + "]}";
}

}  // namespace

TEST(Regulation, ParseChecksTheShape) {
    const std::string expected = "regulation table: 88 keys of one value per velocity expected";
    EXPECT_TRUE(Regulation::parse(document(88)));
    EXPECT_EQ(Regulation::parse(document(87)).error(), expected);
    EXPECT_EQ(Regulation::parse(document(88, 40)).error(), expected);
    // Each row is as wide as the empty velocity list, so only the lack of velocities can cause the
    // refusal.
    std::string empty = R"({"velocities": [], "db": [)";
    for (int i = 0; i < 88; ++i) empty += i ? ",[]" : "[]";
    EXPECT_EQ(Regulation::parse(empty + "]}").error(), expected);
    EXPECT_FALSE(Regulation::parse(R"({"velocities": [1], "db": [[null]]})"));
    EXPECT_FALSE(Regulation::parse(document(88) + ","));
    // The record may come as an array of its two values.
    const std::string doc = document(88);
    // Skips the six characters of the key; the closing brace left at the end is dropped below.
    const std::string rows = doc.substr(doc.find("\"db\": ") + 6);
    const auto as_array = Regulation::parse("[[20, 124], " + rows.substr(0, rows.size() - 1) + "]");
    ASSERT_TRUE(as_array) << as_array.error();
    EXPECT_EQ(*as_array, *Regulation::parse(doc));
}

TEST(Regulation, ValueAtKeyAndVelocity) {
    const auto r = Regulation::parse(document(88));
    ASSERT_TRUE(r);
    struct Case {
        int key;
        double velocity;
        double value;
    };
    // Keys clamp to 21..108 and velocities to 20..124. Key 22 is row 1, holding 1 and -1; velocity
    // 72 is 52/104, halfway, hence 0.
    const Case cases[] = {{15, 20, 0}, {21, 20, 0}, {22, 10, 1}, {22, 127, -1}, {22, 72, 0},
                          {108, 124, -87}, {120, 20, 87}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_DOUBLE_EQ(r->db_at(static_cast<std::uint8_t>(c.key), c.velocity), c.value);
    }
}

TEST(Regulation, KeyEveningMedianThenMean) {
    Regulation r;
    r.velocities = {62};
    // A column with an outlier at MIDI 93 (row 72) between smooth neighbours.
    std::vector<double> column(88);
    for (std::size_t k = 0; k < 88; ++k) column[k] = static_cast<double>((k * 37) % 11);
    // The other values run from 0 to 10, so no window's median can be this one.
    column[72] = 24.0;
    for (double x : column) r.db.push_back({x});
    const Regulation e = r.evened_along_keys();

    // Independent: the plain definition, window by window.
    const auto median = [&](std::size_t k) {
        std::vector<double> w;
        for (long i = static_cast<long>(k) - 3; i <= static_cast<long>(k) + 3; ++i)
            if (i >= 0 && i < 88) w.push_back(column[static_cast<std::size_t>(i)]);
        std::ranges::sort(w);
        return w[w.size() / 2];
    };
    for (std::size_t k = 0; k < 88; ++k) {
        SCOPED_TRACE(k);
        // Beyond either end the end key's median is repeated: key 0 gives (2 * median(0) +
        // median(1)) / 3.
        const double before = median(k == 0 ? 0 : k - 1), after = median(k == 87 ? 87 : k + 1);
        EXPECT_DOUBLE_EQ(e.db[k][0], (before + median(k) + after) / 3.0);
    }
    // MIDI 21: four values in the window, the third smallest.
    std::vector<double> first(column.begin(), column.begin() + 4);
    // The window holds 0, 4, 8, 1; with an even count the upper middle value, 4, is taken.
    std::ranges::sort(first);
    EXPECT_EQ(median(0), first[2]);
    EXPECT_EQ(e.velocities, r.velocities);
}
