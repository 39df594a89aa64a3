#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "piano_engine/voicing/voicing.hpp"

using piano_engine::voicing::Decay;
using piano_engine::voicing::NoteData;
using piano_engine::voicing::Voicing;

namespace {

std::string decay_json(double s, double p, double a) {
    return "{\"sigma_after\": " + std::to_string(s) + ", \"prompt_ratio\": " + std::to_string(p) +
           ", \"after_db\": " + std::to_string(a) + "}";
}

Voicing parsed(std::string_view text) {
    auto v = Voicing::parse_with(text);
    EXPECT_TRUE(v) << (v ? "" : v.error());
    return v ? *v : Voicing{};
}

NoteData note(std::vector<double> freq, std::vector<std::vector<std::optional<double>>> amp,
              std::vector<std::vector<std::optional<Decay>>> decay) {
    return NoteData{std::move(freq), std::move(amp), std::move(decay)};
}

}  // namespace

TEST(VoicingParse, ErrorsAndKeyTexts) {
    const std::string main = R"({"velocities": [35, 61, 91, 124], "notes": {"81": [[880], [[1],[2],[3],[4]], [[null],[null],[null],[null]]], "081": {"freq": [881], "amp_db": [], "decay": []}, "A0": {"freq": [1], "amp_db": [], "decay": []}, "-3": {"freq": [1], "amp_db": [], "decay": []}, "256": {"freq": [1], "amp_db": [], "decay": []}}})";
    const auto v = Voicing::parse_with(main);
    ASSERT_TRUE(v) << v.error();
    ASSERT_EQ(v->notes.size(), 2u);  // A0, -3 and 256 dropped
    EXPECT_EQ(v->notes[0].first, 81);
    EXPECT_EQ(v->notes[0].second.freq, std::vector<double>{881});  // from "081", first in text order
    EXPECT_EQ(v->notes[1].second.freq, std::vector<double>{880});

    const auto top_other_layers =
        Voicing::parse_with(main, R"({"velocities": [35, 61, 91], "notes": {"90": [[1], [], []]}})");
    ASSERT_FALSE(top_other_layers);
    EXPECT_EQ(top_other_layers.error(), "the two voicing tables have different velocity layers");

    const auto names_only = Voicing::parse_with(R"({"velocities": [35], "notes": {"A0": [[1], [], []], "C8": [[2], [], []]}})");
    ASSERT_FALSE(names_only);
    EXPECT_EQ(names_only.error(), "empty voicing table");
    EXPECT_EQ(Voicing::parse_with(R"({"velocities": [], "notes": {"21": [[1], [], []]}})").error(), "empty voicing table");

    for (std::string_view bad : {R"({"velocities": [35]})", R"({"velocities": [35], "notes": {"21": [[null], [], []]}})",
                                 R"({"velocities": [35], "notes": {"21": [[1], [["x"]], []]}})",
                                 R"({"velocities": [35], "notes": {"21": [[1], [], [[{"sigma_after": 1, "prompt_ratio": 2}]]]}})"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(Voicing::parse_with(bad));
    }
}

TEST(VoicingParse, TopKeysReplaceAndJoin) {
    const auto v = Voicing::parse_with(
        R"({"velocities": [35], "notes": {"78": [[1], [], []], "81": [[2], [], []]}})",
        R"({"velocities": [35], "notes": {"81": [[3], [], []], "84": [[4], [], []]}})");
    ASSERT_TRUE(v) << v.error();
    ASSERT_EQ(v->notes.size(), 3u);
    EXPECT_EQ(v->notes[1].second.freq, std::vector<double>{3});
    EXPECT_EQ(v->notes[2].first, 84);
}

TEST(VoicingLookup, LevelOverVelocity) {
    const std::vector<double> velocities = {35, 61, 91, 124};
    // Partial 1 is in every layer; partial 2 is missing at 61 and present at 91.
    const std::vector<std::vector<std::optional<double>>> amp = {
        {-10, -20}, {-8, std::nullopt}, {-6, -14}, {-4}};
    struct Case {
        double velocity;
        std::size_t k;
        std::optional<double> level;
    };
    const Case cases[] = {
        {20, 1, -10},         {35, 1, -10},  {48, 1, -9},  {130, 1, -4}, {124, 1, -4},
        {61, 2, -14 - 30},    // at the second layer, which lacks it: the third's minus 30 dB
        {76, 2, -14 - 15},    // half way to the third layer
        {48, 2, -20 - 15},    // only the lower layer: it falls 30 dB over the gap
        {124, 2, std::nullopt}, {35, 0, std::nullopt}, {35, 3, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.velocity << " / " << c.k);
        const auto got = Voicing::amp(amp, velocities, c.velocity, c.k);
        ASSERT_EQ(got.has_value(), c.level.has_value());
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *c.level);
        }
    }
}

TEST(VoicingLookup, DecayOverFrequencyAndVelocity) {
    const NoteData n = note({100, 200, 400, 800}, {},
                            {{std::nullopt, Decay{1, 2, -10}, std::nullopt, Decay{4, 8, -20}},
                             {Decay{2, 4, -6}}});
    struct Case {
        std::size_t layer;
        double freq;
        std::optional<Decay> d;
    };
    const Case cases[] = {
        {0, 50, Decay{1, 2, -10}},      // below the first present partial
        {0, 200, Decay{1, 2, -10}},
        {0, 400, Decay{2, 4, -15}},     // halfway in log frequency: geometric rates, linear level
        {0, 2000, Decay{4, 8, -20}},    // above the last
        {1, 800, Decay{2, 4, -6}},
        {2, 100, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.layer << " @ " << c.freq);
        const auto d = Voicing::decay_layer(n, c.layer, c.freq);
        ASSERT_EQ(d.has_value(), c.d.has_value());
        if (!d) continue;
        EXPECT_NEAR(d->sigma_after, c.d->sigma_after, 1e-12);
        EXPECT_NEAR(d->prompt_ratio, c.d->prompt_ratio, 1e-12);
        EXPECT_NEAR(d->after_db, c.d->after_db, 1e-12);
    }
    // Two partials at one frequency: the weight's denominator stays at 1e-9, never 0.
    const NoteData same = note({100, 100}, {}, {{Decay{1, 1, 0}, Decay{4, 1, -8}}});
    const auto d = Voicing::decay_layer(same, 0, 100);
    ASSERT_TRUE(d);
    EXPECT_TRUE(std::isfinite(d->sigma_after));

    // Over velocity: between layers 0 and 1 at 200 Hz, layer 1 gives only its one decay.
    const std::vector<double> velocities = {35, 61};
    const auto mid = Voicing::decay_at(n, velocities, 48, 200);
    ASSERT_TRUE(mid);
    EXPECT_NEAR(mid->sigma_after, std::sqrt(1.0 * 2.0), 1e-12);
    EXPECT_NEAR(mid->after_db, -8, 1e-12);
}

TEST(VoicingLookup, AnyKeyBetweenMeasuredKeys) {
    const Voicing v = parsed(R"({"velocities": [35, 91], "notes": {
        "102": {"freq": [1000, 2000], "amp_db": [[-2, -10], [0, -8]],
                "decay": [[)" + decay_json(1, 2, -10) + "," + decay_json(2, 2, -10) + R"(], [null, null]]},
        "105": {"freq": [1100, 2200], "amp_db": [[-4], [-2]],
                "decay": [[)" + decay_json(4, 2, -20) + "], [" + decay_json(4, 2, -20) + R"(]]}}})");
    // Key 108, beyond the last measured key: key 105's values, at the asked frequency.
    const auto top = v.partial(108, 35, 1, 1100);
    ASSERT_TRUE(top);
    EXPECT_EQ(top->amp_db, -4);
    EXPECT_EQ(top->sigma_after, 4);
    // Key 103, a third of the way: level linear, rates geometric.
    const auto between = v.partial(103, 35, 1, 1100);
    ASSERT_TRUE(between);
    EXPECT_NEAR(between->amp_db, -2 + (-4 + 2) / 3.0, 1e-12);
    const double lo_sigma = std::exp(std::log(1.0) + std::log(1100.0 / 1000) / std::log(2.0) * std::log(2.0));
    EXPECT_NEAR(between->sigma_after, std::exp(std::log(lo_sigma) + (std::log(4.0) - std::log(lo_sigma)) / 3), 1e-12);
    // Partial 2 only at key 102: its own level alone.
    const auto second = v.partial(103, 35, 2, 2200);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->amp_db, -10);
    // At velocity 91 key 102 has levels but no decays: key 105's decay stands in.
    const auto loud = v.partial(102, 91, 1, 1000);
    ASSERT_TRUE(loud);
    EXPECT_EQ(loud->amp_db, 0);
    EXPECT_EQ(loud->sigma_after, 4);
    EXPECT_FALSE(v.partial(102, 35, 3, 3000));
}

TEST(VoicingDerived, CleanedDropsPlaceholdersOnly) {
    Voicing v;
    v.velocities = {35};
    v.notes.emplace_back(21, note({1, 2, 3, 4}, {{-355, -300, std::nan(""), -20}},
                                  {{Decay{0.0253, 1, 0}, Decay{1, 2, -3}, Decay{1, 2, -3}}}));
    const Voicing c = v.cleaned();
    const NoteData& n = c.notes[0].second;
    EXPECT_FALSE(n.amp_db[0][0]);
    EXPECT_FALSE(n.decay[0][0]);
    EXPECT_EQ(n.amp_db[0][1], -300);  // exactly -300 dB stays
    EXPECT_TRUE(std::isnan(*n.amp_db[0][2]));
    EXPECT_EQ(n.amp_db[0][3], -20);   // no decay entry to clear: nothing breaks
    EXPECT_TRUE(v.notes[0].second.amp_db[0][0]);  // the source stays as it was
}

TEST(VoicingDerived, EvenedSmoothsTheTopKeysFromTheSource) {
    Voicing v;
    v.velocities = {35};
    const auto key = [](double s, double p, double a) {
        return note({1000}, {{-1}}, {{Decay{s, p, a}}});
    };
    v.notes.emplace_back(78, key(1, 2, -4));
    v.notes.emplace_back(80, key(8, 2, -4));
    v.notes.emplace_back(81, key(2, 4, -8));
    v.notes.emplace_back(84, key(4, 0.5, 8));
    const Voicing e = v.evened();
    EXPECT_EQ(e.notes[0].second, v.notes[0].second);
    EXPECT_EQ(e.notes[1].second, v.notes[1].second);  // key 80 untouched
    // Key 81: 0.5 of its own, 0.25 of key 80 (its list predecessor) and 0.25 of key 84.
    const Decay& d81 = *e.notes[2].second.decay[0][0];
    const double log_sigma = 0.5 * std::log(2.0) + 0.25 * std::log(8.0) + 0.25 * std::log(4.0);
    const double log_prompt = 0.5 * std::log(8.0) + 0.25 * std::log(16.0) + 0.25 * std::log(2.0);
    EXPECT_NEAR(d81.sigma_after, std::exp(log_sigma), 1e-12);
    EXPECT_NEAR(d81.prompt_ratio, std::max(1.0, std::exp(log_prompt - log_sigma)), 1e-12);
    EXPECT_NEAR(d81.after_db, 0.5 * -8 + 0.25 * -4 + 0.25 * 8, 1e-12);
    // Key 84, last: 0.5 own + 0.25 of the source's key 81 (not the evened one), over 0.75.
    const Decay& d84 = *e.notes[3].second.decay[0][0];
    EXPECT_NEAR(d84.sigma_after, std::exp((0.5 * std::log(4.0) + 0.25 * std::log(2.0)) / 0.75), 1e-12);
    EXPECT_EQ(d84.prompt_ratio, 1.0);  // held at 1
    EXPECT_EQ(d84.after_db, 0.0);      // held at 0
    EXPECT_EQ(e.notes[2].second.amp_db, v.notes[2].second.amp_db);
}
