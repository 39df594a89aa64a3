#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "korvane/live/app.hpp"
#include "korvane/live/gui/kit/frame_io.hpp"
#include "korvane/live/gui/kit/toolkit.hpp"
#include "korvane/live/gui/pop_up.hpp"
#include "korvane/live/gui/sound_picture.hpp"
#include "korvane/live/gui/widgets.hpp"
#include "korvane/live/key_code.hpp"
#include "korvane/video/hand/video_box.hpp"

// The main window: owns the application and the little window-side state the drawing keeps
// between frames, and runs one frame at a time on the window's thread: keys, the application's
// tick, the canvas, the pop-up, the repaint wish, the title and the close request. The desktop
// window and the plug-in's editor both call `update`; a host carries out the commands it can.
// Frames allocate (the toolkit's buffers, texts); dropping the window ends a running recording
// and waits for the take writers before the application goes.
namespace korvane::live::gui {

class Gui {
public:
    // The fonts are baked here unless already baked at the window's zoom (fonts shared with a
    // toolkit made before, as the tests do); the painter is attached by the host once its GL
    // context is current (`toolkit().attach_renderer()`).
    explicit Gui(std::unique_ptr<App> app, std::shared_ptr<kit::Fonts> fonts = std::make_shared<kit::Fonts>());
    ~Gui();
    Gui(const Gui&) = delete;
    Gui& operator=(const Gui&) = delete;

    // One frame.
    kit::FrameOutput update(const kit::FrameInput& input);
    // The frame `update` drew has been presented: the window calls it after the buffer swap, so
    // that a notice on the status line starts its time when the user can see it.
    void presented();
    // The application's end, as dropping the window does it: a running recording ends and is
    // saved, the take writers are waited for, the application goes. Draws nothing, so that it
    // serves a window that is gone too; nothing may be drawn afterwards.
    void end_app();

    // One key code: to the open dialog's keys, else the main key map.
    void key(KeyCode code, Modifiers mods);
    // The canvas with the main screen (disabled under a dialog) and the playable keyboard.
    void frame();
    // The main screen, the on-screen keyboard and the open pop-up, drawn by their own code.
    void screen(Rect canvas);
    void keyboard(Rect where);
    void dialog();
    // The row of action buttons and the switch of slider views, each running at most one action.
    void buttons(Rect row);
    void sliders_switch(Rect where);

    // The plug-in's editor: the hosted main window is made without a toolkit, since the toolkit
    // context belongs to the editor window that is open (there may be none, or a new one after
    // the host reopens the editor); the window lends its own for each frame.
    struct NoToolkit {};
    Gui(std::unique_ptr<App> app, NoToolkit);
    // Puts `toolkit` (may be null) in and gives back the one it replaces.
    std::unique_ptr<kit::Toolkit> lend_toolkit(std::unique_ptr<kit::Toolkit> toolkit);
    // Pop-ups: each kind of dialog draws its pop-up and records what was asked in `pending`;
    // `dialog` then carries that out. Keys while a dialog is open go to `dialog_key`.
    void dialog_key(KeyCode code, Modifiers mods);
    // The keyboard focus among the open pop-up's buttons: whether a button may hold it (not in
    // the video box, whose fields keep every key), and whether Tab moves it (not where the
    // pop-up's key map takes Tab itself). While a button holds it, Enter and a typed space press
    // that button instead of reaching the key map.
    bool focus_allowed() const;
    bool tab_moves_focus() const;
    void finish_dialog(Pending& pending);
    void list_popup(Pending& pending);
    void help_popup(Pending& pending);
    void save_popup(Pending& pending);
    void question_popup(Pending& pending);
    void about_popup(Pending& pending);
    void video_popup(Pending& pending);
    void rendered_popup(Pending& pending);
    void video_key(KeyCode code);
    // A press of the render result: 4 plays the file, 5 shows it in its folder, others close.
    void rendered_press(std::uint8_t press);
    // The slot layers, key curve and compare pop-ups, and the key curve's bar edit at the end of
    // the frame.
    void layers_popup(Pending& pending);
    void curve_popup(Pending& pending);
    void compare_popup(Pending& pending);
    void apply_bar_edit(const Pending::BarEdit& edit);
    // The sound area's panels: a slider group in columns (the graphic equaliser for "EQ"), and
    // the row of the reverb, velocity curve, equaliser and touch panels, with the words "not set
    // by the lists" over the last two when `note` is set.
    void panel_in_columns(Rect rect, std::string_view title, std::optional<Colour> accent,
                          std::span<const std::string_view> knobs, std::size_t columns);
    void bottom_row(Rect rect, bool note);

    App& app() { return *app_; }
    const App& app() const { return *app_; }
    kit::Toolkit& toolkit() { return *toolkit_; }

    // Window-side state shared by the drawing code.
    std::optional<std::uint64_t> list_memory;
    std::optional<std::string_view> title_sent;
    std::optional<Rect> keyboard_rect;
    std::int32_t wheel_steps = 0;
    float button_row_width = 0.0f;
    bool started = false;
    bool pointer_active = false;
    bool key_held = false;
    bool keyboard_live = false;
    // The status line as the frame being drawn shows it (when `status_painted`), kept until the
    // frame is presented.
    std::string painted_status;
    bool status_painted = false;

    // The audio result pop-up's copy of its path: for which file, and how the last copy went.
    std::optional<std::pair<std::filesystem::path, video::hand::CopyState>> result_copy;
    // The sound area's picture for views 1 and 3 (0) and view 2 (1), decoded on first use;
    // an inner none when the product has no picture it can show.
    std::array<std::optional<std::optional<SoundPicture>>, 2> pictures;

private:
    void paste(std::u32string_view text);

    std::unique_ptr<App> app_;
    std::unique_ptr<kit::Toolkit> toolkit_;
    std::optional<std::pair<float, float>> pointer_;
};

}  // namespace korvane::live::gui
