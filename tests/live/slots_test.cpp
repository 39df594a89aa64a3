#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "app_fixture.hpp"
#include "support/alloc_counter.hpp"
#include "support/eventually.hpp"
#include "support/temp_folder.hpp"

namespace {

using korvane::live::App;
using korvane::live::LayerEdit;
using korvane_core::stream::layers::LayerMix;
using korvane_live_test::World;
using namespace std::chrono_literals;
using Change = std::move_only_function<void(LayerMix&)>;

// An App in silent mode whose layer changes land in a mixer of the test's own, which plays a
// test engine in place A as the player's mixer does after construction.
class Slots : public ::testing::Test {
protected:
    void SetUp() override {
        mix.set(0, std::make_unique<korvane_test::TestEngine>(), korvane::live::FULL_MIX);
        auto services = world.services();
        services.layer_changes = [this](Change change) { changes.push_back(std::move(change)); };
        services.layer_mix = &mix;
        auto made = App::create(korvane_live_test::silent_args(dir.path() / "settings.json"), std::move(services));
        ASSERT_TRUE(made) << made.error();
        app = std::move(*made);
        world.builds->count = 0;
        world.builds->sounds.clear();
    }

    // Runs the changes sent so far on the mixer, as the engine thread would.
    void apply() {
        for (auto& change : changes) change(mix);
        changes.clear();
    }

    // Ticks until every running build has been collected.
    void settle() {
        ASSERT_TRUE(korvane_test::eventually([&] {
            app->tick();
            return app->slot_builds.empty();
        }));
        apply();
    }

    korvane_test::TempFolder dir{"slots-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
    World world;
    LayerMix mix{48000.0};
    std::vector<Change> changes;
    std::unique_ptr<App> app;
};

TEST_F(Slots, TurningOnBuildsAndInstallsTurningOffRetiresWithTheRoom) {
    app->toggle_layer(1);
    EXPECT_EQ(app->status, "Slot B is on (" + app->preset_name + "). Sounding now: A + B.");
    EXPECT_TRUE(app->keep_status);
    settle();
    EXPECT_EQ(world.builds->count.load(), 1);
    ASSERT_TRUE(mix.slot(1).has_value());
    EXPECT_FALSE(mix.slot(1)->muted);
    EXPECT_EQ(mix.room_slots(), 0b11);
    EXPECT_EQ(mix.room_slot(), 0u);
    // The message outlives the build's arrival; with no build left the flag goes.
    EXPECT_EQ(app->status, "Slot B is on (" + app->preset_name + "). Sounding now: A + B.");
    EXPECT_FALSE(app->keep_status);

    // Muting B while it rings: the new layer and nothing else.
    app->solo_or_mute(1, false);
    EXPECT_EQ(app->status, "Slot B is muted. Heard now: A.");
    apply();
    EXPECT_TRUE(mix.slot(1)->muted);
    EXPECT_FALSE(mix.slot(0)->muted);

    app->toggle_layer(0);  // A off while A and B are on and A is edited: editing moves to B
    EXPECT_EQ(app->status, "Slot A is off. Editing slot B, the one that sounds.");
    EXPECT_EQ(app->edited_slot, 1u);
    apply();
    EXPECT_FALSE(mix.slot(0).has_value());
    ASSERT_EQ(mix.ringing().size(), 1u);
    EXPECT_EQ(mix.ringing()[0].slot, 0u);
    EXPECT_EQ(mix.room_slots(), 0);

    app->toggle_layer(1);
    EXPECT_EQ(app->status, "Slot B is the only one sounding, so it stays on. Turn another on first.");
    EXPECT_TRUE(app->slot_on[1]);
}

TEST_F(Slots, SwitchingTheOnlySoundingSlotMovesItsEngineWithoutABuild) {
    EXPECT_TRUE(app->switch_slot(1));
    EXPECT_EQ(app->status, "Slot B.");
    EXPECT_EQ((std::array<bool, 4>{false, true, false, false}), app->slot_on);
    apply();
    EXPECT_EQ(world.builds->count.load(), 0);
    EXPECT_FALSE(mix.slot(0).has_value());
    EXPECT_TRUE(mix.slot(1).has_value());

    // Muted, the target says so.
    app->solo_or_mute(2, false);
    EXPECT_EQ(app->status, "Slot C is muted (it is off). Heard now: B.");
    EXPECT_TRUE(app->switch_slot(2));
    EXPECT_EQ(app->status, "Slot C (muted).");

    // Two on: the layers stay, and an off slot says how to turn it on.
    app->toggle_layer(0);
    EXPECT_FALSE(app->switch_slot(3));
    EXPECT_EQ(app->status, "Editing slot D. It is off: On in its box turns it on.");
    EXPECT_FALSE(app->switch_slot(0));
    EXPECT_EQ(app->status, "Editing slot A.");
}

TEST_F(Slots, EditingASlotKeepsTheOtherSlotsSound) {
    app->toggle_layer(1);
    ASSERT_TRUE(app->sound.set("gain", -6.0));
    app->switch_slot(1);
    ASSERT_TRUE(app->sound.set("gain", -3.0));
    app->switch_slot(0);
    EXPECT_EQ(app->sound.get("gain"), -6.0);
    EXPECT_EQ(app->slots[1].sound.get("gain"), -3.0);
    EXPECT_EQ(&app->slot_sound(0), &app->sound);
}

TEST_F(Slots, DialogStepsAndTheirTexts) {
    app->layer_edit(1, {LayerEdit::Kind::Level, 1});
    EXPECT_EQ(app->status, "");  // no slot dialog open: nothing happens
    app->dialog = korvane::live::Dialog{korvane::live::Dialog::Layers{.slot = 1}};
    app->layered = true;
    struct Step {
        LayerEdit edit;
        const char* status;
    };
    const Step steps[] = {
        {{LayerEdit::Kind::Octave, 1}, "Slot B plays 1 octave up."},
        {{LayerEdit::Kind::Octave, 1}, "Slot B plays 2 octaves up."},
        {{LayerEdit::Kind::Octave, 1}, "Slot B plays 3 octaves up."},
        {{LayerEdit::Kind::Octave, 1}, "Slot B plays 3 octaves up."},
        {{LayerEdit::Kind::Octave, -5}, "Slot B plays 2 octaves up."},
        {{LayerEdit::Kind::Delay, -1}, "Slot B plays without delay."},
        {{LayerEdit::Kind::Delay, 1}, "Slot B plays everything 5 ms later."},
        {{LayerEdit::Kind::Level, 1}, "Slot B is at +1 dB in the mix."},
        {{LayerEdit::Kind::Level, -1}, "Slot B is at +0 dB in the mix."},
        {{LayerEdit::Kind::Level, -1}, "Slot B is at -1 dB in the mix."},
        {{LayerEdit::Kind::Channel, 2}, "Slot B listens to channel 3."},
        {{LayerEdit::Kind::Channel, 2}, "Slot B listens to all channels."},
        {{LayerEdit::Kind::Channel, 2}, "Slot B listens to channel 3."},
        {{LayerEdit::Kind::Channel, 4}, "Slot B listens to channels 3,5."},
        {{LayerEdit::Kind::Channel, 3}, "Slot B listens to channels 3-5."},
        {{LayerEdit::Kind::Channel, 2}, "Slot B listens to channels 4,5."},
        {{LayerEdit::Kind::AllChannels, 0}, "Slot B listens to all channels."},
    };
    for (const auto& step : steps) {
        app->layer_edit(1, step.edit);
        EXPECT_EQ(app->status, step.status);
    }
    EXPECT_FALSE(app->layered);
    EXPECT_EQ(app->slot_mix[1], (korvane_core::stream::layers::LayerSettings{-1.0f, 5.0f, 0xFFFF, 2}));

    // Out of range the steps stop at the ends; a channel outside 1-16 is ignored.
    for (int i = 0; i < 60; ++i) app->layer_edit(1, {LayerEdit::Kind::Level, 1});
    EXPECT_EQ(app->slot_mix[1].level, 12.0f);
    for (int i = 0; i < 60; ++i) app->layer_edit(1, {LayerEdit::Kind::Delay, 1});
    EXPECT_EQ(app->slot_mix[1].delay, 250.0f);
    app->status.clear();
    app->layer_edit(1, {LayerEdit::Kind::Channel, 16});
    app->layer_edit(1, {LayerEdit::Kind::Channel, -1});
    EXPECT_EQ(app->slot_mix[1].channels, 0xFFFF);
    EXPECT_EQ(app->status, "");

    // The mix reaches an empty place harmlessly and a sounding one as set.
    apply();
    app->layer_edit(0 + 1, {LayerEdit::Kind::Close, 0});
    EXPECT_FALSE(app->dialog);
}

TEST_F(Slots, SoloMuteAndWhatIsHeard) {
    app->toggle_layer(1);
    app->toggle_layer(2);
    app->solo_or_mute(3, true);  // D is off: its solo counts for nothing
    EXPECT_EQ(app->status, "Slot D is solo (it is off). Heard now: A + B + C.");
    app->solo_or_mute(0, true);
    EXPECT_EQ(app->status, "Slot A is solo. Heard now: A.");
    app->solo_or_mute(0, false);
    EXPECT_EQ(app->status, "Slot A is muted. Heard now: B + C.");
    EXPECT_FALSE(app->slot_solo[0]);

    // A muted and the room in A: B and C heard, then A for its room alone.
    app->toggle_layer(2);
    auto heard = app->heard_layers();
    ASSERT_EQ(heard.layers.size(), 2u);
    EXPECT_EQ(heard.layers[0].slot, 1u);
    EXPECT_EQ(heard.layers[1].slot, 0u);
    EXPECT_TRUE(heard.room_added);
    EXPECT_EQ(heard.share, 0b11);
    EXPECT_EQ(heard.heard_count(), 1u);

    app->solo_or_mute(1, false);
    EXPECT_EQ(app->status, "Slot B is muted. Heard now: nothing.");
    EXPECT_EQ(app->heard_layers().heard_count(), 0u);
}

TEST_F(Slots, TheSharedRoomFollowsTheSlotsThatShare) {
    app->room_slot = 3;  // left from earlier
    app->toggle_layer(2);
    EXPECT_EQ(app->room_slot, 0u);  // sharing begins: the edited slot, which is on
    apply();
    EXPECT_EQ(mix.room_slots(), 0b101);
    EXPECT_EQ(mix.room_slot(), 0u);

    app->use_room(2);
    EXPECT_EQ(app->status, "The layers play in slot C's room.");
    app->use_room(1);
    EXPECT_EQ(app->status, "Slot B's room is used once it is on with another slot.");
    app->toggle_layer(1);
    app->toggle_layer(2);  // A, B on; the room was C: it goes to the edited slot
    EXPECT_EQ(app->room_slot, 0u);
    apply();
    EXPECT_EQ(mix.room_slots(), 0b011);
}

TEST_F(Slots, CopyAndKeyboardMode) {
    ASSERT_TRUE(app->sound.set("gain", -9.0));
    app->copy_to_slot(0);
    EXPECT_EQ(app->status, "");
    app->copy_to_slot(2);
    EXPECT_EQ(app->status, "Slot A copied to C.");
    EXPECT_EQ(app->slots[2].sound.get("gain"), -9.0);
    EXPECT_EQ(world.builds->count.load(), 0);  // C is off: nothing to build

    const double before = app->sound.get("keyboard_mode");
    app->switch_keys(0);
    EXPECT_NE(app->sound.get("keyboard_mode"), before);
    EXPECT_EQ(app->rebuild_at, world.clock);
    app->switch_keys(0);
    EXPECT_EQ(app->sound.get("keyboard_mode"), before >= 0.5 ? 1.0 : 0.0);
    EXPECT_EQ(app->status, before >= 0.5
                               ? "Slot A: Keyboard mode on. Every key you play rings as its own note, as on a keyboard."
                               : "Slot A: Keyboard mode off. One note a string, as a guitar plays.");
}

TEST_F(Slots, KnobEditsCostOneBuildAQuarterSecondAfterTheLast) {
    for (int i = 0; i < 3; ++i) {
        app->rebuild_at = world.clock + 250ms;  // as a knob edit sets it
        world.clock += 100ms;
        app->tick();
    }
    EXPECT_TRUE(app->slot_builds.empty());
    world.clock += 140ms;  // 240 ms after the last edit
    app->tick();
    EXPECT_TRUE(app->slot_builds.empty());
    EXPECT_EQ(world.builds->count.load(), 0);
    world.clock += 10ms;
    app->tick();
    // Started now; a quick build may already have been collected within the same tick. Ticks at
    // this same instant start nothing new, so the one build counted below is this one.
    EXPECT_LE(app->slot_builds.size(), 1u);
    settle();
    EXPECT_EQ(world.builds->count.load(), 1);
    // The clock going back counts as no time passed.
    app->rebuild_at = world.clock + 1ms;
    world.clock -= 1s;
    app->tick();
    EXPECT_TRUE(app->slot_builds.empty());
}

TEST_F(Slots, RequestsDuringABuildFoldIntoOneFollowUp) {
    world.builds->hold = true;
    app->toggle_layer(1);
    ASSERT_TRUE(app->slots[1].sound.set("gain", -2.0));
    for (int i = 0; i < 3; ++i) app->start_build_slot(1);
    EXPECT_EQ(app->slot_builds.size(), 1u);
    EXPECT_TRUE(app->build_again[1]);
    world.builds->hold = false;
    ASSERT_TRUE(korvane_test::eventually([&] {
        app->tick();
        return world.builds->count.load() == 2 && app->slot_builds.empty();
    }));
    EXPECT_FALSE(app->build_again[1]);
    std::lock_guard guard(world.builds->lock);
    ASSERT_EQ(world.builds->sounds.size(), 2u);
    EXPECT_EQ(world.builds->sounds[1], app->slots[1].sound.values);  // the sound of that moment
    EXPECT_NE(world.builds->sounds[0], world.builds->sounds[1]);
}

TEST_F(Slots, AnEngineForASlotTurnedOffMeanwhileIsDropped) {
    world.builds->hold = true;
    app->toggle_layer(1);
    app->start_build_slot(1);
    app->toggle_layer(1);
    apply();
    world.builds->hold = false;
    settle();
    EXPECT_EQ(world.builds->count.load(), 1);
    EXPECT_FALSE(mix.slot(1).has_value());
}

TEST_F(Slots, NoBuildOutlivesTheApp) {
    world.builds->hold = true;
    app->start_build_slot(2);
    std::jthread release([&] {
        std::this_thread::sleep_for(50ms);
        world.builds->hold = false;
    });
    app.reset();  // waits for the worker, whose answer then goes nowhere
    EXPECT_EQ(world.builds->count.load(), 1);
}

TEST_F(Slots, AFailedBuildSaysWhyWithOneFullStop) {
    world.builds->fail = "the knob is out of range...";
    app->start_build_slot(0);
    settle();
    EXPECT_EQ(app->status, "The sound could not be updated: the knob is out of range.");
    EXPECT_TRUE(mix.slot(0).has_value());  // the slot keeps its engine
}

TEST_F(Slots, LayerChangesAllocateNothingOnTheEngineThread) {
    app->toggle_layer(1);
    app->toggle_layer(2);
    // Collect the builds without applying, so the install changes are counted too.
    ASSERT_TRUE(korvane_test::eventually([&] {
        app->tick();
        return app->slot_builds.empty();
    }));
    app->solo_or_mute(1, false);
    app->dialog = korvane::live::Dialog{korvane::live::Dialog::Layers{.slot = 2}};
    app->layer_edit(2, {LayerEdit::Kind::Octave, 1});
    app->toggle_layer(2);
    app->switch_slot(1);
    ASSERT_GT(changes.size(), 6u);
    korvane_test::Tally tally;
    {
        korvane_test::CountAllocations count;
        for (auto& change : changes) change(mix);
        tally = count.tally();
    }
    EXPECT_EQ(tally, korvane_test::Tally{});
    changes.clear();
    EXPECT_TRUE(mix.slot(1).has_value());
}

}  // namespace
