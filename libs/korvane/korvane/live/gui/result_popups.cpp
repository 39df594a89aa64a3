// The two pop-ups that show what became of a file the program wrote: the render's audio file,
// and the video box through the whole life of its video.
#include <fmt/format.h>

#include "korvane/live/gui/gui.hpp"
#include "korvane/live/sentence.hpp"
#include "korvane/video/hand/ui/box_ui.hpp"

namespace korvane::live::gui {
namespace {

using video::hand::Press;

constexpr auto press_of(Press p) { return static_cast<std::uint8_t>(p); }

}  // namespace

void Gui::rendered_popup(Pending&) {
    App& app = *app_;
    const Dialog::Rendered rendered = *app.dialog->as<Dialog::Rendered>();
    if (!result_copy || result_copy->first != rendered.path) result_copy.emplace(rendered.path, video::hand::CopyState{});
    // A click beside it does nothing: the pop-up holds the only way to the file just written.
    const auto shown = PopUp::show("Render to audio", {.width = 600.0f}, [&] {
        const std::optional<std::string_view> note =
            rendered.message.empty() ? std::nullopt : std::optional<std::string_view>(rendered.message);
        return video::hand::saved_ui("Audio saved", rendered.path, note, result_copy->second, "Play");
    });
    if (shown.result) rendered_press(*shown.result);
}

void Gui::rendered_press(std::uint8_t press) {
    App& app = *app_;
    const auto* rendered = app.dialog ? app.dialog->as<Dialog::Rendered>() : nullptr;
    if (!rendered) return;
    const std::filesystem::path path = rendered->path;
    std::expected<void, std::string> done{};
    if (press == press_of(Press::Open)) {
        done = app.open_target(path.string());
    } else if (press == press_of(Press::Show)) {
        done = app.show_file(path);
    } else {
        app.dialog.reset();
        return;
    }
    if (!done) app.status = fmt::format("{}. The file is {}.", without_stops(done.error()), path.string());
}

void Gui::video_popup(Pending&) {
    App& app = *app_;
    const auto box = app.dialog->as<Dialog::Video>()->box;
    if (!box) return;
    // The shade is drawn, but a click beside the form must not throw the choices away.
    const auto shown = PopUp::show("Make a song video", {.width = 600.0f}, [&] { return video::hand::box_ui(*box); });
    if (shown.result) app.video_box(*shown.result);
}

void Gui::video_key(KeyCode code) {
    App& app = *app_;
    const auto* open = app.dialog ? app.dialog->as<Dialog::Video>() : nullptr;
    if (!open || !open->box) return;
    const bool idle = open->box->stage.idle();
    if (code.kind == KeyCode::Kind::Enter && idle) app.video_box(press_of(Press::Make));
    if (code.kind == KeyCode::Kind::Esc) app.video_box(press_of(idle ? Press::Keep : Press::Close));
}

}  // namespace korvane::live::gui
