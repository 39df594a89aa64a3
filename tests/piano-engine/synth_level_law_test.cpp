#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "piano_engine/stream/synth/engine.hpp"
#include "piano_engine/stream/synth/sound/level_law.hpp"
#include "support/piano_knobs.hpp"

using namespace piano_engine;
using namespace piano_engine::stream::synth;

namespace {

// A Final engine measures its law on four threads; its model and body serve the checks below.
const SynthEngine& final_engine() {
    static const SynthEngine e = SynthEngine::new_with(params::Params{}, 48000, render::QualityLevel::Final, 3, std::nullopt);
    return e;
}

// The same model and body without the law measured while the engine is built, which is most of
// what building costs: the older fitted table takes the law's place, and at no share at all it
// leaves every note's level, and so every law row, as the default engine's model makes them.
const SynthEngine& unmeasured_engine() {
    static const SynthEngine e = SynthEngine::new_with(korvane_test::piano_knobs({{"regulation_model", 0}, {"regulation", 0}}), 48000,
                                                       render::QualityLevel::Final, 3, std::nullopt);
    return e;
}

LawInputs inputs(const SynthEngine& e, std::uint32_t even_mode, float boost) {
    // Draft-sized notes keep the test quick; the law takes whatever limits it is given.
    return {e.model().get(), note_limits(render::QualityLevel::Draft), e.weight_settings(), e.settings().key_phases,
            &*e.body_response(), even_mode, boost};
}

}  // namespace

TEST(SynthLevelLaw, ThreadsShareTheKeysByNumberAndRepeatExactly) {
    const SynthEngine& e = unmeasured_engine();
    ASSERT_FALSE(e.level_law().has_value());
    ASSERT_TRUE(e.body_response().has_value());
    const auto rows = level_law(3, inputs(e, 1, 1.1885022f));
    ASSERT_EQ(rows.size(), 22u);
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].first, 3 + 4 * i);
    EXPECT_EQ(rows.back().first, 87u);
    EXPECT_EQ(level_law(3, inputs(e, 1, 1.1885022f)), rows);
    for (const auto& [k, row] : rows)
        for (std::size_t j = 1; j < 5; ++j) EXPECT_GT(row[j], row[0]) << k;  // harder strikes are louder
    EXPECT_TRUE(level_law(88, inputs(e, 1, 1.0f)).empty());
}

TEST(SynthLevelLaw, SharesMatterOnlyInEvenMode) {
    const SynthEngine& e = unmeasured_engine();
    EXPECT_EQ(level_law(2, inputs(e, 0, 1.0f)), level_law(2, inputs(e, 0, 2.0f)));
    EXPECT_NE(level_law(2, inputs(e, 1, 1.0f)), level_law(2, inputs(e, 1, 2.0f)));
}

TEST(SynthLevelLaw, ASilentNoteMeasuresMinus300Decibels) {
    EXPECT_EQ(early_level(*unmeasured_engine().body_response(), {}, {}, {}), -300.0);
}

TEST(SynthLevelLaw, TheEngineTableIsTheFourSharesSmoothedOverThirteenKeys) {
    const SynthEngine& e = final_engine();
    ASSERT_TRUE(e.level_law().has_value());
    LawInputs in = inputs(e, e.even_mode(), 1.1885022f);
    in.limits = e.limits();
    std::array<LawRow, 88> raw{};
    for (std::size_t first = 0; first < 4; ++first)
        for (const auto& [k, row] : level_law(first, in)) raw[k] = row;
    const auto& law = *e.level_law();
    for (std::size_t k : {0u, 1u, 40u, 87u})
        for (std::size_t j = 0; j < 5; ++j) {
            double sum = 0;
            for (int d = -6; d <= 6; ++d) sum += raw[static_cast<std::size_t>(std::clamp<int>(int(k) + d, 0, 87))][j];
            EXPECT_EQ(law[k][j], sum / 13.0) << k << " " << j;
        }
}

// The law of a Final engine, to the last bit of every row: however its notes are prepared, the
// targets its strikes are corrected toward stay what they were.
TEST(SynthLevelLaw, TheFinalTableIsAsItAlwaysWas) {
    const auto& law = *final_engine().level_law();
    std::uint64_t h = 0xCBF29CE484222325ULL;
    for (const LawRow& row : law)
        for (double v : row) {
            const auto bits = std::bit_cast<std::uint64_t>(v);
            for (int i = 0; i < 8; ++i) {
                h ^= (bits >> (8 * i)) & 0xFFu;
                h *= 0x100000001B3ULL;
            }
        }
    EXPECT_EQ(h, 0x7DD9BD4F20AC7CA7ULL) << std::hex << h;
}
