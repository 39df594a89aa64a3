#include <gtest/gtest.h>

#include <fstream>

#include "app_fixture.hpp"
#include "korvane/live/settings.hpp"
#include "korvane/product/product.hpp"
#include "support/eventually.hpp"
#include "support/temp_folder.hpp"

namespace {

using korvane::LayerPreset;
using korvane::live::App;
using korvane_live_test::World;

// Works on a copy, so the sound passed in, often app->sound itself, stays as it was. A refused
// "gain" fails the test but still returns the copy.
korvane_core::params::Params with_gain(const korvane_core::params::Params& base, double gain) {
    auto p = base;
    EXPECT_TRUE(p.set("gain", gain));
    return p;
}

// Members are destroyed in reverse order, so the App goes before the World whose services it was
// given, and the folder goes last.
class Layered : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = App::create(korvane_live_test::silent_args(dir.path() / "settings.json"), world.services());
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests may use app
        // without checking it.
        ASSERT_TRUE(made) << made.error();
        app = std::move(*made);
    }
    void settle() {
        // Builds finish over several ticks at a pace the test doesn't control, hence polling
        // rather than a fixed number of ticks. A timeout leaves settle alone; the calling test
        // goes on.
        ASSERT_TRUE(korvane_test::eventually([&] {
            app->tick();
            return app->slot_builds.empty();
        }));
    }

    korvane_test::TempFolder dir{"layered-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
    World world;
    std::unique_ptr<App> app;
};

TEST_F(Layered, LoadingKeepsTheEditedSlotAndUndoBringsItBack) {
    // C edited and on, A and C on.
    app->toggle_layer(2);
    // Switching comes before the edit: app->sound is then C's, so the gain of -5 belongs to C and
    // must turn up later in slots[2].
    app->switch_slot(2);
    app->sound = with_gain(app->sound, -5.0);
    const auto c_sound = app->sound;
    settle();

    std::vector<LayerPreset> layers(2);
    // Gains of -1 and -2 tell the two layers apart. The first layer leaves level and room at their
    // defaults, the second sets both.
    layers[0].sound = with_gain(app->sound, -1.0);
    layers[0].slot = 0;
    layers[1].sound = with_gain(app->sound, -2.0);
    layers[1].slot = 1;
    layers[1].level = -3.0f;
    layers[1].room = true;
    app->load_layers(layers, "Two");
    EXPECT_EQ(app->status, "Loaded Two: 2 layers (A, B). Undo brings back the slots as they were.");
    EXPECT_EQ(app->edited_slot, 0u);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((std::array<bool, 4>{true, true, false, false}), app->slot_on);
    EXPECT_EQ(app->slots[2].sound, c_sound);  // C off, keeping its sound
    EXPECT_EQ(app->sound.get("gain"), -1.0);
    EXPECT_EQ(app->preset_name, "Two");
    EXPECT_EQ(app->slots[1].name, "Two");
    EXPECT_EQ(app->slot_mix[1].level, -3.0f);
    EXPECT_EQ(app->room_slot, 1u);
    EXPECT_TRUE(app->layered);
    // With keep_status set, the ticks in settle must not replace the message, which is why the
    // same text is compared again afterwards.
    EXPECT_TRUE(app->keep_status);
    settle();
    EXPECT_EQ(app->status, "Loaded Two: 2 layers (A, B). Undo brings back the slots as they were.");

    // Still as loaded: a preset using only A resets B, and only B.
    const auto c_before = app->slots[2];
    std::vector<LayerPreset> one(1);
    // The slot isn't set, and the status below shows that this means A. B was filled by the load
    // before and isn't named now, so it goes back to the default sound.
    one[0].sound = with_gain(app->sound, -4.0);
    app->load_layers(one, "One");
    EXPECT_EQ(app->slots[1].name, korvane::product::current().default_sound_name);
    EXPECT_EQ(app->slots[2].sound, c_before.sound);
    EXPECT_EQ(app->status, "Loaded One: 1 layers (A). Undo brings back the slots as they were.");

    // Moving out of the optional leaves it engaged with a moved-from value, so it is reset before
    // restoring. This layout is the one kept by loading "One", so undo goes back one load: A has
    // gain -1 again, not the -5 from before "Two", and B is on.
    auto kept = std::move(*app->layout);
    app->layout.reset();
    app->restore_layout(std::move(kept));
    EXPECT_FALSE(app->layered);
    EXPECT_EQ((std::array<bool, 4>{true, true, false, false}), app->slot_on);
    EXPECT_EQ(app->sound.get("gain"), -1.0);
    settle();
}

TEST_F(Layered, ToggledBetweenLoadsResetsNothingAndOneSlotNamedTwiceTakesTheLater) {
    std::vector<LayerPreset> two(2);
    two[0].sound = with_gain(app->sound, -1.0);
    two[1].sound = with_gain(app->sound, -2.0);
    two[1].slot = 1;
    app->load_layers(two, "Two");
    // Switching C on and off ends with the same slots on, but the toggles clear layered. The next
    // load therefore treats B as the user's own and leaves it alone.
    app->toggle_layer(2);
    app->toggle_layer(2);
    EXPECT_FALSE(app->layered);
    std::vector<LayerPreset> twice(2);
    // Both entries stay on the default slot A, so the second overwrites the first: -7, then -8.
    // The status still names A once per entry.
    twice[0].sound = with_gain(app->sound, -7.0);
    twice[1].sound = with_gain(app->sound, -8.0);
    app->load_layers(twice, "Twice");
    EXPECT_EQ(app->slots[1].name, "Two");  // not reset
    EXPECT_EQ(app->sound.get("gain"), -8.0);
    EXPECT_EQ(app->status, "Loaded Twice: 2 layers (A, A). Undo brings back the slots as they were.");
    settle();
}

TEST(LayeredStart, APresetFileOfLayersFillsTheSlots) {
    korvane_test::TempFolder dir("layered-start");
    const auto file = dir.path() / "Duo.json";
    // The temporary stream closes at the end of the statement, so the file is complete before
    // App::create reads it. Its stem, Duo, becomes the preset name.
    std::ofstream(file) << R"({"layers": [{"slot": "A", "params": {"gain": -4}}, {"slot": "C", "level": -6, "params": {"gain": -2}}]})";
    World world;
    auto args = korvane_live_test::silent_args(dir.path() / "settings.json");
    args.sound.preset_file = file;
    auto app = App::create(args, world.services());
    ASSERT_TRUE(app) << app.error();
    App& a = **app;
    EXPECT_EQ(a.preset_name, "Duo");
    EXPECT_EQ(a.sound.get("gain"), -4.0);
    EXPECT_EQ(a.slots[2].sound.get("gain"), -2.0);
    EXPECT_EQ(a.slot_mix[2].level, -6.0f);
    EXPECT_EQ((std::array<bool, 4>{true, false, true, false}), a.slot_on);
    EXPECT_FALSE(a.layout);
    EXPECT_TRUE(a.layered);
    EXPECT_EQ(a.status, "Loaded Duo: 2 layers (A, C). Undo brings back the slots as they were.");
}

// Curves are kept under "touch:" plus the input's name. They are written before the App exists,
// because with no MIDI input it takes the curve of the empty name while starting.
TEST(Touch, KeptCurvesPerInput) {
    korvane_test::TempFolder dir("touch");
    const auto path = dir.path() / "settings.json";
    korvane::live::keep_setting(path, "touch:", "fixed 0.500 1 100 0.1250 0.2500 0.3750 0.5000 0.6250 0.7500 0.8750 1.0000");
    korvane::live::keep_setting(path, "touch:Keys", "linear 0.5 1 128 0 0 0 0 0 0 0 1");
    korvane::live::keep_setting(path, "touch:Pads", "LINEAR 0.5 1 127 0 0 0 0 0 0 0 1 all");
    World world;
    auto made = App::create(korvane_live_test::silent_args(path), world.services());
    ASSERT_TRUE(made) << made.error();
    App& a = **made;
    auto& table = *a.player->velocity();
    // No MIDI input: the curve of the empty name.
    EXPECT_EQ(a.touch_input, "");
    // The loop starts at 1 because a note-on with velocity 0 is a note-off in MIDI, not a soft
    // note.
    for (int v = 1; v < 128; ++v) ASSERT_EQ(table.map(static_cast<std::uint8_t>(v)), 100) << v;

    a.load_touch("Keys");  // refused text: the default, a straight line
    EXPECT_EQ(a.touch, korvane::touch::Touch{});
    for (int v = 1; v < 128; ++v) ASSERT_EQ(table.map(static_cast<std::uint8_t>(v)), v) << v;
    a.load_touch("Pads");
    EXPECT_TRUE(a.touch.all_notes);
    EXPECT_TRUE(table.curve_on());

    // Even a curve from 0 to 0 gives 1 for each velocity, since 0 would turn the note into a
    // release. It is stored under Pads, the input loaded last.
    korvane::touch::Touch zero{};
    zero.softest = 0;
    zero.loudest = 0;
    a.set_touch(zero);
    for (int v = 1; v < 128; ++v) ASSERT_EQ(table.map(static_cast<std::uint8_t>(v)), 1) << v;
    EXPECT_EQ(korvane::live::setting(path, "touch:Pads"), zero.text());
    // The same curve again writes nothing.
    std::filesystem::remove(path);
    a.set_touch(zero);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Tick, TheKeyboardPlaysOnTheLowestChannelOfTheSlotThatTakesTheKeys) {
    korvane_test::TempFolder dir("tick-keys");
    World world;
    auto made = App::create(korvane_live_test::silent_args(dir.path() / "settings.json"), world.services());
    ASSERT_TRUE(made) << made.error();
    App& a = **made;
    // The slot that takes the keys is the edited one if it is on or if none is on, else the first
    // that is on. Its lowest mask bit is the zero-based channel, or 0 for an empty mask. In the
    // second case A is edited but off, so C is used, and 0b0110 gives 1.
    struct Case {
        std::array<bool, 4> on;
        std::size_t edited;
        std::array<std::uint16_t, 4> masks;
        std::uint8_t channel;
    };
    const Case cases[] = {
        {{false, false, false, false}, 1, {0xFFFF, 0b1000, 0xFFFF, 0xFFFF}, 3},  // none on: the edited slot
        {{false, false, true, true}, 0, {0b10, 0xFFFF, 0b0110, 0b1}, 1},  // edited off: C, the first on
        {{true, false, false, false}, 0, {0xFFFF, 0, 0, 0}, 0},                       // all channels: channel 1
        {{true, false, false, false}, 0, {0, 0, 0, 0}, 0},                            // none: channel 1
    };
    for (const auto& c : cases) {
        a.slot_on = c.on;
        a.edited_slot = c.edited;
        for (std::size_t i = 0; i < 4; ++i) a.slot_mix[i].channels = c.masks[i];
        a.tick();
        EXPECT_EQ(a.keys_channel->load(), c.channel);
    }
}

}  // namespace
