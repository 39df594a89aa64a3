/*
 * Checks how sound settings become playing engines, from a single knob up to layered presets.
 * Knobs pass through with_dynamics and the choice in EngineSpec::build between StringEngine and
 * PianoStrings, with piano_knobs translating core values and an optional JSON block for the piano.
 * SoundArgs adds the preset and option strings on top, and a layered preset yields a LayerMix
 * whose slots own one engine each. The tests look inside the results by dynamic_cast and getters
 * and play no audio, so a new engine type or getter change shows up here first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "korvane/sound/engine_build.hpp"
#include "korvane/sound/piano_sound.hpp"
#include "korvane/sound/sound_args.hpp"
#include "korvane_core/params/params.hpp"
#include "korvane_core/stream/piano.hpp"
#include "korvane_core/stream/layers.hpp"
#include "korvane_core/stream/strings/engine.hpp"
#include "support/temp_folder.hpp"

namespace {

using korvane::EngineSpec;
using korvane::SoundArgs;
using korvane_core::params::Params;
using korvane_core::stream::piano::PianoStrings;
using korvane_core::stream::strings::StringEngine;

constexpr double RATE = 48000;
constexpr auto DRAFT = korvane::Quality::Draft;  // the piano's cheapest build; the choices are the same

// The name must be a known parameter, because the optional from index is dereferenced without a
// check. Values that must be legal go through sound() below instead.
Params knobs_with(std::string_view name, double value) {
    Params p;
    p.values[*Params::index(name)] = value;  // unchecked, so a NaN can be placed too
    return p;
}

// Zero, negative and NaN overrides mean "leave the knob alone", so 20 stays 20. A positive one
// replaces it up to and including 60, and 70 is refused rather than clamped.
TEST(EngineSpec, DynamicsOverrideIsOneRangeCheckedStep) {
    const struct {
        double dynamics;
        double knob;  // the knob afterwards; NaN for a refusal
    } cases[] = {
        {0, 20}, {-3, 20}, {std::numeric_limits<double>::quiet_NaN(), 20}, {12, 12}, {60, 60}, {70, NAN},
    };
    // The starting value 20 is in range and equals none of the overrides, so a kept knob can be
    // told from a replaced one.
    const Params sound = knobs_with("dynamics", 20);
    for (const auto& c : cases) {
        const auto r = korvane::with_dynamics(sound, c.dynamics);
        if (std::isnan(c.knob)) {
            ASSERT_FALSE(r.has_value()) << c.dynamics;
            // The message is written out for 70 because that is the one row marked as refused.
            // Another refused value would need its own text in the table.
            EXPECT_EQ(r.error(), "parameter 'dynamics' = 70 out of range [0, 60]");
        } else {
            ASSERT_TRUE(r.has_value()) << c.dynamics;
            EXPECT_EQ(r->get("dynamics"), c.knob) << c.dynamics;
            // Putting 20 back into a copy lets one whole-struct comparison cover the remaining
            // knobs.
            Params rest = *r;
            rest.values[*Params::index("dynamics")] = 20;
            EXPECT_EQ(rest, sound);  // nothing else moves
        }
    }
}

// The branch turns at 0.5: 0.49 builds strings, 0.5 builds the piano, and NaN falls to strings.
// The rows with 70 show that the dynamics check guards both branches with the same message.
TEST(EngineSpec, EngineKnobChoosesTheBranch) {
    const struct {
        double engine;
        double dynamics;
        bool piano;
        std::string_view error;  // empty: built
    } cases[] = {
        {0.0, 0, false, ""},
        {0.49, 0, false, ""},
        {0.49, -3, false, ""},
        {std::numeric_limits<double>::quiet_NaN(), 0, false, ""},
        {0.5, 0, true, ""},
        {1.0, 12, true, ""},
        {0.49, 70, false, "parameter 'dynamics' = 70 out of range [0, 60]"},
        {0.5, 70, true, "parameter 'dynamics' = 70 out of range [0, 60]"},
    };
    for (const auto& c : cases) {
        const EngineSpec spec{.seed = 1, .dynamics = c.dynamics, .quality = DRAFT};
        const auto built = spec.build(knobs_with("engine", c.engine), RATE);
        if (c.error.empty()) {
            ASSERT_TRUE(built.has_value()) << c.engine << " " << built.error();
            // Both casts are checked, so an engine of neither type fails in every built row
            // instead of passing as "not a piano".
            EXPECT_EQ(dynamic_cast<PianoStrings*>(built->get()) != nullptr, c.piano) << c.engine;
            EXPECT_EQ(dynamic_cast<StringEngine*>(built->get()) != nullptr, !c.piano) << c.engine;
        } else {
            ASSERT_FALSE(built.has_value()) << c.engine;
            EXPECT_EQ(built.error(), c.error) << c.engine;
        }
    }
}

// Values go through the checked set, so a bad name or value in a table is reported. It uses EXPECT
// because ASSERT needs a function returning void, and a null block leaves the piano field as
// Params made it. Malformed JSON makes parse throw.
Params sound(std::initializer_list<std::pair<std::string_view, double>> set, const char* block = nullptr) {
    Params p;
    for (const auto& [name, value] : set) EXPECT_TRUE(p.set(name, value).has_value()) << name;
    if (block) p.piano = std::make_shared<const nlohmann::json>(nlohmann::json::parse(block));
    return p;
}

// A knob with a core twin takes the twin's value even when that was never set: hardness 0.1 in the
// block loses to the default pe_hardness. Knobs without a twin come from the block, under another
// name for room_size, which lands in reverb_size. An unusable value such as damper_drop 1e9 leaves
// the piano's own default.
TEST(PianoSound, KnobsComeFromTheBlockThenTheCoreTwins) {
    using piano_engine::params::Curve;
    const auto strike = *piano_engine::params::Params::index("strike");
    // The strike array in the curves row has nine entries, one of them the text "x". Dropping that
    // leaves 0.5, six zeros and -0.5, which are these eight bars. The other curves in that row,
    // such as the seven-entry hardness and the all-zero knock, yield nothing.
    const korvane_core::params::Bars bars{0.5, 0, 0, 0, 0, 0, 0, -0.5};
    const struct {
        const char* name;
        Params knobs;
        std::vector<std::pair<std::string_view, double>> values;
        std::vector<Curve> curves;
    } cases[] = {
        {"defaults", sound({}), {{"strike", Params{}.get("pe_strike")}, {"dynamics", 0}}, {}},
        // The core twin wins, so a value the block may not hold changes nothing either.
        {"twin wins", sound({{"pe_strike", 2.5}}, R"({"params": {"strike": 9, "hardness": 0.1}})"),
         {{"strike", 2.5}, {"hardness", Params{}.get("pe_hardness")}}, {}},
        {"block", sound({}, R"({"params": {"reverb_amount": 0.3, "room_size": 0.7, "pattern": 2, "nonsense": 1,
                                           "decay": "long", "damper_drop": 1e9}})"),
         {{"reverb_amount", 0.3}, {"reverb_size", 0.7}, {"damper_drop", piano_engine::params::Params{}.get("damper_drop")}},
         {}},
        {"curves", sound({}, R"({"curves": {"gain": [1, 0, 0, 0, 0, 0, 0, 0], "hardness": [1, 0, 0, 0, 0, 0, 0],
                                            "knock": [0, 0, 0, 0, 0, 0, 0, 0], "strike": [0.5, "x", 0, 0, 0, 0, 0, 0, -0.5],
                                            "sustain": [1e9, 0, 0, 0, 0, 0, 0, 0], "damper": 3}})"),
         {},
         {Curve{strike, bars}}},
        {"dynamics", sound({{"dynamics", 12}}), {{"dynamics", 12}}, {}},
        {"no block", sound({}, "1"), {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto piano = korvane::piano_knobs(c.knobs);
        for (const auto& [name, value] : c.values) EXPECT_EQ(piano.get(name), value) << name;
        // Compared in every row, so an empty list asserts that no curve came through.
        EXPECT_EQ(piano.curves, c.curves);
    }
}

TEST(PianoSound, TheAdapterIsAssembledFromTheSound) {
    const auto built = EngineSpec{.quality = DRAFT}.build(
        sound({{"engine", 1}, {"gain", -6}, {"space_level", 0}, {"vibrato_grow", 2}, {"pe_voicing", 2.5},
               {"string_count", 4}, {"string_low", 28}, {"pickup_mix", 0}}),
        RATE);
    ASSERT_TRUE(built.has_value()) << built.error();
    // A cast to a reference throws std::bad_cast on the wrong type, so the test stops here instead
    // of reading a null pointer. The reference points into built, which must stay alive.
    const auto& piano = dynamic_cast<const PianoStrings&>(**built);
    // Exact equality holds only if the adapter computes in double and narrows last, as here. The
    // next line pins the number itself, 10^(-6/20) or about 0.501.
    EXPECT_EQ(piano.gain(), static_cast<float>(std::pow(10.0, -6.0 / 20)));
    EXPECT_NEAR(piano.gain(), 0.501, 0.0005);
    EXPECT_EQ(piano.vibrato_grow(), 2);
    // Four strings from key 28 upwards in steps of five: 28, 33, 38, 43. The pluck model must
    // report the same tuning as the adapter.
    EXPECT_EQ(piano.open_notes(), (std::vector<std::uint8_t>{28, 33, 38, 43}));
    EXPECT_FALSE(piano.has_amp());
    EXPECT_FALSE(piano.has_eq());
    EXPECT_EQ(piano.synth().rate(), RATE);
    // The spec above names no seed, so this is its default. The second build passes 9 to show that
    // the field is carried through.
    EXPECT_EQ(piano.synth().seed(), 1u);
    const auto& pluck = piano.synth().model()->pluck;
    ASSERT_TRUE(pluck.has_value());
    EXPECT_EQ(pluck->voicing(), "nylon");
    EXPECT_FALSE(pluck->pickup().has_value());
    EXPECT_EQ(pluck->open_notes(), piano.open_notes());
    // Qualities pass by number: Draft and Regular differ in the detail of their notes.
    EXPECT_FALSE(piano.synth().limits().detailed);

    // A block value out of range is passed over, and the core's twin plays instead.
    const auto regular = EngineSpec{.seed = 9, .quality = korvane::Quality::Regular}.build(
        sound({{"engine", 1}, {"amp_on", 1}, {"eq_1k", 3}, {"pe_voicing", 0.4}, {"pe_strike", 1.5}},
              R"({"voicing": "steel", "params": {"strike": 9}})"),
        RATE);
    ASSERT_TRUE(regular.has_value()) << regular.error();
    const auto& amped = dynamic_cast<const PianoStrings&>(**regular);
    EXPECT_EQ(amped.synth().model()->pluck->voicing(), "steel");
    EXPECT_EQ(amped.synth().model()->global("strike"), 1.5);
    EXPECT_TRUE(amped.synth().limits().detailed);
    EXPECT_EQ(amped.synth().seed(), 9u);
    EXPECT_TRUE(amped.has_amp());
    EXPECT_TRUE(amped.has_eq());
}

// The layered presets of these tests, as preset files.
class SoundEngine : public ::testing::Test {
protected:
    // The stream is a temporary, so it is flushed and closed at the end of that statement and the
    // file is complete before its path is returned. Reusing a name within one test overwrites the
    // earlier preset.
    std::filesystem::path write(std::string_view name, std::string_view text) {
        const auto path = folder_.path() / name;
        std::ofstream(path) << text;
        return path;
    }
    korvane_test::TempFolder folder_{"sound-engine"};
};

// Throws because a function returning a reference cannot use ASSERT; GoogleTest reports the
// exception as a failure of the calling test. The result is valid only while the engine passed in
// lives.
const korvane_core::stream::layers::LayerMix& as_mix(const std::unique_ptr<korvane_core::stream::Engine>& engine) {
    const auto* mix = dynamic_cast<const korvane_core::stream::layers::LayerMix*>(engine.get());
    if (mix == nullptr) throw std::runtime_error("not a layer mix");
    return *mix;
}

// For filled slots holding a string engine only: the slot is dereferenced unchecked, and a piano
// layer makes the cast throw.
float gain_of(const korvane_core::stream::layers::LayerMix& mix, std::size_t slot) {
    return dynamic_cast<const StringEngine&>(*mix.slot(slot)->engine).output_gain();
}

TEST_F(SoundEngine, PlainSoundsAreBuiltFromTheCallersValues) {
    const SoundArgs none;
    const auto engine = none.engine(*none.player_params(), RATE);
    ASSERT_TRUE(engine.has_value()) << engine.error();
    EXPECT_NE(dynamic_cast<StringEngine*>(engine->get()), nullptr);

    // The options reached the values once, through player_params; engine builds what it is given.
    const SoundArgs piano{.preset = "Campfire", .sets = {"engine=1"}, .quality = DRAFT};
    const auto values = piano.player_params();
    ASSERT_TRUE(values.has_value());
    EXPECT_EQ(values->get("engine"), 1);
    // The same arguments give a piano from values and strings from plain Params, which shows that
    // engine does not apply "engine=1" a second time.
    EXPECT_NE(dynamic_cast<PianoStrings*>(piano.engine(*values, RATE)->get()), nullptr);
    EXPECT_NE(dynamic_cast<StringEngine*>(piano.engine(Params{}, RATE)->get()), nullptr);

    // Errors of chosen come first.
    const SoundArgs missing{.preset_file = folder_.path() / "missing.json"};
    EXPECT_TRUE(missing.engine(Params{}, RATE).error().starts_with("cannot read preset file "));
}

// Slots A to D are indices 0 to 3, and channels count from 1 in the file but are stored as bits:
// [2] becomes 1 << 1 = 2. A layer that names no channels hears all sixteen, 0xFFFF.
TEST_F(SoundEngine, LayeredPresetsBecomeAMixWithEveryLayerAdjusted) {
    const auto file = write("layers.json", R"({"room": "D", "layers": [
        {"slot": "B", "level": -3, "delay": 20, "channels": [2], "octave": 1, "params": {"gain": 0}},
        {"slot": "C", "params": {"gain": -10}}]})");
    const SoundArgs args{.preset_file = file, .sets = {"space_level=0", "gain=-6"}};
    const auto engine = args.engine(Params{}, RATE);
    ASSERT_TRUE(engine.has_value()) << engine.error();
    const auto& mix = as_mix(*engine);
    EXPECT_FALSE(mix.slot(0).has_value());
    ASSERT_TRUE(mix.slot(1).has_value());
    ASSERT_TRUE(mix.slot(2).has_value());
    EXPECT_EQ(mix.slot(1)->settings,
              (korvane_core::stream::layers::LayerSettings{.level = -3, .delay = 20, .channels = 2, .octave = 1}));
    EXPECT_EQ(mix.slot(2)->settings.channels, 0xFFFF);
    // The override reached both layers: each plays at gain -6 dB whatever its own gain was.
    const float expected = static_cast<float>(0.2 * std::pow(10.0, -6.0 / 20.0));
    // Both slots expect 0.2 * 0.501, about 0.1002. Layer B's level of -3 does not enter this
    // figure, because it stays in the layer's settings and out of the engine's own gain.
    EXPECT_FLOAT_EQ(gain_of(mix, 1), expected);
    EXPECT_FLOAT_EQ(gain_of(mix, 2), expected);
    // "D" holds no layer, so the first layer's slot carries the room.
    EXPECT_EQ(mix.room_slots(), 0b110);
    EXPECT_EQ(mix.room_slot(), 1u);
}

// The room names C although B is listed first, so slot 2 here cannot come from the fallback to the
// first layer.
TEST_F(SoundEngine, RoomSlotFollowsTheRoomLayer) {
    const auto file = write("room.json", R"({"room": "C", "layers": [{"slot": "B"}, {"slot": "C"}]})");
    const auto engine = SoundArgs{.preset_file = file}.engine(Params{}, RATE);
    ASSERT_TRUE(engine.has_value()) << engine.error();
    EXPECT_EQ(as_mix(*engine).room_slots(), 0b110);
    EXPECT_EQ(as_mix(*engine).room_slot(), 2u);
}

// A lone layer keeps its own slot, so C gives bit 2 and room slot 2 instead of moving to slot 0.
TEST_F(SoundEngine, OneLayerIsStillAMixAndTwoInOneSlotKeepTheLater) {
    const auto one = write("one.json", R"({"layers": [{"slot": "C"}]})");
    const auto single = SoundArgs{.preset_file = one}.engine(Params{}, RATE);
    ASSERT_TRUE(single.has_value()) << single.error();
    EXPECT_EQ(as_mix(*single).room_slots(), 0b100);
    EXPECT_EQ(as_mix(*single).room_slot(), 2u);

    const auto two = write("two.json", R"({"layers": [{"slot": "A", "channels": [1]}, {"slot": "A", "channels": [3]}]})");
    const auto shared = SoundArgs{.preset_file = two}.engine(Params{}, RATE);
    ASSERT_TRUE(shared.has_value()) << shared.error();
    const auto& mix = as_mix(*shared);
    ASSERT_TRUE(mix.slot(0).has_value());
    // Channel 3 is bit 2, so 0b100 identifies the second layer. The first would have left 0b1, and
    // a merge of the two 0b101.
    EXPECT_EQ(mix.slot(0)->settings.channels, 0b100);
    EXPECT_EQ(mix.room_slots(), 0b1);
    EXPECT_EQ(mix.room_slot(), 0u);
}

// Each layer's own engine knob picks its type: A has none and becomes strings, B sets 1 and
// becomes a piano.
TEST_F(SoundEngine, LayersMayMixEnginesAndAnyLayerFailingFailsTheWhole) {
    const auto file = write("fail.json", R"({"layers": [{"slot": "A"}, {"slot": "B", "params": {"engine": 1}}]})");
    const auto both = SoundArgs{.preset_file = file, .quality = DRAFT}.engine(Params{}, RATE);
    ASSERT_TRUE(both.has_value()) << both.error();
    EXPECT_NE(dynamic_cast<StringEngine*>(as_mix(*both).slot(0)->engine.get()), nullptr);
    EXPECT_NE(dynamic_cast<PianoStrings*>(as_mix(*both).slot(1)->engine.get()), nullptr);
    // Every layer is adjusted before anything is built, and the caller's values do not matter.
    const SoundArgs refused{.preset_file = file, .sets = {"gain=20"}};
    EXPECT_EQ(refused.engine(Params{}, RATE).error(),
              "parameter 'gain' = 20 out of range [-40, 12]");
}

// Takes the route by preset name instead of by file, so a built-in document must also come out as
// a mix, with slots A and B filled.
TEST_F(SoundEngine, BuiltInLayeredPresetIsAMix) {
    const SoundArgs args{.preset = "Two Guitars"};
    const auto engine = args.engine(*args.player_params(), RATE);
    ASSERT_TRUE(engine.has_value()) << engine.error();
    const auto& mix = as_mix(*engine);
    EXPECT_TRUE(mix.slot(0).has_value());
    EXPECT_TRUE(mix.slot(1).has_value());
}

}  // namespace
