#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstddef>
#include <map>

#include "piano_engine/stream/synth/engine.hpp"
#include "piano_engine/sympathetic/string_table.hpp"
#include "support/piano_knobs.hpp"

using namespace piano_engine;
using render::QualityLevel;
using stream::synth::SynthEngine;

namespace {

// Final without the regulation stage: the bank is what these tests look at, and the level law
// would only make the build slow.
SynthEngine final_engine(std::initializer_list<std::pair<std::string_view, double>> set = {}) {
    auto knobs = korvane_test::piano_knobs({{"regulation", 0}, {"even_keys", 0}});
    for (const auto& [name, value] : set)
        if (!knobs.set(name, value)) std::abort();
    return SynthEngine::new_with(knobs, 48000, QualityLevel::Final, 3, std::nullopt);
}

}  // namespace

TEST(SympatheticTable, OnlyFinalWithResonanceOrStringRingHasABank) {
    struct Case {
        QualityLevel quality;
        double resonance, string_ring;
        bool bank;
    };
    for (const Case c : {Case{QualityLevel::Final, 0.65, 0.4, true}, Case{QualityLevel::Final, 0, 0.4, true},
                         Case{QualityLevel::Final, 0.65, 0, true}, Case{QualityLevel::Final, 0, 0, false},
                         Case{QualityLevel::Regular, 1, 1, false}, Case{QualityLevel::Draft, 1, 1, false}}) {
        auto knobs = korvane_test::piano_knobs({{"regulation", 0}, {"resonance", c.resonance}, {"string_ring", c.string_ring}});
        const SynthEngine e = SynthEngine::new_with(knobs, 48000, c.quality, 1, std::nullopt);
        EXPECT_EQ(e.sympathetic().has_value(), c.bank) << static_cast<int>(c.quality) << " " << c.resonance << " " << c.string_ring;
        if (e.sympathetic()) {
            EXPECT_TRUE(e.sympathetic()->empty());
        }
        EXPECT_TRUE(e.idle());
    }
}

TEST(SympatheticTable, EveryKeysPartialsBelow8kHzAtMost24SortedByFrequency) {
    const SynthEngine e = final_engine();
    const auto& m = *e.model();
    const auto entries = e.sympathetic()->table().entries();
    std::map<std::uint64_t, std::size_t> per_key;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        ++per_key[entries[i].key];
        EXPECT_LE(entries[i].frequency, 8000.0);
        if (i > 0) {
            EXPECT_LE(entries[i - 1].frequency, entries[i].frequency);
        }
    }
    // Each key keeps its partials n f0 sqrt(1 + B n^2) up to 8 kHz, and no more than 24.
    for (std::size_t k = 0; k < model::KEYS; ++k) {
        std::size_t expect = 0;
        for (double n = 1; n <= 24; ++n)
            if (n * m.fundamental(k) * std::sqrt(1 + n * n * m.inharmonicity_of(k)) <= 8000) ++expect;
            else break;
        EXPECT_EQ(per_key[k], expect) << "key " << k;
    }
    EXPECT_EQ(per_key[0], 24u);   // the low bass is cut by the count
    EXPECT_EQ(per_key[87], 1u);   // the top key's second partial already lies above 8 kHz
}

TEST(SympatheticTable, RingTimesFollowTheRegisterGeometrically) {
    struct Case {
        std::size_t key;
        double seconds;
    };
    for (const Case c : {Case{0, 27}, Case{12, std::sqrt(27.0 * 40.0)}, Case{24, 40}, Case{36, std::sqrt(40.0 * 20.0)},
                         Case{48, 20}, Case{57, std::sqrt(20.0 * 11.0)}, Case{66, 11}, Case{87, 4}})
        EXPECT_NEAR(sympathetic::register_ring_time(c.key), c.seconds, 1e-9 * c.seconds) << c.key;
}

TEST(SympatheticTable, DecaysFromTheKnobs) {
    // Key 60's fundamental at the default knobs (sustain 1, size 1, hf_sustain and hf_register as
    // set, hf_ceiling 4500), from the ring time 20 (11/20)^(12/18) s, the register factor
    // 0.5 + 0.5 x 15/27 - 1 and the damper at full strength.
    const SynthEngine e = final_engine();
    const auto& m = *e.model();
    const double f = m.fundamental(60) * std::sqrt(1 + m.inharmonicity_of(60));
    const double T = 20 * std::pow(11.0 / 20.0, 12.0 / 18.0);
    const double R = 0.5 + 0.5 * 15.0 / 27.0 - 1.0;
    const double s = std::max(m.of_key(60, "sustain"), 0.01);
    const double ceiling = m.of_key(60, "hf_ceiling");
    const double h = f * f * 4.5e-7 * (1 + m.of_key(60, "hf_register") * R) / s / m.of_key(60, "hf_sustain") /
                     (1 + (f / ceiling) * (f / ceiling));
    const double strength = m.of_key(60, "damper") * m.of_key(60, "damper");
    bool found = false;
    for (const auto& p : e.sympathetic()->table().entries())
        if (p.key == 60 && p.frequency == f) {
            found = true;
            EXPECT_NEAR(p.decay, 6.9078 / (T * s) + h, 1e-12);
            EXPECT_NEAR(p.damper_decay, std::max(6.9078 / 0.9, 6.9078 * strength * (1 + f / 6000) / 0.9), 1e-12);
        }
    EXPECT_TRUE(found);

    // Without a damper the extra decay is the 0.9 s floor; strengths are clamped into 0..1.
    const SynthEngine open = final_engine({{"damper", 0}});
    for (const auto& p : open.sympathetic()->table().entries()) EXPECT_DOUBLE_EQ(p.damper_decay, 7.675333333333333);
    EXPECT_EQ(open.sympathetic()->damper_strengths()[40], 0.0f);
    const SynthEngine no_top = final_engine({{"top_dampers", 0}, {"damper", 0.8}});
    EXPECT_FLOAT_EQ(no_top.sympathetic()->damper_strengths()[67], 0.64f);
    EXPECT_EQ(no_top.sympathetic()->damper_strengths()[68], 0.0f);
}
