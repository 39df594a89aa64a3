#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "korvane/live/app.hpp"
#include "korvane/live/gui/kit/frame_io.hpp"
#include "korvane/live/gui/kit/toolkit.hpp"
#include "korvane/live/gui/sound_picture.hpp"
#include "korvane/live/gui/widgets.hpp"
#include "korvane/live/key_code.hpp"

// The main window: owns the application and the little window-side state the drawing keeps
// between frames, and runs one frame at a time on the window's thread: keys, the application's
// tick, the canvas, the pop-up, the repaint wish, the title and the close request. The desktop
// window and the plug-in's editor both call `update`; a host carries out the commands it can.
// Frames allocate (the toolkit's buffers, texts); dropping the window ends a running recording
// and waits for the take writers before the application goes.
namespace korvane::live::gui {

class Gui {
public:
    // The fonts are baked once here; the painter is attached by the host once its GL context is
    // current (`toolkit().attach_renderer()`).
    explicit Gui(std::unique_ptr<App> app, std::unique_ptr<kit::Fonts> fonts = std::make_unique<kit::Fonts>());
    ~Gui();
    Gui(const Gui&) = delete;
    Gui& operator=(const Gui&) = delete;

    // One frame.
    kit::FrameOutput update(const kit::FrameInput& input);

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
