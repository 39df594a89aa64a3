/*
 * Checks the impulse responses that form an instrument's body, and the reverb settings derived
 * from the piano knobs. Knob values become a parameter set, a model is built from it, and the body
 * stage returns one response per channel. Expected values come from calling the modal generator
 * directly with the same seeds, from energy sums, or from response lengths. Rate and seed are
 * fixed, which makes exact comparison of whole responses possible.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>

#include "piano_engine/dsp/modal.hpp"
#include "piano_engine/dsp/reverb_settings.hpp"
#include "piano_engine/model/build.hpp"
#include "piano_engine/params/params.hpp"
#include "piano_engine/stream/body.hpp"

using namespace piano_engine;

namespace {

constexpr double RATE = 16000;  // short responses keep the tests quick
constexpr std::uint64_t SEED = 1234;

params::Params with(std::initializer_list<std::pair<const char*, double>> knobs) {
    params::Params p;
    for (const auto& [name, value] : knobs) EXPECT_TRUE(p.set(name, value).has_value()) << name;
    return p;
}

std::unique_ptr<model::Model> model_of(const params::Params& p, std::optional<pluck::PluckSetup> pluck = std::nullopt) {
    return model::build_model(p, RATE, SEED, std::move(pluck), strands::Strands::build(1, 0, 0, 1, 1, 1, 1, 1, 1),
                              voice::Voice::character(1, 0, 0, 1));
}

std::array<std::vector<float>, 2> body_of(const params::Params& p, std::optional<pluck::PluckSetup> pluck = std::nullopt) {
    // The model is held in a local so that it outlives the call that takes it by reference.
    const auto m = model_of(p, std::move(pluck));
    return stream::body::responses(p.values, RATE, SEED, render::QualityLevel::Draft, *m);
}

std::vector<float> scaled(const std::vector<double>& r, double body) {
    std::vector<float> out;
    // The product is formed in double and rounded to float once. The tests compare for equality,
    // so rounding earlier could change the last bit.
    for (double v : r) out.push_back(static_cast<float>(v * body * 0.8));
    return out;
}

pluck::PluckSetup guitar(const char* voicing) {
    return pluck::PluckSetup({40, 45, 50, 55, 59, 64}, std::vector<double>(6, 8e-5), voicing, 0.18, 0.01, std::nullopt);
}

class BodyStage : public ::testing::Test {
protected:
    // The variable is set, though empty, around each test of this fixture and removed afterwards;
    // the plain TEST at the end of the file runs without it.
    void SetUp() override { ::setenv("BELMIRE_NO_CACHE", "", 1); }
    void TearDown() override { ::unsetenv("BELMIRE_NO_CACHE"); }
};

}  // namespace

TEST_F(BodyStage, PianoChannelsWithoutSpreadDifferOnlyByTheirSeed) {
    const params::Params p = with({{"stereo_spread", 0}, {"soundboard", 0}, {"body_ring", 0.5}});
    const auto body = body_of(p);
    const double size = 1, ring = 0.5, order = p.get("tone_match"), level = p.get("body");
    // The two channels share every setting and differ only in the base number that is combined
    // with the seed by exclusive or. Changing either number changes the sound, and this test
    // fails.
    EXPECT_EQ(body[0], scaled(dsp::body_ir(RATE, 80, size, ring, order, 45265 ^ SEED), level));
    EXPECT_EQ(body[1], scaled(dsp::body_ir(RATE, 80, size, ring, order, 45266 ^ SEED), level));
    EXPECT_EQ(body[0].size(), 16000u);  // 2 x 0.5 s
}

TEST_F(BodyStage, SpreadRightChannelAndSoundboard) {
    const auto spread = body_of(with({{"stereo_spread", 1}, {"soundboard", 0}}));
    const auto plain = body_of(with({{"stereo_spread", 0}, {"soundboard", 0}}));
    EXPECT_EQ(spread[0], plain[0]);  // the left channel keeps its seed either way
    EXPECT_NE(spread[1], plain[1]);

    // The soundboard lengthens the response to 1.2 s and adds to it; body 0 leaves only it.
    const auto board = body_of(with({{"stereo_spread", 0}, {"soundboard", 1}, {"body_ring", 0.2}}));
    const auto short_plain = body_of(with({{"stereo_spread", 0}, {"soundboard", 0}, {"body_ring", 0.2}}));
    ASSERT_EQ(board[0].size(), 19200u);
    // Only the first 100 samples are compared: the two responses differ in length, so comparing
    // them whole would report a difference even if the soundboard added nothing.
    EXPECT_NE(std::vector<float>(board[0].begin(), board[0].begin() + 100), std::vector<float>(short_plain[0].begin(), short_plain[0].begin() + 100));
    // 9600 samples are 0.6 s, longer than twice the 0.2 s ring, so a short ring does not shorten
    // the response below that length.
    ASSERT_EQ(short_plain[0].size(), 9600u);
    const auto only_board = body_of(with({{"body", 0}, {"soundboard", 1}}));
    double energy = 0;
    for (float v : only_board[0]) energy += static_cast<double>(v) * v;
    // The soundboard's energy is the square of its 0.55 level, about 0.3025, and it does not
    // follow the body knob, which is 0 here.
    EXPECT_NEAR(energy, 0.55 * 0.55, 1e-4);
    const auto silent = body_of(with({{"body", 0}, {"soundboard", 0}}));
    for (float v : silent[1]) ASSERT_EQ(v, 0.0f);
}

TEST_F(BodyStage, GuitarBodiesByVoicing) {
    const params::Params p;
    const auto modes = stream::body::guitar_modes(p.values, guitar("nylon"));
    ASSERT_EQ(modes.size(), 5u);
    // The air mode's level is in decibels: -17 plus the knob. With the knob at 0 that is
    // 10^(-17/20), about 0.141.
    EXPECT_NEAR(modes[0].amplitude, std::pow(10, (-17.0 + p.get("air_mode")) / 20), 1e-15);
    // Decay rate from frequency and quality factor, pi f / Q. With filter_q at 1 the 197.5 Hz mode
    // decays at about 31.5 per second; a higher Q rings longer.
    EXPECT_NEAR(modes[1].decay, std::numbers::pi * 197.5 / (19.7 * p.get("filter_q")), 1e-12);
    EXPECT_EQ(modes[2].phase, -std::numbers::pi / 2);
    EXPECT_EQ(stream::body::guitar_modes(p.values, guitar("steel")).size(), 4u);
    EXPECT_TRUE(stream::body::guitar_modes(p.values, guitar("electric")).empty());
    // Voicing names are matched with their case, so "Nylon" counts as unknown and gets no modes,
    // just as "electric" does.
    EXPECT_TRUE(stream::body::guitar_modes(p.values, guitar("Nylon")).empty());
    EXPECT_TRUE(stream::body::guitar_modes(p.values, std::nullopt).empty());

    // A guitar's one response serves both channels, a second long, at unit energy times body 0.8.
    const auto nylon = body_of(p, guitar("nylon"));
    EXPECT_EQ(nylon[0], nylon[1]);
    ASSERT_EQ(nylon[0].size(), 16000u);
    double energy = 0;
    for (float v : nylon[0]) energy += static_cast<double>(v) * v;
    // Energy goes with the square of the gain, so a unit-energy response scaled by body * 0.8 sums
    // to the square of that product.
    EXPECT_NEAR(energy, std::pow(p.get("body") * 0.8, 2), 1e-5);
    // Any other voicing plays the piano body.
    EXPECT_EQ(body_of(p, guitar("electric")), body_of(p));
}

TEST(PianoReverbSpec, FromThePianoKnobs) {
    EXPECT_FALSE(dsp::reverb_from_params(with({{"reverb_amount", 0}}).values));
    struct Case {
        double character;
        std::uint64_t want;
    };
    // The character knob rounds to the nearest whole number with halves going up: 2.5 selects 3,
    // while 2.4999 stays at 2. The predelay knob is in milliseconds and the spec in seconds, so 12
    // becomes 0.012.
    for (const Case c : {Case{2.5, 3}, Case{2.4999, 2}, Case{0, 0}}) {
        const auto spec = dsp::reverb_from_params(with({{"reverb_amount", 0.3}, {"reverb_character", c.character}, {"reverb_predelay", 12}}).values);
        ASSERT_TRUE(spec);
        EXPECT_EQ(spec->character, c.want);
        EXPECT_DOUBLE_EQ(spec->predelay, 0.012);
        EXPECT_EQ(spec->amount, 0.3);
    }
}
