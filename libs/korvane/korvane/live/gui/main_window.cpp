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
        // A window taken away by the window system (not a close request the frame can answer)
        // is noted by the shell alone; it closes the program whatever is unsaved.
        const bool requested = window.close_requested() && !shell_closing_;
        shell_closing_ = window.close_requested();
        const bool asked = input_.closing();
        kit::FrameInput input = input_.take();
        if (requested && !asked) input.events.emplace_back(kit::CloseRequest{});
        const auto [w, h] = window.pixel_size();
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
        const bool closing = asked || requested;
        (void)w;
        (void)h;
        return Next{.close = close || (closing && !cancelled), .repaint = out.repaint_after};
    }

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
