/*
 * Turns one Action into changes of the App: run_action first drops what a session inside a host
 * does not take, then a single switch picks the branch by tag. Short branches do the work in
 * place; the others pass the action's slot, index or seconds to another method of App. Edits of
 * the sound are written to `sound` and set `rebuild_at`, and those that can be undone call
 * push_undo before the first write. The player, the file and the dialog are optional, so branches
 * test them before reaching inside.
 */
#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "korvane/live/app.hpp"
#include "korvane/live/knob_text.hpp"
#include "korvane/live/label.hpp"
#include "korvane/product/product.hpp"
#include "korvane/video/hand/news.hpp"

// The dispatcher of the App's actions, and the actions it carries out itself: the status texts
// here replace the whole status line.
namespace korvane::live {
namespace {

using Tag = Action::Tag;

// Must equal the number App::create gives output_mode when it is started with a host rate.
constexpr std::uint32_t HOST_MODE = 3;

// What the host's mode ignores below the slot actions: the program's own output, inputs and files.
bool ignored_in_host(Tag tag) {
    // A tag that is not listed stays allowed in a host, so a new action that touches the program's
    // own devices or files has to be added here.
    switch (tag) {
        case Tag::ChooseMidiIn:
        case Tag::OscNow:
        case Tag::ChooseOutput:
        case Tag::ChooseMidiFile:
        case Tag::PlayFile:
        case Tag::DelayLess:
        case Tag::DelayMore:
        case Tag::Quit:
        case Tag::MidiOut:
        case Tag::ChooseMidiOut:
        case Tag::RenderFile:
        case Tag::MakeVideo:
        case Tag::ShowVideo:
        case Tag::RecordOutput:
        case Tag::Files:
        case Tag::ForgetStart:
        case Tag::ToStart:
        case Tag::Jump:
            return true;
        default:
            return false;
    }
}

// FlatEq both tests and zeroes exactly these names, so one list keeps the test and the change in
// step.
constexpr std::array<std::string_view, 8> EQ_KNOBS{"eq_63", "eq_125", "eq_250", "eq_500",
                                                   "eq_1k", "eq_2k",  "eq_4k",  "eq_8k"};

// A whole number of dB with its sign always shown; halves round away from zero.
std::string signed_db(float value) {
    // A value of -0.4 rounds to negative zero, which is not below zero: it gets the plus sign, and
    // abs drops the zero's own sign. -2.5 becomes -3.
    const double whole = std::round(double(value));
    return fmt::format("{}{}", whole < 0 ? "-" : "+", std::abs(whole));
}

// Lets a message be set into a sentence that brings its own full stop. The result is a view into
// the caller's text and is valid only as long as that text; an empty text comes back empty.
std::string_view without_full_stops(std::string_view text) {
    while (text.ends_with('.')) text.remove_suffix(1);
    return text;
}

// No file at all and a file whose transport has ended both count as not playing, so callers that
// need to tell them apart test file_play first.
bool file_playing(const std::optional<FilePlay>& file) { return file && !file->transport.ended(); }

}  // namespace

void App::run_action(const Action& action) {
    // An ignored action returns before anything is touched, the status line included. The
    // comparison of numbers relies on the slot actions and those after them being numbered from
    // SwitchSlot up.
    if (output_mode == HOST_MODE && static_cast<std::uint8_t>(action.tag) < static_cast<std::uint8_t>(Tag::SwitchSlot) &&
        ignored_in_host(action.tag))
        return;
    // Only marks the rebuild as due at this moment; no engine is built inside the action.
    const auto rebuild_now = [this] { rebuild_at = services_.now(); };
    // Has a meaning only for the tags that carry a slot; for actions made without an index it is
    // 0.
    const auto slot = static_cast<std::size_t>(action.index);
    switch (action.tag) {
        case Tag::OpenPreset:
        case Tag::SavePreset:
        case Tag::ChooseMidiIn:
        case Tag::ChooseOutput:
        case Tag::ChooseMidiFile:
        case Tag::Help:
        case Tag::ChooseRoom:
        case Tag::ChooseTouch:
        case Tag::Files:
        case Tag::CompareWith:
            // The tag's number is the list's kind, so one call serves all these cases: OpenPreset
            // opens kind 0, CompareWith kind 63.
            open_dialog(static_cast<std::uint8_t>(action.tag), 0);
            return;
        case Tag::ChoosePanel:
            open_dialog(static_cast<std::uint8_t>(action.tag), action.index);
            return;
        case Tag::OscNow:
            osc_now();
            return;
        case Tag::PlayFile: {
            if (!file_play) {
                open_dialog(static_cast<std::uint8_t>(Tag::ChooseMidiFile), 0);
                return;
            }
            // An ended file is loaded afresh instead of being restarted. Start point, path and
            // MIDI out state are copied first, because load_file works on the same file_play they
            // are read from; afterwards the start point and MIDI out are put back.
            if (file_play->transport.ended()) {
                const std::optional<double> start = file_play->start_point;
                const std::filesystem::path path = file_play->path;
                const bool out_on = midi_out_on;
                load_file(path, true);
                set_origin(start.has_value(), start.value_or(0.0));
                if (out_on) set_midi_out(true);
                return;
            }
            set_midi_out(false);
            // The transport stops before the panic: the other way round, a file still running
            // could start notes after they were silenced.
            file_play->transport.stop();
            if (player) player->panic();
            status = "Stopped. Play starts again from the start point, or from the beginning.";
            return;
        }
        case Tag::AllNotesOff:
            if (player) player->panic();
            status = "All notes off.";
            return;
        case Tag::TakeRecord:
            take_record();
            return;
        case Tag::TakePlay:
            take_play();
            return;
        case Tag::TakeLoop: {
            // Load and store are two separate steps, so two toggles at once could lose one. This
            // holds because actions run on the window's thread alone.
            const bool on = !take_loop->load(std::memory_order_relaxed);
            take_loop->store(on, std::memory_order_relaxed);
            status = on ? "Loop on: Play plays the keyboard's take round and round."
                        : "Loop off: Play plays the keyboard's take once.";
            return;
        }
        case Tag::DelayLess:
            // Steps are 5 ms, so 0.020 s becomes 0.015 s. No limit is applied here; set_delay gets
            // the plain sum.
            set_delay(delay - 0.005);
            return;
        case Tag::DelayMore:
            set_delay(delay + 0.005);
            return;
        case Tag::KnobToPreset:
            if (const auto name = selected_knob()) set_knob_to(*name, preset.get(*name), false);
            return;
        case Tag::SoundToPreset:
            push_undo();
            for (const std::string_view name : sound_knobs()) {
                // Knobs are copied one by one so that those outside sound_knobs keep their values;
                // a name without an index is skipped.
                const auto index = korvane_core::params::Params::index(name);
                if (index) (void)sound.set(name, preset.values[*index]);
            }
            rebuild_now();
            status = fmt::format("The sound sliders are back to the preset {}. Undo takes them back.", preset_name);
            return;
        case Tag::AllToPreset:
            push_undo();
            // Assigns the whole parameter set, not just the values of the sound knobs as
            // SoundToPreset does.
            sound = preset;
            rebuild_now();
            status = fmt::format("All sliders are back to the preset {}. Undo takes them back.", preset_name);
            return;
        case Tag::Quit:
            if (unsaved()) {
                ask_quit();
            } else {
                quit = true;
            }
            return;
        case Tag::Vary: {
            push_undo();
            // Starts from the sound as it stands, so repeated presses wander further from the
            // preset. VaryPreset starts from the preset's values each time, with wider amounts,
            // and so stays around it.
            const std::vector<double> start = sound.values;
            roll(start, 0.03, 0.08);
            status = "The sound is varied slightly. Undo takes it back.";
            return;
        }
        case Tag::VaryPreset: {
            push_undo();
            const std::vector<double> start = preset.values;
            roll(start, 0.1, 0.25);
            status = fmt::format("Randomized around the preset {}. Undo takes it back.", preset_name);
            return;
        }
        case Tag::Undo:
            // A kept layout goes before the undo list, which this press leaves alone. It is moved
            // out and cleared before restore_layout runs, so the next Undo reaches the list.
            if (layout) {
                Layout kept = std::move(*layout);
                layout.reset();
                restore_layout(std::move(kept));
                status = "The slots and layers are back as they were before the layered preset.";
            } else if (!undo.empty()) {
                sound = std::move(undo.back());
                undo.pop_back();
                rebuild_now();
                // The size is read after the pop: with three entries the message says 2 more.
                status = undo.empty() ? std::string("Undone.") : fmt::format("Undone. {} more can be undone.", undo.size());
            } else {
                status = "Nothing to undo.";
            }
            return;
        case Tag::Mute:
            muted = !muted;
            // With MIDI out on, the program's own sound stays off either way.
            if (player) player->stats()->mute.store(muted || midi_out_on ? 1 : 0, std::memory_order_relaxed);
            status = muted ? fmt::format("Muted. {} is still playing; Mute again unmutes it.", product::current().name)
                           : std::string("Unmuted.");
            return;
        case Tag::Sliders:
            set_sliders(static_cast<std::uint8_t>(action.index));
            return;
        case Tag::NextSliders:
            // Goes round the three views: 1 to 2, 2 to 3, and 3 back to 1, as 3 % 3 + 1 is 1.
            set_sliders(static_cast<std::uint8_t>(sliders % 3 + 1));
            return;
        case Tag::Fine:
            fine = !fine;
            status = fine ? "Fine mode: the wheel and the arrows move one fine step. Fine turns it off."
                          : "Fine mode is off.";
            return;
        case Tag::DeletePreset:
            delete_preset();
            return;
        case Tag::PreviousPreset:
        case Tag::NextPreset:
            step_preset(action.tag == Tag::NextPreset);
            return;
        case Tag::VolumeDown:
        case Tag::VolumeUp: {
            const float step = action.tag == Tag::VolumeUp ? 1.0f : -1.0f;
            // Stays within 18 dB either way: 17.5 plus one step gives 18, not 18.5. The value is
            // kept even without a player, and a press at the limit still reports it.
            volume_db = std::clamp(volume_db + step, -18.0f, 18.0f);
            if (player) player->stats()->volume_db.store(volume_db, std::memory_order_relaxed);
            status = fmt::format("Volume {} dB.", signed_db(volume_db));
            return;
        }
        case Tag::DynamicsDown:
        case Tag::DynamicsUp:
            step_dynamics(action.tag == Tag::DynamicsUp);
            return;
        case Tag::MidiOut:
            // With neither a file nor OSC input, MIDI out is switched on without asking whether
            // the port is connected; otherwise an unconnected port leads to the chooser.
            if (midi_out_on) {
                set_midi_out(false);
            } else if (!file_play && !osc_in) {
                set_midi_out(true);
            } else if (midi_out_connected()) {
                set_midi_out(true);
            } else {
                // Copied before the chooser opens, so the message names the port that was wanted.
                // It is shown only if a dialog did open, and it replaces any status the chooser
                // set.
                const std::string port = midi_out_name;
                choose_midi_out();
                if (!port.empty() && dialog) status = fmt::format("The MIDI port “{}” isn't connected. Choose another.", port);
            }
            return;
        case Tag::ChooseMidiOut:
            choose_midi_out();
            return;
        case Tag::RenderFile:
            render_file();
            return;
        case Tag::MakeVideo:
            make_video();
            return;
        case Tag::RecordOutput:
            record();
            return;
        case Tag::ShowVideo:
            if (const auto path = video::hand::Saved::shown_path(video_saved, status)) {
                // Without the service the default result counts as success, so no error is shown.
                // On a failure the status gives the path, so the user can still find the video.
                auto shown = services_.show_in_folder ? services_.show_in_folder(*path)
                                                      : std::expected<void, std::string>{};
                if (!shown) status = fmt::format("{}. The video is {}.", shown.error(), path->string());
            }
            return;
        case Tag::FlatEq: {
            // An equalizer already flat within 1e-9 returns early, which avoids an undo step that
            // would change nothing and a needless rebuild.
            if (std::all_of(EQ_KNOBS.begin(), EQ_KNOBS.end(), [&](auto k) { return std::abs(sound.get(k)) <= 1e-9; }))
                return;
            push_undo();
            for (const auto knob : EQ_KNOBS) (void)sound.set(knob, 0.0);
            rebuild_now();
            status = "The equalizer is flat.";
            return;
        }
        case Tag::NoCurve: {
            // Works only while the key curve dialog is open, as that dialog alone says which knob
            // is meant.
            const auto* curve = dialog ? dialog->as<Dialog::KeyCurve>() : nullptr;
            if (!curve) return;
            const std::string_view knob = curve->knob;
            if (sound.set_curve(knob, korvane_core::params::Bars{})) {
                rebuild_now();
                status = fmt::format("{}: no curve. It is the same on every key.", label(knob));
            }
            return;
        }
        case Tag::ForgetStart:
            if (file_play) set_origin(false, 0.0);
            return;
        case Tag::ToStart:
            if (!file_play) return;
            if (!file_playing(file_play)) {
                // The file is known to be loaded and ended here, so PlayFile takes its reload
                // branch and cannot stop it or open the chooser.
                run_action(Action::of(Tag::PlayFile));
            } else {
                file_play->transport.seek(file_play->start_point.value_or(0.0));
            }
            return;
        case Tag::Jump:
            // Only a loaded file that has ended gets this message; with no file the call goes on
            // to jump_file.
            if (file_play && !file_playing(file_play)) {
                status = "The file is stopped. Play it, then , and . move 5 seconds back or on.";
                return;
            }
            jump_file(double(action.seconds));
            return;
        case Tag::SwitchSlot: {
            // Both values are read first because the calls below change them. to_origin runs only
            // if another slot was chosen, the switch succeeded and MIDI out was off; choosing the
            // slot already edited still turns MIDI out off.
            const bool out_was_on = midi_out_on;
            const std::size_t before = edited_slot;
            set_midi_out(false);
            const bool moved = switch_slot(slot);
            if (slot != before && !out_was_on && moved) to_origin();
            return;
        }
        case Tag::ToggleLayer:
            toggle_layer(slot);
            return;
        case Tag::SlotLayers:
            dialog = Dialog{Dialog::Layers{.slot = slot}};
            return;
        case Tag::EditLayer:
            // The slot comes from the open dialog, not from the action: Action::layer_edit leaves
            // the index at 0, so using it would edit the first slot every time.
            if (const auto* layers = dialog ? dialog->as<Dialog::Layers>() : nullptr) layer_edit(layers->slot, action.edit);
            return;
        case Tag::SoloSlot:
            solo_or_mute(slot, true);
            return;
        case Tag::SwitchKeys:
            switch_keys(slot);
            return;
        case Tag::MuteSlot:
            solo_or_mute(slot, false);
            return;
        case Tag::UseRoom:
            use_room(slot);
            return;
        case Tag::CopyToSlot:
            copy_to_slot(slot);
            return;
        case Tag::Confirm:
            confirm_dialog();
            return;
        case Tag::Escape:
            if (!dialog) return;
            // The order matters: boxes with something to step back from are handled first, and
            // only what is left is simply closed.
            if (dialog->as<Dialog::KeyCurve>()) {
                cancel_curve();
            } else if (const auto* list = dialog->as<Dialog::List>(); list && list->kind == ListKind::CompareTo && compare) {
                // Leaving the list while a comparison is running returns to the comparison's box
                // and does not end it.
                dialog = Dialog{Dialog::Comparing{}};
            } else if (auto* save = dialog->as<Dialog::SaveName>(); save && save->pending) {
                // Only the pending save is dropped and the name box stays open; a second Escape
                // then closes it.
                save->pending.reset();
            } else if (dialog->as<Dialog::Comparing>()) {
                end_compare();
            } else if (const auto* video = dialog->as<Dialog::Video>(); video && video->box) {
                // Before Make, Esc keeps the choices as Cancel does; afterwards it is Close.
                video_box(video->box->stage.idle() ? 1 : 3);
            } else {
                dialog.reset();
            }
            return;
        case Tag::Details:
            dialog = Dialog{Dialog::About{}};
            return;
        case Tag::CopyDetails: {
            const std::string text = details();
            auto copied = services_.copy ? services_.copy(text) : std::expected<void, std::string>{};
            if (copied) {
                const auto* about = dialog ? dialog->as<Dialog::About>() : nullptr;
                // The new box takes `second` from the one it replaces, read before the assignment
                // destroys the old dialog; if another dialog or none was open it is false.
                dialog = Dialog{Dialog::About{.copied = true, .second = about ? about->second : false}};
            } else {
                status = fmt::format("The details could not be copied: {}.", without_full_stops(copied.error()));
            }
            return;
        }
        case Tag::CompareHear:
            // Swaps between the two sounds: true when theirs is not being heard, false when it is.
            // Without a comparison the argument is false.
            compare_hear(compare && !compare->hearing_theirs);
            return;
    }
}

}  // namespace korvane::live
