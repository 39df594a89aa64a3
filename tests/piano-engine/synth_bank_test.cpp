#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <vector>

#include "korvane_base/simd.hpp"
#include "korvane_base/splitmix.hpp"
#include "piano_engine/stream/synth/bank/bank.hpp"
#include "piano_engine/stream/synth/engine.hpp"
#include "support/alloc_counter.hpp"
#include "support/float_bits.hpp"
#include "support/piano_knobs.hpp"

using namespace piano_engine;
using namespace piano_engine::stream::synth;

namespace {

constexpr double FS = 48000;
constexpr float BASE = 0.2818383f;  // 11 dB
const float COEFFICIENT = static_cast<float>(1.0 - std::exp(-1.0 / (0.07 * FS)));

std::array<float, model::KEYS> strengths(float s) {
    std::array<float, model::KEYS> a;
    a.fill(s);
    return a;
}

model::Partial partial(double f, double amplitude, double decay = 1.0, double extra = 8.0, double phase = 0.3) {
    return {f, amplitude, decay, extra, phase};
}

// The engine's key and pedal state around a bank.
struct Keys {
    std::array<std::uint32_t, model::KEYS> held{};
    std::array<std::uint8_t, model::KEYS> latched{};
    std::uint8_t sustain = 0;
    bool stereo = true;
    float coefficient = COEFFICIENT;
    BankPass pass() const {
        return {stream::synth::damping_amount(sustain), held, latched, BASE, coefficient, stereo};
    }
};

struct Buses {
    std::vector<float> left = std::vector<float>(1024), right = std::vector<float>(1024);
    void render(Bank& b, const Keys& k, std::size_t from, std::size_t to) { b.render(k.pass(), left, right, from, to); }
};

std::vector<std::uint32_t> bits(const std::vector<float>& v) { return korvane_test::float_bits(v); }

}  // namespace

TEST(SympatheticBank, EqualKeysMergeIntoOneOscillator) {
    Bank b({}, strengths(1));
    const auto p = partial(220, 0.01, 1.5, 8, 0.7);
    b.add(p, Hold::on_key(40), {1, 1, 0}, 0, FS);
    b.add(p, Hold::free(), {0.5f, 0.5f, 0.5f}, 0, FS);
    ASSERT_EQ(b.size(), 1u);
    const auto& e = b.elements()[0];
    const double re = 0.01 * std::cos(0.7), im = 0.01 * std::sin(0.7);
    EXPECT_EQ(e.osc.state.re, re + re);
    EXPECT_EQ(e.osc.state.im, im + im);
    // The first addition's hold and weights stay.
    EXPECT_EQ(e.hold, Hold::on_key(40));
    EXPECT_EQ(e.osc.weights(), (Weights{1, 1, 0}));
    EXPECT_EQ(e.osc.string, 255);
    EXPECT_EQ(e.osc.share, 0.0f);

    // Another decay, or another frequency by one bit, is another oscillator.
    b.add(partial(220, 0.01, 1.5000000000000002), Hold::free(), {1, 1, 0}, 0, FS);
    b.add(partial(std::nextafter(220.0, 300.0), 0.01, 1.5), Hold::free(), {1, 1, 0}, 0, FS);
    EXPECT_EQ(b.size(), 3u);
}

TEST(SympatheticBank, RotationsAndDamperLandingByHoldAndPedal) {
    struct Case {
        const char* name;
        Hold hold;
        bool held, latched;
        std::uint8_t sustain;
        bool lands;
        enum { FREE, DAMPED, BETWEEN } rotation;
    };
    const Case cases[] = {
        {"key up, pedal up", Hold::on_key(40), false, false, 0, true, Case::DAMPED},
        {"key held", Hold::on_key(40), true, false, 0, false, Case::FREE},
        {"key latched", Hold::on_key(40), false, true, 0, false, Case::FREE},
        {"key 67 has a damper", Hold::on_key(67), false, false, 0, true, Case::DAMPED},
        {"key 70 has none", Hold::on_key(70), false, false, 0, false, Case::FREE},
        {"any index above 67 has none", Hold::on_key(500), false, false, 0, false, Case::FREE},
        {"pedal fully down", Hold::on_key(40), false, false, 127, false, Case::FREE},
        {"pedal half down", Hold::on_key(40), false, false, 64, true, Case::BETWEEN},
        {"pedal hold, pedal up", Hold::pedal(), false, false, 0, false, Case::DAMPED},
        {"pedal hold, half down", Hold::pedal(), false, false, 64, false, Case::BETWEEN},
        {"free", Hold::free(), false, false, 0, false, Case::FREE},
    };
    constexpr float S = 0.8f;
    constexpr std::size_t N = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bank b({}, strengths(S));
        b.add(partial(330, 0.5), c.hold, {1, 1, 0}, 0, FS);
        Keys k;
        k.sustain = c.sustain;
        if (c.hold.kind == Hold::Kind::Key && c.hold.key < model::KEYS) {
            k.held[c.hold.key] = c.held;
            k.latched[c.hold.key] = c.latched;
        }
        Buses out;
        out.render(b, k, 0, N);
        ASSERT_EQ(b.size(), 1u);
        const auto& e = b.elements()[0];
        const double d = damping_amount(c.sustain);
        const float target = c.lands ? std::pow(BASE, static_cast<float>(d) * S) : 1.0f;
        EXPECT_EQ(e.landing.target, target);
        float g = 1;
        if (c.lands)
            for (std::size_t i = 0; i < N; ++i) g = (target - g) * COEFFICIENT + g;
        EXPECT_EQ(e.landing.gain, g);
        const Cx expect = c.rotation == Case::FREE     ? e.osc.free_rotation
                          : c.rotation == Case::DAMPED ? e.osc.damped_rotation
                                                       : Cx{e.osc.free_rotation.re * std::exp(e.osc.damping_slope * d),
                                                            e.osc.free_rotation.im * std::exp(e.osc.damping_slope * d)};
        EXPECT_TRUE(e.landing.rotation.same_bits(expect));
    }
}

TEST(SympatheticBank, ALandedDamperGivesNoGainBackAndAnAdditionEndsTheGlide) {
    Bank b({}, strengths(1));
    const auto p = partial(440, 0.5, 1, 8, 0);
    b.add(p, Hold::on_key(40), {1, 1, 0}, 0, FS);
    Keys k;  // pedal up, key up: d = 1
    Buses out;
    out.render(b, k, 0, 64);
    const float reached = b.elements()[0].landing.gain;
    EXPECT_EQ(b.elements()[0].landing.target, BASE);
    EXPECT_LT(reached, 1.0f);

    // The pedal goes down: the string rings free again but the target stays where it landed.
    k.sustain = 127;
    out.render(b, k, 64, 128);
    EXPECT_EQ(b.elements()[0].landing.target, BASE);
    EXPECT_TRUE(b.elements()[0].landing.rotation.same_bits(b.elements()[0].osc.free_rotation));

    // The same partial again: the gain reached goes into the state, the glide stops, and with
    // the damping it starts with already applied the damper does not land again.
    const Cx before = b.elements()[0].osc.state;
    const float gain = b.elements()[0].landing.gain;
    b.add(p, Hold::free(), {1, 1, 0}, 1.0f, FS);
    const auto& e = b.elements()[0];
    EXPECT_EQ(e.osc.state.re, before.re * static_cast<double>(gain) + 0.5 * std::cos(0.0));
    EXPECT_EQ(e.osc.state.im, before.im * static_cast<double>(gain) + 0.5 * std::sin(0.0));
    EXPECT_EQ(e.landing.gain, 1.0f);
    EXPECT_EQ(e.landing.target, 1.0f);
    EXPECT_EQ(e.landing.row, Landing::NONE);
    k.sustain = 0;
    out.render(b, k, 128, 256);
    EXPECT_EQ(b.elements()[0].landing.target, 1.0f);
    EXPECT_EQ(b.elements()[0].landing.gain, 1.0f);
}

TEST(SympatheticBank, ARisingPedalLandsTheDamperInSteps) {
    constexpr float S = 0.7f;
    Bank b({}, strengths(S));
    b.add(partial(440, 0.5), Hold::on_key(30), {1, 1, 0}, 0, FS);
    Keys k;
    Buses out;
    float target = 1;
    float applied = 0;
    // Down, half up, a little further, back down (nothing lands), fully up.
    for (std::uint8_t sustain : {127, 100, 64, 90, 0}) {
        k.sustain = sustain;
        out.render(b, k, 0, 32);
        const float d = static_cast<float>(damping_amount(sustain));
        if (d > applied) {
            target = std::pow(BASE, (d - applied) * S) * target;
            applied = d;
        }
        EXPECT_EQ(b.elements()[0].landing.target, target) << int(sustain);
        EXPECT_EQ(b.elements()[0].landing.applied, applied) << int(sustain);
    }
    EXPECT_NEAR(target, std::pow(BASE, S), 1e-6);
}

TEST(SympatheticBank, AGlideEndsInTheSnapThatFoldsTheTargetIntoTheState) {
    Bank b({}, strengths(1));
    b.add(partial(440, 0.5, 0.0, 0.0, 0.0), Hold::on_key(10), {1, 1, 0}, 0, FS);
    Keys k;
    // A fast glide: at the engine's own 70 ms the 32-bit steps stall just short of the snap.
    k.coefficient = 0.01f;
    Buses out;
    for (int i = 0; i < 4; ++i) out.render(b, k, 0, 1024);
    const auto& e = b.elements()[0];
    EXPECT_EQ(e.landing.gain, 1.0f);
    EXPECT_EQ(e.landing.target, 1.0f);
    // No decay at all: what is left is the landed level.
    EXPECT_NEAR(std::sqrt(e.osc.state.norm()), 0.5 * BASE, 1e-4);
}

TEST(SympatheticBank, ARemovalRendersTheMovedElementInTheSameSegment) {
    for (bool portable : {false, true}) {
        korvane_base::simd::force_portable(portable);
        Bank b({}, strengths(1));
        // The first falls below the floor in this segment; the third then takes its place.
        const model::Partial quiet = partial(100, 4e-6, 0, 0, 1.0);
        const model::Partial second = partial(200, 0.1, 0, 0, 0.2);
        const model::Partial third = partial(300, 0.1, 0, 0, 0.4);
        for (const auto& p : {quiet, second, third}) b.add(p, Hold::free(), {1, 0.5f, 0.25f}, 0, FS);
        const BankKey third_key = b.keys()[2];
        Keys k;
        Buses out;
        constexpr std::size_t N = 37;
        out.render(b, k, 5, 5 + N);
        ASSERT_EQ(b.size(), 2u);
        EXPECT_EQ(b.keys()[0], third_key);
        const auto z = [](double f) {
            const double w = f * 6.283185307179586 / FS;
            return Cx{std::cos(w), std::sin(w)};
        };
        const Cx s3{0.1 * std::cos(0.4), 0.1 * std::sin(0.4)};
        EXPECT_TRUE(b.elements()[0].osc.state.same_bits(s3 * nth_power(z(300), N)));

        // The bus holds the three in the order they were rendered: the quiet one, the moved
        // third, then the second.
        std::vector<float> l(1024), r(1024);
        for (const auto& p : {quiet, third, second}) {
            const Cx zz = z(p.frequency);
            add_osc_stereo({p.amplitude * std::cos(p.phase), p.amplitude * std::sin(p.phase)}, zz,
                           {eighth_power(zz), nth_power(zz, N)}, {1, 0.5f, 0.25f}, std::span(l).subspan(5, N),
                           std::span(r).subspan(5, N));
        }
        EXPECT_EQ(bits(out.left), bits(l));
        EXPECT_EQ(bits(out.right), bits(r));
    }
    korvane_base::simd::force_portable(false);
}

// A stretch rendered at once with looks every 64 samples sounds as the same stretch rendered in
// 64-sample pieces: glides that come to rest, strings that fall silent at a look and strings that
// glide on. A few hand-made strings (a quiet one fast, a quiet one damped, a loud one that lasts),
// and hundreds landing at once, whose glides span more groups than the bank keeps.
TEST(SympatheticBank, LooksInsideAStretchSoundAsPiecesEndingThere) {
    const auto few = [] {
        Bank b({}, strengths(1));
        b.add(partial(220, 0.02, 1.0, 60), Hold::on_key(40), {1, 1, 0}, 0, FS);
        b.add(partial(330, 2e-5, 400.0, 8), Hold::free(), {1, 0.8f, 0.2f}, 0, FS);
        b.add(partial(440, 3e-5, 2.0, 300), Hold::on_key(45), {1, 1, 0}, 0, FS);
        b.add(partial(550, 0.01, 0.5, 8), Hold::free(), {0.7f, 1, 0}, 0, FS);
        b.add(partial(660, 0.005, 1.0, 20), Hold::on_key(52), {1, 1, 0}, 0, FS);
        return b;
    };
    const auto many = [] {
        std::array<float, model::KEYS> varied{};
        for (std::size_t k = 0; k < model::KEYS; ++k) varied[k] = 0.3f + 0.1f * static_cast<float>(k % 8);
        Bank b({}, varied);
        korvane_base::SplitMix64 rng(11);
        const auto u = [&rng] { return static_cast<double>(rng.next() >> 11) * 0x1p-53; };
        for (std::size_t i = 0; i < 300; ++i) {
            const double amplitude = 1e-5 * std::pow(1000.0, u());
            const Weights w{static_cast<float>(u() * 1.4), static_cast<float>(u()), static_cast<float>(u() - 0.5)};
            const Hold hold = i % 7 == 0 ? Hold::free() : Hold::on_key(static_cast<std::uint64_t>(u() * 68));
            b.add(partial(40 + 4000 * u(), amplitude, 0.5 + 40 * u(), 20 * u(), 6 * u()), hold, w, 0, FS);
        }
        return b;
    };
    struct Case {
        const char* name;
        Bank (*make)();
        bool stereo;
        float tolerance;  // the pieces round their states at each piece's end
    };
    const Case cases[] = {
        {"few, stereo", +few, true, 1e-7f},
        {"few, mono", +few, false, 1e-7f},
        {"many, stereo", +many, true, 1e-6f},
    };
    std::vector<std::size_t> looks;
    for (std::size_t g = 64; g < 1024; g += 64) looks.push_back(g);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With the pedal up the keyed strings' dampers land: their glides start at once.
        Keys k;
        k.stereo = c.stereo;
        Bank whole = c.make(), pieces = c.make();
        const std::size_t strings = whole.size();
        Buses at_once, in_pieces;
        for (int block = 0; block < 12; ++block) {
            for (Buses* out : {&at_once, &in_pieces}) {
                std::fill(out->left.begin(), out->left.end(), 0.0f);
                std::fill(out->right.begin(), out->right.end(), 0.0f);
            }
            whole.render(k.pass(), at_once.left, at_once.right, 0, 1024, looks);
            for (std::size_t a = 0; a < 1024; a += 64) in_pieces.render(pieces, k, a, a + 64);
            for (std::size_t i = 0; i < 1024; ++i) {
                ASSERT_NEAR(at_once.left[i], in_pieces.left[i], c.tolerance) << "block " << block << ", sample " << i;
                ASSERT_NEAR(at_once.right[i], in_pieces.right[i], c.tolerance) << "block " << block << ", sample " << i;
            }
            ASSERT_EQ(whole.size(), pieces.size()) << "block " << block;
        }
        EXPECT_LT(whole.size(), strings) << "some strings must have fallen silent";
        EXPECT_GT(whole.size(), 0u);
    }
}

TEST(SympatheticBank, MonoCopiesTheLeftBusAlsoWhenEmpty) {
    Bank b({}, strengths(1));
    Keys k;
    k.stereo = false;
    Buses out;
    std::fill(out.right.begin(), out.right.end(), 7.0f);
    out.render(b, k, 10, 20);
    for (std::size_t i = 10; i < 20; ++i) EXPECT_EQ(out.right[i], 0.0f);
    EXPECT_EQ(out.right[9], 7.0f);
    EXPECT_EQ(out.right[20], 7.0f);

    b.add(partial(500, 0.2), Hold::free(), {1, 1, 0}, 0, FS);
    out.render(b, k, 20, 60);
    for (std::size_t i = 20; i < 60; ++i) EXPECT_EQ(out.right[i], out.left[i]);
    EXPECT_NE(out.left[30], 0.0f);
}

namespace {

// A bank of every kind of element, played through pedal and key changes and additions between
// segments of many lengths; returns the buses and the final states.
struct Played {
    std::vector<std::uint32_t> left, right;
    std::vector<Cx> states;
};

Played play(bool stereo) {
    Bank b({}, strengths(0.9f));
    korvane_base::SplitMix64 rng(42);
    const auto u = [&rng] { return static_cast<double>(rng.next() >> 11) * 0x1p-53; };
    const auto add_some = [&](std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            const double f = 40 + 4000 * u();
            const double amplitude = u() < 0.15 ? 3e-6 : 0.05 * u();
            const auto kind = static_cast<int>(u() * 3);
            const Hold hold = kind == 0 ? Hold::free() : kind == 1 ? Hold::pedal() : Hold::on_key(static_cast<std::uint64_t>(u() * 88));
            const Weights w = stereo ? Weights{static_cast<float>(u() * 1.4), static_cast<float>(u()), static_cast<float>(u() - 0.5)}
                                     : Weights{1, 1, 0};
            b.add(partial(f, amplitude, 0.5 + 30 * u(), 20 * u(), 6 * u()), hold, w, 0, FS);
        }
    };
    Keys k;
    k.stereo = stereo;
    std::vector<float> l(1024 * 12), r(1024 * 12);
    add_some(40);
    std::size_t at = 0;
    for (std::size_t n : {1, 5, 8, 37, 128, 1024, 3, 500, 1024, 16, 1024, 64}) {
        k.sustain = static_cast<std::uint8_t>(u() * 140);
        for (std::size_t key = 0; key < model::KEYS; ++key) {
            k.held[key] = u() < 0.3;
            k.latched[key] = u() < 0.1;
        }
        b.render(k.pass(), std::span(l).subspan(at, 1024), std::span(r).subspan(at, 1024), 0, n);
        at += 1024;
        add_some(7);
    }
    Played p{bits(l), bits(r), {}};
    for (const auto& e : b.elements()) p.states.push_back(e.osc.state);
    return p;
}

}  // namespace

TEST(SympatheticBank, VectorAndPortableRenderingGiveTheSameBits) {
    if (!korvane_base::simd::has_avx2()) GTEST_SKIP() << "no AVX2 here";
    for (bool stereo : {true, false}) {
        korvane_base::simd::force_portable(false);
        const Played fast = play(stereo);
        korvane_base::simd::force_portable(true);
        const Played portable = play(stereo);
        korvane_base::simd::force_portable(false);
        EXPECT_EQ(fast.left, portable.left) << stereo;
        EXPECT_EQ(fast.right, portable.right) << stereo;
        ASSERT_EQ(fast.states.size(), portable.states.size());
        for (std::size_t i = 0; i < fast.states.size(); ++i) EXPECT_TRUE(fast.states[i].same_bits(portable.states[i]));
    }
}

namespace {

// A thousand strings whose dampers all land at once when their keys are let go (the sustain pedal
// up), over segments up to a whole block long until their glides end, the quieter ones falling
// silent on the way, at every moment somewhere else in the list. Returns the buses, and the final
// states and gains.
struct Landed {
    std::vector<std::uint32_t> left, right;
    std::vector<Cx> states;
    std::vector<float> gains;
};

Landed land_many() {
    // Dampers of many strengths, so that no two neighbouring glides keep the same gains.
    std::array<float, model::KEYS> varied{};
    for (std::size_t k = 0; k < model::KEYS; ++k) varied[k] = 0.3f + 0.1f * static_cast<float>(k % 8);
    Bank b({}, varied);
    korvane_base::SplitMix64 rng(7);
    const auto u = [&rng] { return static_cast<double>(rng.next() >> 11) * 0x1p-53; };
    for (std::size_t i = 0; i < 1000; ++i) {
        const double amplitude = 1e-5 * std::pow(1000.0, u());
        const Weights w{static_cast<float>(u() * 1.4), static_cast<float>(u()), static_cast<float>(u() - 0.5)};
        b.add(partial(40 + 4000 * u(), amplitude, 0.5 + 4 * u(), 2 * u(), 6 * u()), Hold::on_key(static_cast<std::uint64_t>(u() * 68)),
              w, 0, FS);
    }
    Keys k;
    Landed out;
    std::vector<float> l(1024), r(1024);
    for (std::size_t segment = 0; segment < 48; ++segment) {
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        const std::size_t n = segment % 5 == 3 ? 300 : 1024;
        b.render(k.pass(), l, r, 0, n);
        const auto bl = bits(l), br = bits(r);
        out.left.insert(out.left.end(), bl.begin(), bl.end());
        out.right.insert(out.right.end(), br.begin(), br.end());
    }
    for (const auto& e : b.elements()) {
        out.states.push_back(e.osc.state);
        out.gains.push_back(e.landing.gain);
    }
    return out;
}

}  // namespace

TEST(SympatheticBank, AThousandLandingDampersRenderAsThePortablePathDoes) {
    if (!korvane_base::simd::has_avx2()) GTEST_SKIP() << "no AVX2 here";
    korvane_base::simd::force_portable(false);
    const Landed fast = land_many();
    korvane_base::simd::force_portable(true);
    const Landed portable = land_many();
    korvane_base::simd::force_portable(false);
    // Strings fell silent on the way, and some still sound.
    EXPECT_LT(fast.states.size(), 900u);
    EXPECT_GT(fast.states.size(), 100u);
    EXPECT_EQ(fast.left, portable.left);
    EXPECT_EQ(fast.right, portable.right);
    ASSERT_EQ(fast.states.size(), portable.states.size());
    for (std::size_t i = 0; i < fast.states.size(); ++i) {
        EXPECT_TRUE(fast.states[i].same_bits(portable.states[i])) << i;
        EXPECT_EQ(fast.gains[i], portable.gains[i]) << i;
    }
}

TEST(SympatheticBank, WarmAdditionsAndRenderingAllocateNothing) {
    for (bool portable : {false, true}) {
        korvane_base::simd::force_portable(portable);
        Bank b({}, strengths(1));
        Keys k;
        Buses out;
        const auto round = [&](double base) {
            for (int i = 0; i < 300; ++i)
                b.add(partial(base + i, 0.01, 2000, 5, 0), Hold::on_key(static_cast<std::uint64_t>(i % 88)), {1, 1, 0}, 0, FS);
            // Decaying at 2000/s, everything is gone within a few blocks.
            for (int s = 0; s < 20 && !b.empty(); ++s) {
                k.sustain = static_cast<std::uint8_t>(s * 13 % 128);
                out.render(b, k, 0, 1024);
            }
        };
        round(100);
        korvane_test::CountAllocations count;
        round(5000);
        round(100);
        EXPECT_EQ(count.tally(), korvane_test::Tally{}) << portable;
        EXPECT_TRUE(b.empty());

        // Past every reserve: additions may grow the lists, but rendering, even the first time
        // after, never does.
        for (int i = 0; i < 3000; ++i)
            b.add(partial(50 + i, 0.01, 1, 5, 0), Hold::on_key(static_cast<std::uint64_t>(i % 60)), {1, 1, 0}, 0, FS);
        k.sustain = 0;
        korvane_test::CountAllocations first;
        out.render(b, k, 0, 1024);
        EXPECT_EQ(first.tally(), korvane_test::Tally{}) << portable;
        EXPECT_EQ(b.size(), 3000u);
    }
    korvane_base::simd::force_portable(false);
}

// Closed as an engine that rings out closes it: new oscillators past the bound are left out, while
// those it holds still take additions; the room returned starts at the bound, and closing again
// returns none (what was returned may be gone already).
TEST(SympatheticBank, AClosedBankTakesNoOscillatorPastItsBound) {
    Bank b({}, strengths(1));
    for (int i = 0; i < 10; ++i) b.add(partial(100 + i, 0.01), Hold::free(), {1, 1, 0}, 0, FS);
    const auto room = b.close_room(3);
    EXPECT_EQ(b.room(), 3u);
    EXPECT_EQ(room[0].at, static_cast<const void*>(b.elements().data() + 13));
    EXPECT_GT(room[0].bytes, 0u);
    EXPECT_EQ(room[0].bytes % sizeof(Bank::Element), 0u);
    for (const Bank::Room& r : room) EXPECT_NE(r.at, nullptr);
    for (int i = 0; i < 5; ++i) b.add(partial(500 + i, 0.01), Hold::free(), {1, 1, 0}, 0, FS);
    EXPECT_EQ(b.size(), 13u);
    EXPECT_FALSE(b.find({std::bit_cast<std::uint64_t>(503.0), std::bit_cast<std::uint64_t>(1.0)}));
    const double before = b.elements()[0].osc.state.re;
    b.add(partial(100, 0.01), Hold::free(), {1, 1, 0}, 0, FS);
    EXPECT_EQ(b.elements()[0].osc.state.re, before + 0.01 * std::cos(0.3));
    EXPECT_EQ(b.room(), 0u);
    for (const Bank::Room& r : b.close_room(100)) EXPECT_EQ(r.at, nullptr);
    EXPECT_EQ(b.room(), 0u);
}

TEST(SympatheticBank, IndexFollowsInsertionsAndRemovals) {
    BankIndex index;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> truth;
    korvane_base::SplitMix64 rng(7);
    for (int step = 0; step < 20000; ++step) {
        // Few distinct keys, so that probe runs collide and removals shift them.
        const BankKey key{rng.next() % 64, rng.next() % 4};
        const auto t = std::pair{key.frequency, key.decay};
        if (rng.next() % 3 == 0 && truth.count(t)) {
            index.erase(key);
            truth.erase(t);
        } else if (truth.count(t)) {
            index.move(key, static_cast<std::size_t>(step));
            truth[t] = static_cast<std::size_t>(step);
        } else {
            index.insert(key, static_cast<std::size_t>(step));
            truth[t] = static_cast<std::size_t>(step);
        }
        ASSERT_EQ(index.size(), truth.size());
    }
    for (std::uint64_t f = 0; f < 64; ++f)
        for (std::uint64_t d = 0; d < 4; ++d) {
            const auto found = index.find({f, d});
            const auto it = truth.find({f, d});
            ASSERT_EQ(found.has_value(), it != truth.end());
            if (found) {
                EXPECT_EQ(*found, it->second);
            }
        }
}

TEST(SympatheticBankInEngine, TheEngineIsNotIdleWhileAStringRings) {
    // The wash model keeps the strings out of the body's feed, and long strings with a short
    // body outlast the body's tail: only the bank itself keeps the engine from being idle.
    const auto knobs = korvane_test::piano_knobs({{"regulation", 0}, {"reverb_amount", 0}, {"resonance_model", 0},
                                                  {"string_ring", 1}, {"sustain", 2.5}, {"body_ring", 0.1}});
    SynthEngine e = SynthEngine::new_with(knobs, 48000, render::QualityLevel::Final, 1, std::nullopt);
    std::vector<float> l(1024), r(1024);
    // Pedal up: the note's own damper ends it, while the damperless top strings ring on.
    e.event(0, midi::EventKind::note_on(48, 127));
    e.run(l, r, 1024, false);
    e.event(0, midi::EventKind::note_off(48));
    bool strings_outlived_the_note = false;
    for (std::size_t block = 0; block < 30 * 48000 / 1024 && !e.idle(); ++block) {
        e.run(l, r, 1024, false);
        const bool ringing = !e.sympathetic()->empty();
        ASSERT_FALSE(ringing && e.idle()) << "block " << block;
        strings_outlived_the_note = strings_outlived_the_note || (ringing && e.voices().empty());
    }
    EXPECT_TRUE(strings_outlived_the_note);
    EXPECT_TRUE(e.idle()) << "the strings never fell silent";
}
