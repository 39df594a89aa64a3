/*
 * Checks how options that choose and adjust a sound turn into the parameters that get played. A
 * preset name or preset file picks the starting sound through chosen(), adjust() then lays a
 * space, the sets and the curves over it in that order, and player_params() runs both steps and
 * hands back one set of values or an error text. Expected values are mostly built without
 * SoundArgs and compared whole, and most messages are compared word for word, so rewording one
 * breaks a test. The last two tests cover the quality words and the splitting of a curve's text.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "korvane/presets/base_preset.hpp"
#include "korvane/presets/built_ins.hpp"
#include "korvane/sound/quality.hpp"
#include "korvane/sound/sound_args.hpp"
#include "korvane_core/params/knob_text.hpp"
#include "korvane_core/selections/selector.hpp"
#include "support/temp_folder.hpp"

namespace {

using korvane::SoundArgs;
using korvane_core::params::Params;

// Success becomes the empty string, so one EXPECT_EQ can cover both accepted and refused input. An
// error whose text was empty would therefore read as success.
std::string error_of(const std::expected<void, std::string>& r) { return r ? std::string() : r.error(); }

// Applies the space straight through the selector, giving a result to compare adjust() with. The
// values come in by copy, so the caller's stay as they were; the name must exist, since the found
// choice is dereferenced unchecked.
Params with_space(Params values, std::string_view name) {
    const auto& space = korvane_core::selections::space();
    space.apply(*korvane_core::selections::Selector::find(space.choices, name), values);
    return values;
}

// Returns a reference into the list of built-ins. ADD_FAILURE records the miss but does not leave
// the function, so the first entry is returned to let the test run on; that needs a list that is
// not empty.
const korvane::BuiltIn& built_in(std::string_view name) {
    for (const auto& b : korvane::built_ins())
        if (b.name == name) return b;
    ADD_FAILURE() << "no built-in " << name;
    return korvane::built_ins().front();
}

TEST(SoundArgs, NoOptionsLeaveTheDefaultSound) {
    const SoundArgs args;
    EXPECT_TRUE(args.plain());
    EXPECT_EQ(args.quality, korvane::Quality::Final);
    EXPECT_EQ(args.seed, 1u);
    const auto chosen = args.chosen();
    ASSERT_TRUE(chosen.has_value());
    // The result has two levels: the outer one says that nothing went wrong, the empty inner one
    // that no sound was chosen. player_params() then falls back to the preset "default".
    EXPECT_FALSE(chosen->has_value());
    const auto values = args.player_params();
    ASSERT_TRUE(values.has_value());
    EXPECT_EQ(*values, *korvane::player_preset("default"));
}

TEST(SoundArgs, PresetValueIsFoldedOnlyForTheDefaultSound) {
    const struct {
        std::string_view typed;
        std::string_view stored;
    } cases[] = {
        {"DUREZAD EZURAZEV UDEDIV", "default"},
        {"durezad-ezurazev-udediv!", "default"},
        {"session guitar", "default"},  // its old name
        {"default", "default"},
        {"Default", "Default"},         // stored as typed, and later no preset
        {"nylon sketch", "nylon sketch"},
        {"Campfire", "Campfire"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(korvane::preset_option_value(c.typed), c.stored) << c.typed;

    // The folded name is stored as "default", which plain() treats just like giving no preset.
    const SoundArgs args{.preset = korvane::preset_option_value("Durezad Ezurazev UDEDIV")};
    EXPECT_TRUE(args.plain());
}

TEST(SoundArgs, PlainCountsOnlyTheSoundChoosingOptions) {
    // The extra parentheses are needed: the preprocessor does not group by braces, so the commas
    // between the initializers would otherwise split the macro's argument.
    EXPECT_TRUE((SoundArgs{.quality = korvane::Quality::Draft, .seed = 9, .verbose = true}.plain()));
    EXPECT_FALSE((SoundArgs{.preset = "Campfire"}.plain()));
    EXPECT_FALSE((SoundArgs{.preset_file = "x.json"}.plain()));
    EXPECT_FALSE((SoundArgs{.space = "Studio"}.plain()));
    // Giving the option is what counts, not its effect: a set to 0, or a curve of eight zeros as
    // below, already makes the sound not plain.
    EXPECT_FALSE((SoundArgs{.sets = {"gain=0"}}.plain()));
    EXPECT_FALSE((SoundArgs{.curves = {"string_hf=0,0,0,0,0,0,0,0"}}.plain()));
}

TEST(SoundArgs, OldNamesCaseAndSpacesChooseTheBuiltIn) {
    const auto& andalusia = built_in("Andalusia");
    // Read directly from the built-in's own text, so the loop compares the lookup by a loosely
    // typed name with the preset itself.
    const auto expected = korvane::preset_layers(andalusia.text, andalusia.name, "default");
    ASSERT_TRUE(expected.has_value());
    for (const std::string_view typed : {"nylon sketch", "NylonSketch", "  andalusia "}) {
        const SoundArgs args{.preset = korvane::preset_option_value(typed)};
        const auto chosen = args.chosen();
        // Both levels are checked before the dereferences below; && keeps the inner check from
        // touching a result that holds an error.
        ASSERT_TRUE(chosen.has_value() && chosen->has_value()) << typed;
        ASSERT_EQ((*chosen)->layers.size(), 1u);
        EXPECT_FALSE((*chosen)->layered);
        EXPECT_EQ((*chosen)->layers[0].sound, expected->layers[0].sound) << typed;
        EXPECT_EQ(*args.player_params(), expected->layers[0].sound);
    }
}

// player_params() returns a single set of values, so for a layered preset it gives layer 0 and
// leaves the others out; a caller that wants them must use chosen().
TEST(SoundArgs, LayeredPresetsComeAsLayersAndGiveTheirFirstLayer) {
    const SoundArgs args{.preset = "Two Guitars"};
    const auto chosen = args.chosen();
    ASSERT_TRUE(chosen.has_value() && chosen->has_value());
    EXPECT_TRUE((*chosen)->layered);
    ASSERT_GE((*chosen)->layers.size(), 2u);
    EXPECT_EQ(*args.player_params(), (*chosen)->layers[0].sound);
}

// chosen() reports such a name as success with nothing chosen, and only player_params() turns it
// into an error. A caller of chosen() has to handle the empty case itself.
TEST(SoundArgs, AnotherProductsPresetIsNoChoice) {
    const SoundArgs args{.preset = korvane::preset_option_value("Upright Bass")};
    const auto chosen = args.chosen();
    ASSERT_TRUE(chosen.has_value());
    EXPECT_FALSE(chosen->has_value());
    EXPECT_EQ(args.player_params().error(), "unknown preset 'Upright Bass' (see `korvane-cli presets`)");
}

TEST(SoundArgs, PresetFileStartsFromDefaultUnderABuiltInAndFromTheValueOtherwise) {
    const korvane_test::TempFolder folder("sound-args-file");
    const auto file = folder.path() / "my.json";
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before any preset is read from it.
    std::ofstream(file) << R"({"params": {"gain": -7}})";

    // The file names only gain, so the other values show which base it was laid on: "default",
    // even when the preset option says "Campfire".
    auto expected = *korvane::base_preset("default");
    ASSERT_TRUE(expected.set("gain", -7));

    const SoundArgs campfire{.preset = "Campfire", .preset_file = file};
    const auto values = campfire.player_params();
    ASSERT_TRUE(values.has_value()) << values.error();
    EXPECT_EQ(*values, expected);
    const SoundArgs plain_default{.preset = "default", .preset_file = file};
    EXPECT_EQ(*plain_default.player_params(), expected);

    // With a file given, an unknown preset name is refused by chosen() already, as there is no
    // base to lay the file on.
    const SoundArgs unknown{.preset = "Nowhere", .preset_file = file};
    const auto refused = unknown.chosen();
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().find("unknown preset 'Nowhere' (see `korvane-cli presets`)"), std::string::npos)
        << refused.error();

    const SoundArgs missing{.preset_file = folder.path() / "missing.json"};
    ASSERT_FALSE(missing.player_params().has_value());
    EXPECT_TRUE(missing.player_params().error().starts_with("cannot read preset file "));
}

TEST(SoundArgs, AdjustAppliesSetsAndCurvesOrRefusesWithExactTexts) {
    // The rows separate text that is no number from numbers out of range: "0x10" is invalid, while
    // "1e999" overflows to inf and fails the range check. "room" is accepted as another name for
    // reverb_amount. Nine bars fail on their count, but eight bars and a trailing comma leave an
    // empty ninth, which is reported as an invalid number first.
    const struct {
        std::vector<std::string> sets;
        std::vector<std::string> curves;
        std::string error;
        std::string_view knob;  // checked when there is no error
        double value;
    } cases[] = {
        {{" gain = -6 "}, {}, "", "gain", -6},
        {{"gain=+3"}, {}, "", "gain", 3},
        {{"gain=-2.5e0"}, {}, "", "gain", -2.5},
        {{"room=0.3"}, {}, "", "reverb_amount", 0.3},
        {{"pattern=4"}, {}, "", "gain", 0},
        {{"gain"}, {}, "expected key=value, got 'gain'", "", 0},
        {{"gain=loud"}, {}, "invalid number in 'gain=loud'", "", 0},
        {{"gain="}, {}, "invalid number in 'gain='", "", 0},
        {{"gain=0x10"}, {}, "invalid number in 'gain=0x10'", "", 0},
        {{"gain=inf"}, {}, "parameter 'gain' = inf out of range [-40, 12]", "", 0},
        {{"gain=1e999"}, {}, "parameter 'gain' = inf out of range [-40, 12]", "", 0},
        {{"gain=-1e999"}, {}, "parameter 'gain' = -inf out of range [-40, 12]", "", 0},
        {{"gain=NaN"}, {}, "parameter 'gain' = NaN out of range [-40, 12]", "", 0},
        {{"gain=13"}, {}, "parameter 'gain' = 13 out of range [-40, 12]", "", 0},
        {{"loudness=1"}, {}, "unknown parameter 'loudness' (see `korvane-cli params`)", "", 0},
        {{"Gain=1"}, {}, "unknown parameter 'Gain' (see `korvane-cli params`)", "", 0},
        {{}, {"string_hf=1,2,3"}, "a curve has 3 bars (C1 to C8): 'string_hf=1,2,3'", "", 0},
        {{}, {"string_hf=1,2,3,4,5,6,7,8,9"}, "a curve has 9 bars (C1 to C8): 'string_hf=1,2,3,4,5,6,7,8,9'", "", 0},
        {{}, {"string_hf=1,2,3,4,5,6,7,8,"}, "invalid number in 'string_hf=1,2,3,4,5,6,7,8,'", "", 0},
        {{}, {"string_hf"}, "expected knob=b1,...,b8, got 'string_hf'", "", 0},
        {{}, {"gain=0,0,0,0,0,0,0,1"},
         "'gain' takes no curve (those that do: string_sustain, string_hf, pluck_soft, pluck_point)", "", 0},
        {{}, {"pluck_soft=2,0,0,0,0,0,0,0"}, "curve of 'pluck_soft': a bar beyond the slider's range of 1", "", 0},
    };
    for (const auto& c : cases) {
        const SoundArgs args{.sets = c.sets, .curves = c.curves};
        Params values;
        const auto before = values;
        EXPECT_EQ(error_of(args.adjust(values)), c.error) << ::testing::PrintToString(c.sets) << c.curves.size();
        if (c.error.empty() && !c.knob.empty()) {
            EXPECT_EQ(values.get(c.knob), c.value) << c.knob;
        }
        // Each refused row holds a single option, so nothing was applied before the error and the
        // values must be unchanged. With several options the earlier ones do stay.
        if (!c.error.empty()) {
            EXPECT_EQ(values, before);
        }
    }
}

TEST(SoundArgs, CurvesAreTrimmedAndStored) {
    const SoundArgs args{.curves = {" pluck_soft = 0.1, 0,0,0,0,0,0 , -0.1", "-string_hf=0,0,0,0,0,0,0,0"}};
    Params values;
    // A curve option may begin with a hyphen; "-string_hf" is then no knob.
    EXPECT_EQ(error_of(args.adjust(values)),
              "'-string_hf' takes no curve (those that do: string_sustain, string_hf, pluck_soft, pluck_point)");
    // The second curve's error does not undo the first, which is stored with the blanks around its
    // knob and bars dropped.
    ASSERT_EQ(values.named_curves().size(), 1u);
    EXPECT_EQ(values.named_curves()[0].first, "pluck_soft");
    EXPECT_EQ(values.named_curves()[0].second, (korvane_core::params::Bars{0.1, 0, 0, 0, 0, 0, 0, -0.1}));
}

TEST(SoundArgs, SpaceFindsItsChoiceLooselyOrNamesTheList) {
    Params values;
    ASSERT_EQ(error_of((SoundArgs{.space = "studio"}.adjust(values))), "");
    EXPECT_EQ(values, with_space(Params{}, "Studio"));

    Params untouched;
    EXPECT_EQ(error_of((SoundArgs{.space = "Moon Base"}.adjust(untouched))),
              "no space called 'Moon Base' (see `korvane-cli selections`)");
    EXPECT_EQ(untouched, Params{});
}

// adjust() is not all or nothing: what ran before the error stays in the values. Here that is the
// space, reverb_amount 0 and gain -3, so a caller must drop the values when it gets an error.
TEST(SoundArgs, SpaceThenSetsThenCurvesStoppingAtTheFirstError) {
    const SoundArgs args{.space = "Studio",
                         .sets = {"reverb_amount=0", "gain=-3", "gain=x", "gain=-9"},
                         .curves = {"pluck_soft=0.1,0,0,0,0,0,0,0"}};
    Params values;
    EXPECT_EQ(error_of(args.adjust(values)), "invalid number in 'gain=x'");
    auto expected = with_space(Params{}, "Studio");
    ASSERT_TRUE(expected.set("reverb_amount", 0));
    ASSERT_TRUE(expected.set("gain", -3));
    EXPECT_EQ(values, expected);  // the set after the failure and the curve never ran

    // The set runs after the space, so reverb_amount ends at 0 whatever the space gave it.
    const SoundArgs ok{.space = "Studio", .sets = {"reverb_amount=0"}, .curves = {"pluck_soft=0.1,0,0,0,0,0,0,0"}};
    const auto player = SoundArgs{.space = "Studio", .sets = {"reverb_amount=0"}}.player_params();
    ASSERT_TRUE(player.has_value());
    EXPECT_EQ(player->get("reverb_amount"), 0);
    Params curved;
    ASSERT_EQ(error_of(ok.adjust(curved)), "");
    EXPECT_EQ(curved.curves.size(), 1u);
}

// The preset itself is found, so the error can only come from the adjusting step, and
// player_params() passes its text on unchanged.
TEST(SoundArgs, PlayerParamsReturnsTheFirstAdjustError) {
    const auto r = SoundArgs{.preset = "Campfire", .sets = {"gain=99"}}.player_params();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "parameter 'gain' = 99 out of range [-40, 12]");
}

TEST(Quality, WordsAreExactAndLowerCase) {
    EXPECT_EQ(korvane::quality_from_word("draft"), korvane::Quality::Draft);
    EXPECT_EQ(korvane::quality_from_word("regular"), korvane::Quality::Regular);
    EXPECT_EQ(korvane::quality_from_word("final"), korvane::Quality::Final);
    for (const std::string_view bad : {"Final", "FINAL", " final", "best", ""})
        EXPECT_FALSE(korvane::quality_from_word(bad).has_value()) << bad;
    // word() and quality_from_word() must stay inverses of each other for the three qualities.
    for (const auto q : {korvane::Quality::Draft, korvane::Quality::Regular, korvane::Quality::Final})
        EXPECT_EQ(korvane::quality_from_word(korvane::word(q)), q);
}

// Splitting does not check the number of bars: three come back as 1, 2 and 30, and it is adjust()
// that refuses a curve without eight.
TEST(KnobText, SplitCurveKeepsEveryBarItFinds) {
    const auto c = korvane_core::params::split_curve(" string_hf =1, +2 ,3e1");
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->knob, "string_hf");
    EXPECT_EQ(c->bars, (std::vector<double>{1, 2, 30}));
}

}  // namespace
