#include <gtest/gtest.h>

#include <string>

#include "piano_engine/residual/residual.hpp"

using namespace piano_engine::residual;

namespace {

const std::string EDGES =
    "[40, 93, 156.5, 232.5, 323.5, 432.5, 562.9, 719.1, 906.1, 1130, 1398, 1718.9, 2103.2, 2563.2, "
    "3113.9, 3773.3, 4562.7, 5507.9, 6639.5, 7994.3, 9616.3, 11558.3, 13883.4, 16667.2, 20000]";

std::string row(std::string_view band0) {
    std::string out = "[";
    out += band0;
    for (int b = 1; b < 24; ++b) out += ",null";
    return out + "]";
}

}  // namespace

TEST(Residual, ParseKeysEdgesAndBands) {
    const std::string notes = R"("60": [)" + row("[-15.24, 0.035, -72.4, 0]") + "," + row("null") +
                              R"(], "x60": [], "+57": [)" + row("[-20, 0.02, -50, -1]") + "]";
    const auto r = Residual::parse(R"({"source": "test", "band_edges_hz": )" + EDGES +
                                   R"(, "velocities": [50, 100], "notes": {)" + notes + "}}");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->notes.size(), 2u);
    EXPECT_EQ(r->notes[0].first, 57);
    EXPECT_EQ(r->notes[1].first, 60);
    EXPECT_EQ(r->notes[1].second[0][0], (BandEnvelope{-15.24, 0.035, -72.4, 0}));

    // Velocity 75 at note 60: layer 100 lacks the band, so layer 50's envelope stands alone.
    EXPECT_EQ(r->envelopes(60, 75)[0], (BandEnvelope{-15.24, 0.035, -72.4, 0}));
    // Note 58, a third of the way from 57 to 60 at velocity 50: fields interpolated.
    const auto mid = r->envelopes(58, 50)[0];
    ASSERT_TRUE(mid);
    EXPECT_NEAR(mid->level_db, -20 + (-15.24 + 20) / 3, 1e-12);
    EXPECT_FALSE(r->envelopes(58, 50)[1]);
    // Note 57 has a single velocity row: velocity 100 asks for a row it lacks.
    EXPECT_FALSE(r->envelopes(57, 100)[0]);

    const auto refused = [&](std::string doc) { return !Residual::parse(doc).has_value(); };
    EXPECT_TRUE(refused(R"({"band_edges_hz": [1, 2], "velocities": [50], "notes": {"60": []}})"));
    EXPECT_TRUE(refused(R"({"band_edges_hz": )" + EDGES + R"(, "velocities": [50], "notes": {"A4": []}})"));
    EXPECT_TRUE(refused(R"({"band_edges_hz": )" + EDGES + R"(, "velocities": [50], "notes": {"60": [[[1, 2, 3]]]}})"));
    EXPECT_TRUE(refused(R"({"band_edges_hz": )" + EDGES + R"(, "notes": {"60": []}})"));
}

TEST(Thump, KeyFilterAndOrder) {
    const auto t = ThumpRows::parse(
        R"({"source": "s", "velocities": [40, 80], "notes": {"100": [1, 2], "40": [null, -4], "x40": [9, 9], "300": [9, 9], "+45": [3, null], "045": [5, 5]}})");
    ASSERT_TRUE(t);
    std::vector<int> notes;
    for (const auto& r : t->rows) notes.push_back(r.first);
    // "+45" sorts before "045" in text order, and the stable sort by note keeps that.
    EXPECT_EQ(notes, (std::vector<int>{40, 45, 45, 100}));
    EXPECT_EQ(t->rows[1].second[0], 3);

    // Note 40 has no value below the first column: the next note's value stands, unfaded.
    EXPECT_EQ(t->level_db(40, 30), 3);
    EXPECT_EQ(t->level_db(40, 40), -4);
    EXPECT_EQ(t->level_db(40, 60), -4);
    EXPECT_EQ(t->level_db(30, 80), -4);   // below the first note: that note alone
    EXPECT_FALSE(t->level_db(30, 30));
    EXPECT_EQ(t->level_db(120, 40), 1);   // above the last
    EXPECT_FALSE(ThumpRows::parse(R"({"velocities": [40], "notes": {"40": ["a"]}})"));
    EXPECT_FALSE(ThumpRows::parse(R"({"velocities": [40]})"));
}

TEST(Thump, OnlyTheMeasuredGuitarsHaveOne) {
    EXPECT_EQ(body_thump("electric"), nullptr);
    EXPECT_EQ(body_thump("Steel"), nullptr);
    EXPECT_EQ(Residual::guitar("electric"), nullptr);
    EXPECT_EQ(Residual::guitar("Nylon"), nullptr);
    EXPECT_NE(body_thump("steel"), nullptr);
    EXPECT_NE(Residual::guitar("nylon"), nullptr);
    EXPECT_NE(Residual::grand(), nullptr);
}
