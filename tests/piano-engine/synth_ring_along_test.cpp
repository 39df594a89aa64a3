#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <initializer_list>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "piano_engine/stream/dynamics.hpp"
#include "piano_engine/stream/synth/engine.hpp"
#include "support/alloc_counter.hpp"
#include "support/piano_knobs.hpp"
#include "support/temp_folder.hpp"

using namespace piano_engine;
using namespace piano_engine::stream::synth;
using midi::EventKind;
using render::QualityLevel;

namespace {

// The knobs of these engines: no regulation, so no level law either. At regulation 0 every
// strike's level correction is 1 whichever way it is worked out, but a Final engine would still
// measure the law while it is built (most of what building costs) unless the older fitted table
// is asked for in its place; at no share that table changes no note.
params::Params unregulated(std::initializer_list<std::pair<std::string_view, double>> set) {
    auto knobs = korvane_test::piano_knobs({{"regulation", 0}, {"regulation_model", 0}, {"reverb_amount", 0}});
    for (const auto& [name, value] : set)
        if (!knobs.set(name, value)) std::abort();
    return knobs;
}

// Final, where the sympathetic strings exist, without the level law (it only slows the build).
SynthEngine engine(std::initializer_list<std::pair<std::string_view, double>> set = {}, QualityLevel q = QualityLevel::Final) {
    return SynthEngine::new_with(unregulated(set), 48000, q, 7, std::nullopt);
}

void block(SynthEngine& e, std::initializer_list<EventKind> at_start = {}) {
    static std::vector<float> l(1024), r(1024);
    for (const EventKind k : at_start) e.event(0, k);
    e.run(l, r, 1024, false);
}

// The keys whose strings sound at an oscillator's frequency.
std::set<std::uint64_t> keys_at(const Bank& b, std::uint64_t frequency_bits) {
    std::set<std::uint64_t> keys;
    for (const auto& s : b.table().entries())
        if (std::bit_cast<std::uint64_t>(s.frequency) == frequency_bits) keys.insert(s.key);
    return keys;
}

// Everything the bank holds, as energy.
double energy(const Bank& b) {
    double sum = 0;
    for (const Bank::Element& e : b.elements()) sum += e.osc.state.norm() * e.landing.gain * e.landing.gain;
    return sum;
}

// The strings following a key's damper that were set ringing when the damping was d.
std::size_t excited_at(const Bank& b, double d) {
    std::size_t n = 0;
    for (const Bank::Element& e : b.elements())
        if (e.hold.kind == Hold::Kind::Key && e.landing.applied == static_cast<float>(d)) ++n;
    return n;
}

constexpr std::uint8_t C4 = 60;  // key index 39

}  // namespace

TEST(SynthRingAlong, AStrikeUnderThePedalSetsTheFreedStringsRinging) {
    for (const double model : {1.0, 0.0}) {
        SynthEngine down = engine({{"resonance_model", model}});
        block(down, {EventKind::sustain(127), EventKind::note_on(C4, 100)});
        const Bank& b = *down.sympathetic();
        ASSERT_FALSE(b.empty()) << model;
        std::set<std::uint64_t> damped_keys;
        for (std::size_t i = 0; i < b.size(); ++i) {
            const auto keys = keys_at(b, b.keys()[i].frequency);
            ASSERT_FALSE(keys.empty()) << "every ringing oscillator sits on a string";
            EXPECT_FALSE(keys.contains(39) && keys.size() == 1) << "the struck key's own strings do not ring along";
            const Hold h = b.elements()[i].hold;
            if (model == 1.0) {
                if (h.kind == Hold::Kind::Key) {
                    damped_keys.insert(h.key);
                    EXPECT_EQ(b.elements()[i].landing.applied, 0.0f) << "the pedal is fully down";
                }
            } else {
                // The wash model follows the pedal centred, or rings freely for the top strings.
                EXPECT_NE(h.kind, Hold::Kind::Key);
                EXPECT_EQ(b.elements()[i].osc.weights(), (Weights{1, 1, 0}));
                if (h.kind == Hold::Kind::Pedal)
                    for (const auto k : keys) damped_keys.insert(k);
            }
        }
        EXPECT_FALSE(damped_keys.empty()) << model;
        for (const auto k : damped_keys) EXPECT_LT(k, 68u) << model;
    }

    // Pedal up, nothing else held: only the top strings, which have no dampers, ring along.
    SynthEngine up = engine();
    block(up, {EventKind::note_on(C4, 100)});
    const Bank& b = *up.sympathetic();
    ASSERT_FALSE(b.empty());
    for (std::size_t i = 0; i < b.size(); ++i) {
        EXPECT_EQ(b.elements()[i].hold, Hold::free());
        for (const auto k : keys_at(b, b.keys()[i].frequency)) EXPECT_GE(k, 68u);
    }

    // A held key's strings ring with the strike although the pedal is up.
    SynthEngine held = engine();
    block(held, {EventKind::note_on(C4 - 12, 1), EventKind::note_on(C4, 100)});
    bool held_rings = false;
    for (const Bank::Element& e : held.sympathetic()->elements())
        held_rings = held_rings || (e.hold == Hold::on_key(27) && e.landing.applied == 0.0f);
    EXPECT_TRUE(held_rings);
}

TEST(SynthRingAlong, ASlowPedalExcitesInStepsOfMoreThanATenth) {
    SynthEngine e = engine();
    block(e, {EventKind::note_on(C4, 110), EventKind::note_off(C4)});
    ASSERT_EQ(e.voices().size(), 1u);
    float level = e.voices()[0].pedal_level;
    EXPECT_EQ(level, 0.0f);
    std::size_t steps = 0;
    for (int p = 4; p <= 127; p += 4) {
        const auto value = static_cast<std::uint8_t>(p);
        block(e, {EventKind::sustain(value)});
        ASSERT_EQ(e.voices().size(), 1u);
        const float u = static_cast<float>(1.0 - damping_amount(value));
        const bool step = u > level + 0.1f;
        if (step) {
            level = u;
            ++steps;
        }
        EXPECT_EQ(e.voices()[0].pedal_level, level) << p;
        // Strings set ringing by the pedal count the damping of that moment as landed; it falls
        // with every press, so only a step leaves strings carrying this block's value.
        EXPECT_EQ(excited_at(*e.sympathetic(), damping_amount(value)) > 0, step) << p;
    }
    EXPECT_GE(steps, 5u);

    // Lifting the pedal and pressing it again does not excite a second time.
    block(e, {EventKind::sustain(0)});
    block(e, {EventKind::sustain(127)});
    EXPECT_EQ(excited_at(*e.sympathetic(), 0.0), 0u);
}

TEST(SynthRingAlong, ThePedalFreesOnlyTheDampedStringsOfReleasedKeys) {
    SynthEngine e = engine();
    // Key index 27 held, 30 caught by the sostenuto pedal, C4 struck and released: the strike
    // sets strings of the two ringing.
    block(e, {EventKind::note_on(C4 - 9, 1), EventKind::sostenuto(127), EventKind::note_off(C4 - 9),
              EventKind::note_on(C4 - 12, 1), EventKind::note_on(C4, 110), EventKind::note_off(C4)});
    const Bank& b = *e.sympathetic();
    const auto undamped = [](const Bank::Element& x) { return x.hold == Hold::on_key(27) || x.hold == Hold::on_key(30); };
    std::vector<std::pair<BankKey, double>> before;
    for (std::size_t i = 0; i < b.size(); ++i)
        if (undamped(b.elements()[i])) before.emplace_back(b.keys()[i], std::sqrt(b.elements()[i].osc.state.norm()));
    ASSERT_FALSE(before.empty());

    block(e, {EventKind::sustain(100)});
    std::set<std::uint64_t> freed;
    for (const Bank::Element& x : b.elements())
        if (x.hold.kind == Hold::Kind::Key && x.landing.applied == static_cast<float>(damping_amount(100))) freed.insert(x.hold.key);
    EXPECT_FALSE(freed.empty());
    for (const std::uint64_t k : freed) EXPECT_LT(k, 68u);
    // The held and the caught strings only went on ringing: nothing was added to them.
    for (const auto& [key, magnitude] : before)
        for (std::size_t i = 0; i < b.size(); ++i)
            if (b.keys()[i] == key) {
                const Cx z = b.elements()[i].osc.free_rotation;
                EXPECT_NEAR(std::sqrt(b.elements()[i].osc.state.norm()), magnitude * std::pow(std::sqrt(z.norm()), 1024.0),
                            1e-9 * magnitude);
            }
}

TEST(SynthRingAlong, WithoutTheRingModelOrResonanceThePedalExcitesNothing) {
    struct Case {
        const char* what;
        std::initializer_list<std::pair<std::string_view, double>> knobs;
        QualityLevel quality;
    };
    for (const Case& c : {Case{"wash model", {{"resonance_model", 0}}, QualityLevel::Final},
                          Case{"no resonance", {{"resonance", 0}}, QualityLevel::Final},
                          Case{"no strings", {}, QualityLevel::Regular}}) {
        SynthEngine e = engine(c.knobs, c.quality);
        block(e, {EventKind::note_on(C4, 110), EventKind::note_off(C4)});
        const double before = e.sympathetic() ? energy(*e.sympathetic()) : 0.0;
        block(e, {EventKind::sustain(127)});
        EXPECT_EQ(e.voices()[0].pedal_level, 1.0f) << c.what;
        if (e.sympathetic()) {
            EXPECT_LE(energy(*e.sympathetic()), before) << c.what;
        }
    }
}

TEST(SynthRingAlong, ThePedalAllocatesNothingOnceWarm) {
    SynthEngine e = engine();
    const auto chord = [&] {
        block(e, {EventKind::sustain(0), EventKind::note_on(48, 100), EventKind::note_on(C4, 100), EventKind::note_on(64, 100),
                  EventKind::note_off(48), EventKind::note_off(C4), EventKind::note_off(64)});
    };
    chord();
    block(e, {EventKind::sustain(127)});  // warms the lists and the bank
    chord();
    korvane_test::CountAllocations count;
    block(e, {EventKind::sustain(30)});
    block(e, {EventKind::sustain(127)});
    EXPECT_EQ(count.tally(), korvane_test::Tally{});
    EXPECT_GT(excited_at(*e.sympathetic(), 0.0), 0u) << "the pedal did excite the strings";
}

// The strings answer the note as it sounds: with `dynamics` on, at its velocity's gain.
TEST(SynthRingAlong, TheStrikeExcitesAtItsVelocityGain) {
    korvane_test::TempFolder cache("ring-along-dynamics");
    ::setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
    namespace dyn = piano_engine::stream::dynamics;
    auto on = unregulated({{"dynamics", 30}});
    // A kept table (-15 dB at the softest, 0 dB at 127) spares the measurement.
    const std::string key = dyn::key_text(dyn::measuring_knobs(on), 48000, QualityLevel::Final, 7);
    const auto file = dyn::kept_file(key, cache.path() / "korvane");
    std::filesystem::create_directories(file.parent_path());
    std::array<double, 128> table{};
    for (std::size_t v = 0; v < 128; ++v) table[v] = -15.0 * (127.0 - static_cast<double>(std::max<std::size_t>(v, 1))) / 126.0;
    std::ofstream(file, std::ios::binary) << key << '\n'
                                          << std::string_view(reinterpret_cast<const char*>(table.data()), sizeof table);

    for (const double model : {1.0, 0.0}) {
        (void)on.set("resonance_model", model);
        SynthEngine scaled = SynthEngine::new_with(on, 48000, QualityLevel::Final, 7, std::nullopt);
        SynthEngine plain = engine({{"resonance_model", model}});
        ASSERT_EQ(scaled.settings().dynamics_on, 1u);
        const double g = scaled.settings().velocity_gains[40];
        ASSERT_LT(g, 0.9);
        for (SynthEngine* e : {&scaled, &plain}) block(*e, {EventKind::sustain(127), EventKind::note_on(C4, 40)});
        std::map<std::pair<std::uint64_t, std::uint64_t>, Cx> unscaled;
        const Bank& p = *plain.sympathetic();
        for (std::size_t i = 0; i < p.size(); ++i) unscaled[{p.keys()[i].frequency, p.keys()[i].decay}] = p.elements()[i].osc.state;
        const Bank& b = *scaled.sympathetic();
        std::size_t compared = 0;
        for (std::size_t i = 0; i < b.size(); ++i) {
            const auto it = unscaled.find({b.keys()[i].frequency, b.keys()[i].decay});
            if (it == unscaled.end()) continue;
            const double want = std::sqrt(it->second.norm()) * g;
            EXPECT_NEAR(std::sqrt(b.elements()[i].osc.state.norm()), want, 1e-9 * want + 1e-15) << model;
            ++compared;
        }
        EXPECT_GT(compared, b.size() * 9 / 10) << model;
    }
    ::unsetenv("XDG_CACHE_HOME");
}
