#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "korvane_core/reverb/reverb_settings.hpp"
#include "korvane_core/reverb/reverb_types.hpp"
#include "korvane_base/fft.hpp"
#include "korvane_core/params/params.hpp"
#include "korvane_core/reverb/band_noise.hpp"
#include "korvane_core/reverb/irs.hpp"
#include "korvane_core/reverb/room_types.hpp"
#include "korvane_base/splitmix.hpp"

using korvane_core::dsp::ReverbSpec;
using korvane_core::reverb::Irs;
using korvane_core::reverb::irs;

namespace {

korvane_core::params::Params knobs(std::initializer_list<std::pair<const char*, double>> settings) {
    korvane_core::params::Params p;
    for (const auto& [name, value] : settings) EXPECT_TRUE(p.set(name, value).has_value()) << name;
    return p;
}

ReverbSpec spec_of(double decay, double size, double predelay_s, double brightness, std::uint64_t character) {
    return ReverbSpec{0.3, decay, size, predelay_s, brightness, character};
}

double energy(const std::vector<float>& x) {
    double e = 0;
    for (float v : x) e += static_cast<double>(v) * v;
    return e;
}

}  // namespace

TEST(ReverbSpec, FromParams) {
    EXPECT_FALSE(ReverbSpec::from_params(knobs({{"reverb_amount", 0}}).values));
    // A knob set built by hand may hold anything: NaN and negative amounts mean no reverb too.
    auto raw = knobs({});
    raw.values[*korvane_core::params::Params::index("reverb_amount")] = std::nan("");
    EXPECT_FALSE(ReverbSpec::from_params(raw.values));
    raw.values[*korvane_core::params::Params::index("reverb_amount")] = -0.5;
    EXPECT_FALSE(ReverbSpec::from_params(raw.values));

    const auto spec = ReverbSpec::from_params(
        knobs({{"room", 0.4}, {"reverb_decay", 2.5}, {"room_size", 0.9}, {"reverb_predelay", 12},
               {"reverb_brightness", 0.7}, {"reverb_character", 21}})
            .values);
    ASSERT_TRUE(spec);
    EXPECT_EQ(*spec, (ReverbSpec{0.4, 2.5, 0.9, 0.012, 0.7, 21}));
    EXPECT_EQ(spec->text(),
              "ReverbSpec { amount: 0.4, decay: 2.5, size: 0.9, predelay: 0.012, brightness: 0.7, character: 21 }");
    EXPECT_EQ((ReverbSpec{1, 2, 0, 0, 1, 0}).text(),
              "ReverbSpec { amount: 1.0, decay: 2.0, size: 0.0, predelay: 0.0, brightness: 1.0, character: 0 }");
}

TEST(ReverbSpec, CharacterRounding) {
    struct Case {
        double knob;
        std::uint64_t character;
    };
    const Case cases[] = {{14.5, 15}, {14.4, 14}, {0.49, 0}, {0.5, 1}, {64, 64}, {-3, 0}, {std::nan(""), 0}, {1e30, UINT64_MAX}};
    const auto index = *korvane_core::params::Params::index("reverb_character");
    for (const auto& c : cases) {
        auto p = knobs({{"reverb_amount", 0.2}});
        p.values[index] = c.knob;  // beyond the knob's range on purpose: the reading must not care
        const auto spec = ReverbSpec::from_params(p.values);
        ASSERT_TRUE(spec);
        EXPECT_EQ(spec->character, c.character) << c.knob;
    }
}

TEST(ReverbTypes, OffFirstThenDisplayOrder) {
    const auto types = korvane_core::dsp::reverb_types();
    ASSERT_EQ(types.size(), 29u);
    EXPECT_EQ(types[0].name, "Off");
    EXPECT_EQ(types[0].description, "no reverb");
    EXPECT_EQ(types[0].values, (std::array<double, 6>{0, 1.6, 0.5, 12, 0.5, 15}));
    // Spot checks of the display order, which is not the character order.
    EXPECT_EQ(types[1].name, "Ambience");
    EXPECT_EQ(types[10].name, "Banquet Hall");
    EXPECT_EQ(types[10].values, (std::array<double, 6>{0.24, 1.2, 0.75, 12, 0.35, 26}));
    EXPECT_EQ(types[21].name, "School Gym");
    EXPECT_EQ(types[26].name, "Stadium");
    EXPECT_EQ(types[28].name, "Dark Plate");
    EXPECT_EQ(types[28].values[5], 24);
    // Every character 1 to 28 appears exactly once, and its knob values select its own type.
    std::vector<int> seen(29, 0);
    for (std::size_t i = 1; i < types.size(); ++i) {
        const auto ch = static_cast<std::uint64_t>(types[i].values[5]);
        ASSERT_TRUE(ch >= 1 && ch <= 28);
        ++seen[ch];
        EXPECT_EQ(korvane_core::reverb::room_type(ch)->name, types[i].name);
    }
    for (int ch = 1; ch <= 28; ++ch) EXPECT_EQ(seen[ch], 1) << ch;
}

TEST(BandNoise, LengthsAndTruncation) {
    std::vector<double> out{1, 2, 3};
    korvane_base::SplitMix64 rng(5);
    korvane_core::reverb::band_noise(out, rng, 0, 48000, 3);
    EXPECT_TRUE(out.empty());

    // 1025 samples are the first 1025 of the 2048-point transform that 2048 samples would use.
    korvane_base::SplitMix64 a(9), b(9);
    std::vector<double> short_noise, full_noise;
    korvane_core::reverb::band_noise(short_noise, a, 1025, 48000, 4);
    korvane_core::reverb::band_noise(full_noise, b, 2048, 48000, 4);
    ASSERT_EQ(short_noise.size(), 1025u);
    EXPECT_EQ(a.state(), b.state());
    for (std::size_t i = 0; i < short_noise.size(); ++i) ASSERT_EQ(short_noise[i], full_noise[i]);
}

TEST(BandNoise, EnergyStaysInsideItsOctaves) {
    const std::size_t n = 4096;
    const double rate = 48000;
    auto plan = korvane_base::fft::RealFft<double>::plan(n);
    for (unsigned band : {0u, 4u, 8u}) {
        korvane_base::SplitMix64 rng(band);
        std::vector<double> x;
        korvane_core::reverb::band_noise(x, rng, n, rate, band);
        std::vector<std::complex<double>> spec(plan->bins());
        plan->forward(x.data(), spec.data());
        double inside = 0, outside = 0;
        for (std::size_t k = 1; k < n / 2; ++k) {
            const double f = static_cast<double>(k) * rate / n;
            const double u = std::clamp(std::log2(f / 63), 0.0, 8.0);
            (std::fabs(u - band) < 1 ? inside : outside) += std::norm(spec[k]);
        }
        EXPECT_GT(inside, 0) << band;
        EXPECT_LT(outside, 1e-20 * inside) << band;
    }
}

TEST(Irs, GenericLengthAndUnitEnergy) {
    struct Case {
        double decay, size, predelay, rate;
        std::uint64_t character;
    };
    const Case cases[] = {
        {1.6, 0.5, 0.012, 48000, 0}, {0.2, 0, 0, 44100, 29}, {3.0, 1, 0.08, 16000, 64}, {10, 0.5, 0.012, 8000, 0},
    };
    for (const auto& c : cases) {
        const auto r = irs(spec_of(c.decay, c.size, c.predelay, 0.5, c.character), c.rate, 3);
        ASSERT_EQ(r->form(), Irs::Form::parallel);
        ASSERT_EQ(r->responses().size(), 2u);
        const double seconds = std::min(1.1 * c.decay + c.predelay + 0.076 * c.size + 0.014, 6.0);
        const auto want = static_cast<std::size_t>(std::floor(seconds * c.rate)) + 1;
        for (const auto& ch : r->responses()) {
            EXPECT_EQ(ch.size(), want) << c.decay << " at " << c.rate;
            EXPECT_NEAR(energy(ch), 1.0, 1e-5);
        }
        EXPECT_NE(r->responses()[0], r->responses()[1]);
    }
}

TEST(Irs, EveryRoomTypeIsCappedAndNormalised) {
    const double rate = 8000;
    for (const auto& type : korvane_core::reverb::room_types) {
        const auto spec = spec_of(type.decay, type.size, type.predelay_ms / 1000, type.brightness, type.character);
        const auto r = irs(spec, rate, 11);
        ASSERT_EQ(r->form(), Irs::Form::cross) << type.name;
        const auto& x = r->responses();
        ASSERT_EQ(x.size(), 4u);
        EXPECT_LE(r->length(), static_cast<std::size_t>(14 * rate) + 1);
        // A tail at least as long as the nominal decay at mid frequencies.
        EXPECT_GE(r->length(), static_cast<std::size_t>(0.9 * type.decay * rate)) << type.name;
        double el = 0, er = 0;
        for (std::size_t k = 0; k < r->length(); ++k) {
            ASSERT_TRUE(std::isfinite(x[0][k]) && std::isfinite(x[1][k]) && std::isfinite(x[2][k]) &&
                        std::isfinite(x[3][k]));
            const double l = static_cast<double>(x[0][k]) + x[2][k], rr = static_cast<double>(x[1][k]) + x[3][k];
            el += l * l;
            er += rr * rr;
        }
        EXPECT_NEAR((el + er) / 2, 1.0, 1e-4) << type.name;
        // The two ears hear different rooms.
        EXPECT_NE(x[0], x[1]) << type.name;
    }
}

TEST(Irs, LongDecaysStopAtFourteenSeconds) {
    const double rate = 8000;
    const auto cavern = irs(spec_of(10, 1, 0.05, 0.3, 28), rate, 1);
    EXPECT_EQ(cavern->length(), static_cast<std::size_t>(14 * rate) + 1);
}

TEST(Irs, PlateIsSilentThroughItsPredelay) {
    const double rate = 48000;
    const auto plate = irs(spec_of(1.6, 0, 0.020, 0.8, 23), rate, 2);
    const auto silent = static_cast<std::size_t>(0.020 * rate);
    for (const auto& ch : plate->responses()) {
        for (std::size_t k = 0; k < silent; ++k) ASSERT_EQ(ch[k], 0.0f) << k;
        // The high bands start right after the predelay; the lows arrive later still.
        float early_peak = 0;
        for (std::size_t k = silent; k < silent + 480; ++k) early_peak = std::max(early_peak, std::fabs(ch[k]));
        EXPECT_GT(early_peak, 0.0f);
    }
}

TEST(Irs, RoomsHaveNoDirectSound) {
    // Everything before the first reflection (and the predelay) is exactly silent.
    const auto hall = irs(spec_of(2.3, 0.85, 0.022, 0.45, 15), 16000, 4);
    for (const auto& ch : hall->responses())
        for (std::size_t k = 0; k < static_cast<std::size_t>(0.022 * 16000); ++k) ASSERT_EQ(ch[k], 0.0f);
}

TEST(Irs, ExtremeSettingsAreHeldToTheKnobRanges) {
    // Settings found by fuzzing the generators directly; each gives the response of the same
    // settings held to the knobs' ranges (decay 0.2 to 10 s, size 0 to 1, predelay 0 to 80 ms,
    // brightness 0 to 1), for the generic response and for a named room alike.
    struct Case {
        ReverbSpec extreme, held;
    };
    const Case cases[] = {
        {{0.3, 1.6, 1e300, -1e300, 0.5, 0}, {0.3, 1.6, 1, 0, 0.5, 0}},
        {{0.3, 1e300, -1e300, 1e300, -1e300, 0}, {0.3, 10, 0, 0.08, 0, 0}},
        {{0.3, -1e300, 0.5, 0.012, 1e300, 0}, {0.3, 0.2, 0.5, 0.012, 1, 0}},
    };
    for (const Case& c : cases) {
        for (const std::uint64_t character : {0u, 15u}) {
            ReverbSpec extreme = c.extreme, held = c.held;
            extreme.character = held.character = character;
            const auto got = irs(extreme, 8000, 9);
            const auto want = irs(held, 8000, 9);
            EXPECT_EQ(got->responses(), want->responses()) << extreme.text();
        }
    }
}

TEST(Irs, CacheSharesAndEvictsOldestFirst) {
    const double rate = 8000;
    const ReverbSpec setting = spec_of(0.5, 0.2, 0.003, 0.5, 0);
    const std::uint64_t base = 0x5eed0000;

    const auto first = irs(setting, rate, base);
    auto louder = setting;
    louder.amount = 0.9;  // the wet level is not part of the responses
    EXPECT_EQ(irs(louder, rate, base).get(), first.get());

    // Five more keys fill the cache; a hit does not make the first one younger.
    for (std::uint64_t i = 1; i <= 5; ++i) irs(setting, rate, base + i);
    EXPECT_EQ(irs(setting, rate, base).get(), first.get());
    // The seventh key pushes it out: asking again synthesises an equal, new object.
    irs(setting, rate, base + 6);
    const auto again = irs(setting, rate, base);
    EXPECT_NE(again.get(), first.get());
    EXPECT_EQ(again->responses(), first->responses());
    EXPECT_EQ(irs(setting, rate, base + 6).get(), irs(setting, rate, base + 6).get());

    // A different seed or rate is a different room.
    const auto other_seed = irs(setting, rate, base + 100);
    const auto other_rate = irs(setting, 8001, base);
    EXPECT_NE(other_seed->responses(), first->responses());
    EXPECT_NE(other_rate.get(), again.get());
}

TEST(Irs, TailsDecayAtTheNominalTime) {
    // Reverberation time from the backward-integrated energy (-5 to -35 dB, doubled) of the left
    // ear's response: it must follow the decay setting for rooms, plates and the generic response.
    struct Case {
        std::uint64_t character;
        double decay;
    };
    const double rate = 16000;
    for (const Case c : {Case{15, 2.3}, Case{3, 0.5}, Case{23, 1.6}, Case{0, 1.6}, Case{0, 4.0}}) {
        const auto& x = irs(spec_of(c.decay, 0.85, 0.022, 0.45, c.character), rate, 1)->responses()[0];
        std::vector<double> remaining(x.size() + 1, 0.0);
        for (std::size_t i = x.size(); i-- > 0;) remaining[i] = remaining[i + 1] + static_cast<double>(x[i]) * x[i];
        double t5 = -1, t35 = -1;
        for (std::size_t i = 0; i < x.size() && t35 < 0; ++i) {
            const double db = 10 * std::log10(remaining[i] / remaining[0]);
            if (t5 < 0 && db < -5) t5 = i / rate;
            if (db < -35) t35 = i / rate;
        }
        const double t30 = 2 * (t35 - t5);
        EXPECT_GT(t30, 0.75 * c.decay) << c.character;
        EXPECT_LT(t30, 1.25 * c.decay) << c.character;
    }
}
