/*
 * Runs the main window frame by frame: events become pointer state and key presses, the App ticks,
 * the canvas and any dialog are drawn, and the title, close and repaint wishes go back to the
 * host. The order matters, because the drawing reads pointer_active, wheel_steps and
 * keyboard_live, which update sets beforehand. A key goes to the focused pop-up button, to the
 * dialog's keys, or through main_key, whose effect is carried out on the App. After end_app there
 * is no App, so update must not be called again, while presented checks for that.
 */
#include "korvane/live/gui/gui.hpp"

#include <imgui.h>

#include <cstdio>

#include <fmt/format.h>

#include "korvane/live/gui/shut_down.hpp"
#include "korvane/live/gui/keys.hpp"
#include "korvane/live/gui/kit/zoom.hpp"
#include "korvane/live/gui/run.hpp"
#include "korvane/live/key_help.hpp"
#include "korvane/product/product.hpp"
#include "korvane_base/utf8.hpp"

namespace korvane::live::gui {
namespace {

// The App's output_mode when it runs inside a host. guide.cpp keeps its own copy of this number,
// so the two must change together.
constexpr std::uint32_t HOST_MODE = 3;

// Turns the key map's plain tag and payload into an Action. The default case drops the payload, so
// a new tag that carries one needs a case here.
Action action_of(const Run& run) {
    const auto tag = static_cast<Action::Tag>(run.tag);
    switch (tag) {
        case Action::Tag::Jump: return Action::jump(static_cast<std::int32_t>(run.payload));
        case Action::Tag::ChoosePanel:
        case Action::Tag::SwitchSlot:
        case Action::Tag::ToggleLayer:
        case Action::Tag::SlotLayers:
        case Action::Tag::CopyToSlot: return Action::with_index(tag, static_cast<std::uint64_t>(run.payload));
        default: return Action::of(tag);
    }
}

using korvane_base::append_utf8;

}  // namespace

Gui::Gui(std::unique_ptr<App> app, std::shared_ptr<kit::Fonts> fonts)
    : app_(std::move(app)), toolkit_(std::make_unique<kit::Toolkit>(std::move(fonts))) {}

Gui::~Gui() { end_app(); }

// May run twice, once by an explicit call and again from the destructor: the second time app_ is
// empty and nothing happens. The recording ends before the loop over the jobs, so a job added by
// that is waited for too.
void Gui::end_app() {
    if (app_) {
        end_recording(*app_);
        // A take writer's answer can no longer be shown; an error still must not pass unseen, or a
        // lost take would look saved.
        for (auto& job : app_->jobs) {
            auto answer = job.wait();
            if (const auto* result = std::get_if<1>(&answer); result && !result->has_value())
                std::fprintf(stderr, "%s\n", fmt::format("record: {}", result->error()).c_str());
        }
        app_->jobs.clear();
    }
    app_.reset();
}

kit::FrameOutput Gui::update(const kit::FrameInput& input) {
    kit::FrameOutput out;
    App& app = *app_;
    // Sent with the first frame only, so a size the user chooses later is left alone.
    if (!started) {
        started = true;
        out.commands.emplace_back(kit::Maximize{true});
    }

    const bool host = app.output_mode == HOST_MODE;
    // A missing or negative scale counts as 1, which also keeps the division below valid. A zoom
    // of 3 at a native scale of 1.5 sets a factor of 2.
    const float native = input.native_scale > 0.0f ? input.native_scale : 1.0f;
    if (auto z = kit::zoom_change(input.width, input.height, host, toolkit_->pixels_per_point()))
        toolkit_->set_zoom_factor(*z / native);

    // True only for a frame with a button press or a changed position. A move event that repeats
    // the last position doesn't count, nor does a release; the first move ever seen does, as
    // pointer_ starts empty.
    pointer_active = false;
    bool closing = false, pointer_pressed = false;
    for (const kit::Event& event : input.events) {
        if (const auto* button = std::get_if<kit::PointerButton>(&event); button && button->down)
            pointer_active = pointer_pressed = true;
        if (const auto* move = std::get_if<kit::PointerMove>(&event)) {
            if (pointer_ != std::pair{move->x, move->y}) pointer_active = true;
            pointer_ = std::pair{move->x, move->y};
        }
        if (std::holds_alternative<kit::CloseRequest>(event)) closing = true;
    }

    if (toolkit_->begin(input)) out.wish(std::chrono::milliseconds(0));

    // Keys act on the state the previous frame showed, before the tick. In a pop-up, Tab moves the
    // keyboard focus along its buttons, and while one holds it Enter and a typed space press it
    // rather than reach the key map: a focused Cancel is what Enter does. A pointer press takes
    // the focus away (a click on a button gives it that button). The gate is asked before each
    // key, so Tab and Enter typed within one frame press the button Tab reached.
    kit::Focus& focus = toolkit_->focus();
    if (pointer_pressed) focus.clear();
    for (const Typed& typed : translate(input.events, input.mods)) {
        if (const auto* keyed = std::get_if<Keyed>(&typed)) {
            const KeyCode code = keyed->code;
            const bool gate = focus_allowed() && focus.holds_any();
            if (code.kind == KeyCode::Kind::Tab && tab_moves_focus())
                focus.step(keyed->mods.shift ? -1 : 1);
            else if (gate && (code.kind == KeyCode::Kind::Enter || code.is_character(U' ')))
                focus.press();
            else
                key(code, keyed->mods);
        } else {
            paste(std::get<Pasted>(typed).text);
        }
    }
    // Kept for the drawing code, which reads it during frame().
    wheel_steps = kit::wheel_steps(input.events);

    app.tick();
    // Asked again after the keys and the tick, since either may have opened or closed a dialog.
    focus.allow(focus_allowed());

    // These two dialogs leave the on-screen keyboard playable; frame() then draws it outside the
    // disabled screen.
    keyboard_live = app.dialog && (app.dialog->as<Dialog::KeyCurve>() || app.dialog->as<Dialog::Comparing>());
    status_painted = false;
    frame();
    // Tested after frame(), so a dialog opened by a click on the canvas is drawn in the same
    // frame. The list's memory lasts only while some dialog is open.
    if (app.dialog)
        dialog();
    else
        list_memory.reset();

    out.wish(repaint_after(idle(app)));
    out.wish(toolkit_->wished());

    const std::string_view title = product::current().name;
    // The title goes out on the first frame and then only when it changes. title_sent is a view,
    // not a copy, so the product's name must outlive it.
    if (title_sent != title) {
        out.commands.emplace_back(kit::SetTitle{std::string(title)});
        title_sent = title;
    }

    // With unsaved work the host is told to keep the window and the user is asked first. Once quit
    // is set, the close is no longer held back.
    if (closing && !app.quit && app.unsaved()) {
        out.commands.emplace_back(kit::CancelClose{});
        app.ask_quit();
    }
    if (app.quit) out.commands.emplace_back(kit::Close{});

    toolkit_->end();
    ++app.frames;
    return out;
}

// Clearing the flag means a second call without a new frame reports nothing, so one painted notice
// isn't counted twice.
void Gui::presented() {
    if (app_ && status_painted) app_->status_drawn(painted_status);
    status_painted = false;
}

// An open dialog takes every key. Otherwise main_key sees only the snapshot in view and answers
// with one effect, and the App is changed here alone.
void Gui::key(KeyCode code, Modifiers mods) {
    App& app = *app_;
    if (app.dialog) {
        dialog_key(code, mods);
        return;
    }
    KeyView view;
    view.host = app.output_mode == HOST_MODE;
    view.fine = app.fine;
    view.selected = app.selected;
    view.visible = App::visible(app.sliders).size();
    view.file_running = app.file_play && app.file_play->running();
    view.edited_slot = app.edited_slot;
    if (auto knob = app.selected_knob()) view.selected_knob = std::string(*knob);
    // An effect type without a branch here compiles and does nothing, so a new one must be added
    // to this chain.
    std::visit(
        [&]<class E>(const E& effect) {
            if constexpr (std::is_same_v<E, Run>) {
                app.run_action(action_of(effect));
            } else if constexpr (std::is_same_v<E, Adjust>) {
                app.adjust(effect.fraction);
            } else if constexpr (std::is_same_v<E, Nudge>) {
                app.nudge(effect.steps);
            } else if constexpr (std::is_same_v<E, Select>) {
                app.selected = effect.index;
            } else if constexpr (std::is_same_v<E, SetQuit>) {
                app.quit = effect.on;
            } else if constexpr (std::is_same_v<E, CurveKey>) {
                if (effect.knob)
                    app.open_curve(*effect.knob);
                else
                    app.status = fmt::format("This slider takes no curve along the keyboard. Those that do: {}.",
                                             curve_knob_labels());
            }
        },
        main_key(code, mods, view));
}

// Pasted text is used only by the save dialog's name field, and not while that dialog is pending;
// elsewhere it is dropped.
void Gui::paste(std::u32string_view text) {
    if (!app_->dialog) return;
    auto* entry = app_->dialog->as<Dialog::SaveName>();
    if (!entry || entry->pending) return;
    // The cursor counts code points while the name is stored as UTF-8, so byte_at finds the place
    // to insert. Pasting é adds two bytes but moves the cursor by one.
    for (char32_t c : text) {
        std::string bytes;
        append_utf8(bytes, c);
        entry->name.insert(byte_at(entry->name, entry->cursor), bytes);
        ++entry->cursor;
    }
}

// Fills the display with one bare window. The screen sits in a child of its own, so the keyboard
// can be drawn after it, in the parent.
void Gui::frame() {
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(CANVAS.r / 255.0f, CANVAS.g / 255.0f, CANVAS.b / 255.0f, 1.0f));
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                       ImGuiWindowFlags_NoScrollWithMouse;
    ImGui::Begin("##canvas", nullptr, flags);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::BeginChild("##screen", size, false, flags);
    // Under a dialog the whole screen is still drawn but takes no input; the equaliser reads this
    // same state for its wheel.
    ImGui::BeginDisabled(app_->dialog.has_value());
    screen({0.0f, 0.0f, size.x, size.y});
    ImGui::EndDisabled();
    ImGui::EndChild();
    ImGui::PopStyleColor();
    // Comes after EndDisabled, or the keyboard would be dead under the very dialogs that need it.
    if (keyboard_live && keyboard_rect) keyboard(*keyboard_rect);
    ImGui::End();
    ImGui::PopStyleColor();
    // The count must match the three style variables pushed at the top, or the style would leak
    // into later windows.
    ImGui::PopStyleVar(3);
}

}  // namespace korvane::live::gui
