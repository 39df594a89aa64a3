/*
 * Sends the application one action after another, as its dispatcher would receive them, and checks
 * what each leaves behind. A test arranges a state by writing the app's fields directly, calls
 * run_action, and then reads the status line, the open dialog, the undo stack and the player's
 * shared figures. The app, the copied text and the clipboard error come from the desk fixture.
 */
#include <gtest/gtest.h>

#include "desk_fixture.hpp"
#include "korvane/live/label.hpp"

namespace {

using korvane::live::Action;
using korvane::live::Dialog;
using korvane::live::ListKind;
using Tag = korvane::live::Action::Tag;
using korvane_live_test::Desk;

// The helper builds an action from a bare tag; where an index matters, as for a slot switch, a
// test calls run_action with Action::with_index itself.
class Actions : public Desk {
protected:
    void run(Tag tag) { app->run_action(Action::of(tag)); }
};

// What an action can visibly change; an ignored one leaves all of it as it was.
struct Seen {
    std::string status;
    // Empty while no dialog is open; otherwise just which kind is open, not what it holds.
    std::optional<std::uint8_t> dialog;
    bool quit, muted, fine, out_on;
    float volume;
    double delay;
    std::uint8_t sliders;
    // The depth of the stack, so an action that pushed a step shows as one more.
    std::size_t undo;
    bool operator==(const Seen&) const = default;
};
// The values are matched to the fields of Seen by position. Four bools stand in a row there, so
// two swapped ones would still compile; keep both orders the same.
Seen seen(const korvane::live::App& app) {
    return {app.status, app.dialog ? std::optional(app.dialog->tag()) : std::nullopt, app.quit, app.muted, app.fine,
            app.midi_out_on, app.volume_db, app.delay, app.sliders, app.undo.size()};
}

TEST_F(Actions, TheHostModeIgnoresExactlyTheProgramsOwnOutputInputsAndFiles) {
    // These are the enum's numeric values, so inserting or moving a tag in the enum means going
    // through this list again.
    const std::vector<int> ignored{2, 3, 4, 5, 6, 11, 12, 16, 35, 36, 37, 38, 39, 40, 43, 44, 45, 46};
    for (int tag = 0; tag <= 64; ++tag) {
        if (tag >= 60 && tag <= 62) continue;  // not actions
        if (std::find(ignored.begin(), ignored.end(), tag) == ignored.end()) continue;
        // The state is laid afresh for each tag, so whatever one action did cannot colour the
        // comparison for the next.
        app->output_mode = 3;
        app->status = "as it was";
        app->dialog.reset();
        const Seen before = seen(*app);
        app->run_action(Action::with_index(Tag(tag), 0));
        EXPECT_EQ(seen(*app), before) << "tag " << tag;
    }
    // The same actions outside the host mode do what they are for.
    for (const auto& [tag, kind] : std::vector<std::pair<Tag, ListKind>>{{Tag::ChooseMidiIn, ListKind::MidiIn},
                                                                         {Tag::ChooseOutput, ListKind::Output},
                                                                         {Tag::ChooseMidiFile, ListKind::MidiFile},
                                                                         {Tag::PlayFile, ListKind::MidiFile},
                                                                         {Tag::Files, ListKind::FileOptions}}) {
        app->output_mode = 2;
        app->dialog.reset();
        run(tag);
        // An assertion that ends the test, because the next line dereferences the list.
        ASSERT_TRUE(app->dialog && app->dialog->as<Dialog::List>()) << int(tag);
        EXPECT_EQ(app->dialog->as<Dialog::List>()->kind, kind) << int(tag);
    }
    run(Tag::Quit);
    EXPECT_TRUE(app->quit);

    // Undo, slot switches and the velocity list work in the host's mode.
    app->output_mode = 3;
    // The Quit above set the flag; without clearing it, the ignored Quit below could not be told
    // from an obeyed one.
    app->quit = false;
    run(Tag::Quit);
    EXPECT_FALSE(app->quit);
    run(Tag::Undo);
    EXPECT_EQ(app->status, "Nothing to undo.");
    run(Tag::ChooseTouch);
    ASSERT_TRUE(app->dialog && app->dialog->as<Dialog::List>());
    EXPECT_EQ(app->dialog->as<Dialog::List>()->kind, ListKind::Velocity);
    app->run_action(Action::with_index(Tag::SwitchSlot, 2));
    EXPECT_EQ(app->edited_slot, 2u);
}

// Steps are 1 dB within -18 to +18: 18 + 1 stays at 18, and -1 + 1 is worded "+0", not "0".
TEST_F(Actions, VolumeStepsAreClampedAndAlwaysSigned) {
    struct Case {
        float from;
        Tag tag;
        float to;
        std::string_view said;
    };
    for (const Case c : {Case{18, Tag::VolumeUp, 18, "Volume +18 dB."}, Case{0, Tag::VolumeDown, -1, "Volume -1 dB."},
                         Case{-1, Tag::VolumeUp, 0, "Volume +0 dB."}, Case{-18, Tag::VolumeDown, -18, "Volume -18 dB."}}) {
        // Only the app's own value is set here. The player still has the last case's result, for
        // example 18 before the second case, so its -1 afterwards shows that the action passed the
        // new volume on.
        app->volume_db = c.from;
        run(c.tag);
        EXPECT_EQ(app->volume_db, c.to);
        EXPECT_EQ(app->player->stats()->volume_db.load(), c.to);
        EXPECT_EQ(app->status, c.said);
    }
}

TEST_F(Actions, TogglesSayWhatTheyTurnedOn) {
    run(Tag::Mute);
    EXPECT_EQ(app->status, "Muted. Korvane is still playing; Mute again unmutes it.");
    EXPECT_EQ(app->player->stats()->mute.load(), 1);
    run(Tag::Mute);
    EXPECT_EQ(app->status, "Unmuted.");
    EXPECT_EQ(app->player->stats()->mute.load(), 0);
    run(Tag::Fine);
    EXPECT_EQ(app->status, "Fine mode: the wheel and the arrows move one fine step. Fine turns it off.");
    run(Tag::Fine);
    EXPECT_EQ(app->status, "Fine mode is off.");
    // The starting value is read rather than assumed, so the check is only that the action inverts
    // it.
    const bool loop = app->take_loop->load();
    run(Tag::TakeLoop);
    EXPECT_EQ(app->take_loop->load(), !loop);
    run(Tag::AllNotesOff);
    EXPECT_EQ(app->status, "All notes off.");
    // View 3 is the last one, so the next wraps round to 1.
    app->sliders = 3;
    run(Tag::NextSliders);
    EXPECT_EQ(app->sliders, 1);
}

TEST_F(Actions, UndoRestoresAKeptLayoutFirstThenPopsTheStack) {
    const auto original = app->sound;
    // Both steps hold the untouched sound, which is why popping the last of them gives the
    // original back.
    app->push_undo();
    app->push_undo();
    (void)app->sound.set("eq_1k", 3.0);
    app->layout = korvane::live::Layout{};
    // The kept layout holds the sound with eq_1k at 3, so restoring it does not yet bring the
    // original back. It also returns the two undo steps, which then count down 2, 1, 0; the
    // sentence names a remainder only while there is one.
    app->layout->current.sound = app->sound;
    app->layout->current.preset = app->preset;
    app->layout->current.undo = app->undo;  // the edited slot's history comes back with it
    run(Tag::Undo);
    EXPECT_EQ(app->status, "The slots and layers are back as they were before the layered preset.");
    EXPECT_FALSE(app->layout);
    EXPECT_EQ(app->undo.size(), 2u);
    run(Tag::Undo);
    EXPECT_EQ(app->status, "Undone. 1 more can be undone.");
    run(Tag::Undo);
    EXPECT_EQ(app->status, "Undone.");
    EXPECT_EQ(app->sound, original);
    run(Tag::Undo);
    EXPECT_EQ(app->status, "Nothing to undo.");
}

// With nothing to flatten, the action neither pushes an undo step nor says anything; one band at
// 0.5 is enough to make it do both.
TEST_F(Actions, AFlatEqualizerIsLeftAloneAndABentOneIsFlattened) {
    run(Tag::FlatEq);
    EXPECT_TRUE(app->undo.empty());
    EXPECT_EQ(app->status, "");
    (void)app->sound.set("eq_250", 0.5);
    run(Tag::FlatEq);
    EXPECT_EQ(app->undo.size(), 1u);
    EXPECT_EQ(app->status, "The equalizer is flat.");
    for (auto knob : {"eq_63", "eq_125", "eq_250", "eq_500", "eq_1k", "eq_2k", "eq_4k", "eq_8k"})
        EXPECT_EQ(app->sound.get(knob), 0.0) << knob;
}

TEST_F(Actions, PresetResetsTakeAnUndoStepAndNameThePreset) {
    const auto preset = app->preset;
    (void)app->sound.set("eq_1k", 3.0);
    (void)app->sound.set("pluck_point", app->sound.get("pluck_point") * 1.1);
    // Two knobs were moved, but this action resets just the sound sliders. The equalizer band
    // keeps its 3 until AllToPreset, and each of the two resets pushes one undo step.
    run(Tag::SoundToPreset);
    EXPECT_EQ(app->status, "The sound sliders are back to the preset " + app->preset_name + ". Undo takes them back.");
    EXPECT_EQ(app->sound.get("pluck_point"), preset.get("pluck_point"));
    EXPECT_EQ(app->sound.get("eq_1k"), 3.0);  // not a sound slider
    run(Tag::AllToPreset);
    EXPECT_EQ(app->sound, preset);
    EXPECT_EQ(app->undo.size(), 2u);
    EXPECT_EQ(app->status, "All sliders are back to the preset " + app->preset_name + ". Undo takes them back.");
}

TEST_F(Actions, MidiOutWithNothingToSendFromSwitchesOnWithoutAPort) {
    // (MIDI out itself is the playback's: here only that the dispatcher asks for it.)
    app->midi_out_name = "nowhere";
    run(Tag::MidiOut);
    EXPECT_FALSE(app->dialog);
}

TEST_F(Actions, EscapeStepsBackOrCloses) {
    app->dialog = Dialog{Dialog::SaveName{.pending = "Warm", .name = "Warm"}};
    // The first Escape only drops the pending name and leaves the dialog open; the second closes
    // it.
    run(Tag::Escape);
    ASSERT_TRUE(app->dialog && app->dialog->as<Dialog::SaveName>());
    EXPECT_FALSE(app->dialog->as<Dialog::SaveName>()->pending);
    run(Tag::Escape);
    EXPECT_FALSE(app->dialog);
    run(Tag::Escape);  // nothing open: nothing happens
    EXPECT_FALSE(app->dialog);

    // While a comparison exists, Escape from what CompareWith opened leads back to the comparing
    // dialog instead of closing everything.
    app->compare.emplace();
    run(Tag::CompareWith);
    run(Tag::Escape);
    ASSERT_TRUE(app->dialog);
    EXPECT_TRUE(app->dialog->as<Dialog::Comparing>());
}

TEST_F(Actions, CopyDetailsKeepsTheAboutBoxFlagAndWordsAClipboardError) {
    app->dialog = Dialog{Dialog::About{.copied = false, .second = true}};
    run(Tag::CopyDetails);
    ASSERT_TRUE(app->dialog && app->dialog->as<Dialog::About>());
    EXPECT_TRUE(app->dialog->as<Dialog::About>()->copied);
    EXPECT_TRUE(app->dialog->as<Dialog::About>()->second);
    EXPECT_EQ(copied, app->details());
    EXPECT_TRUE(copied.starts_with("Korvane 1.1.0 (build 385b538)\nTest Linux, kernel 6.1\nStandalone\n")) << copied;

    // The error's own dots are trimmed before the sentence gets its single full stop. With no
    // About box to mark as copied, the outcome goes to the status line.
    copy_error = "xclip is not installed...";
    app->dialog.reset();
    run(Tag::CopyDetails);
    EXPECT_EQ(app->status, "The details could not be copied: xclip is not installed.");
    EXPECT_FALSE(app->dialog);
}

TEST_F(Actions, NoCurveNeedsTheKeyCurveDialog) {
    korvane_core::params::Bars bars{};
    bars[0] = 0.2;
    ASSERT_TRUE(app->sound.set_curve("string_hf", bars));
    const auto with_curve = app->sound;
    run(Tag::NoCurve);
    EXPECT_EQ(app->sound, with_curve);
    // The dialog is what names the knob to clear. Its bar is 3 while the curve was bent at bar 0,
    // so the whole curve goes, not just the chosen bar.
    app->dialog = Dialog{Dialog::KeyCurve{.bar = 3, .knob = "string_hf"}};
    run(Tag::NoCurve);
    EXPECT_TRUE(app->sound.named_curves().empty());
    EXPECT_EQ(app->status, korvane::live::label("string_hf") + ": no curve. It is the same on every key.");
}

}  // namespace
