#include <SDL.h>

#include <variant>

#include "korvane/live/gui/gui.hpp"
#include "korvane/live/gui/kit/sdl_input.hpp"
#include "korvane/live/gui/run.hpp"

namespace korvane::live::gui {
namespace {

// The desktop window's content: SDL's events become the frame's input, `Gui::update` draws the
// frame, and its commands go to SDL's window.
class MainWindow final : public WindowApp {
public:
    MainWindow(platform::window::Window& window, std::unique_ptr<App> app)
        : input_(window.sdl_window()), gui_(std::move(app)) {
        gui_.toolkit().attach_renderer();
    }

    void event(const SDL_Event& event) override { input_.add(event); }

    Next frame(platform::window::Window& window) override {
        // A close request from the window system reaches the frame, which may keep the window to
        // ask first; a window destroyed under the program (the shell notes it without a request)
        // cannot be kept.
        const bool asked = input_.closing();
        const bool gone = window.close_requested() && !shell_closing_ && !asked;
        shell_closing_ = window.close_requested();
        kit::FrameInput input = input_.take();
        window.clear(CANVAS.r / 255.0f, CANVAS.g / 255.0f, CANVAS.b / 255.0f);
        const kit::FrameOutput out = gui_.update(input);

        bool close = false, cancelled = false;
        for (const kit::Command& command : out.commands) {
            std::visit(
                [&]<class C>(const C& c) {
                    SDL_Window* sdl = window.sdl_window();
                    if constexpr (std::is_same_v<C, kit::Maximize>) {
                        if (c.on) SDL_MaximizeWindow(sdl);
                    } else if constexpr (std::is_same_v<C, kit::SetTitle>) {
                        SDL_SetWindowTitle(sdl, c.title.c_str());
                    } else if constexpr (std::is_same_v<C, kit::CancelClose>) {
                        cancelled = true;
                    } else {
                        close = true;
                    }
                },
                command);
        }
        return Next{.close = close || gone || (asked && !cancelled), .repaint = out.repaint_after};
    }

    void presented() override { gui_.presented(); }
    void end_unseen() override { gui_.end_app(); }

private:
    kit::SdlInput input_;
    Gui gui_;
    bool shell_closing_ = false;
};

}  // namespace

std::unique_ptr<WindowApp> main_window(platform::window::Window& window, std::unique_ptr<App> app) {
    return std::make_unique<MainWindow>(window, std::move(app));
}

}  // namespace korvane::live::gui
