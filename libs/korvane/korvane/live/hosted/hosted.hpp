#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "korvane/live/app.hpp"
#include "korvane/live/gui/gui.hpp"
#include "korvane/live/gui/kit/toolkit.hpp"
#include "korvane/player/host_render.hpp"

// The desktop application running inside a plug-in host: built in host mode at the host's rate
// from a fixed command line, its host render taken out for the host's audio thread, and its
// sound written as the one text the host keeps in its project.
//
// Threads: built, used and dropped on whichever host thread asked for it (the plug-in keeps it
// behind its own lock); building takes as long as the sound's engines do, and dropping waits for
// what the application still writes (the main window's stop). `prepare` runs on the host's
// user-interface thread. Everything here allocates; nothing runs on the audio thread.
namespace korvane::live::hosted {

class Hosted;

// A built application and the host render taken out of its player.
using Built = std::pair<Hosted, std::unique_ptr<player::HostRender>>;

class Hosted {
public:
    // Builds the application at `rate` Hz with its home folder `home` (none: no home was found,
    // and the application keeps no files and says so), then loads the `kept`
    // sound text when one is given. The error is the sentence of whatever refused: the command
    // line, the application, or the kept sound (no application is left running then).
    static std::expected<Built, std::string> create(std::uint32_t rate, std::optional<std::string_view> kept,
                                                    const std::optional<std::filesystem::path>& home);

    // The same with the application's services and the step that takes the host render out of
    // the player given by the caller (tests steer both).
    using TakeHostRender = std::function<std::unique_ptr<player::HostRender>(player::Player&)>;
    static std::expected<Built, std::string> create(std::uint32_t rate, std::optional<std::string_view> kept,
                                                    const std::optional<std::filesystem::path>& home, Services services,
                                                    TakeHostRender take);

    // A toolkit context for one editor window, with the fonts and options the desktop window's
    // toolkit gets: the kit installs them when it makes a context, the one place for both
    // windows. Fonts belong to the context, so each editor window prepares its own once, and a
    // newly built application needs none. Host's user-interface thread.
    static std::unique_ptr<gui::kit::Toolkit> prepare();

    // Dropping ends a running output recording and waits for the take writers before the
    // application goes (the main window's stop), so that a take played inside the host is on
    // disk when the host moves on.
    Hosted(Hosted&&) noexcept = default;
    Hosted& operator=(Hosted&&) noexcept = default;
    ~Hosted() = default;

    // The application's sound as the host keeps it: compact JSON, keys in byte order.
    std::string piano() const;

    App& app() noexcept { return gui_->app(); }
    const App& app() const noexcept { return gui_->app(); }
    // The main window the editor draws; it owns the application.
    gui::Gui& gui() noexcept { return *gui_; }

private:
    explicit Hosted(std::unique_ptr<gui::Gui> gui) noexcept : gui_(std::move(gui)) {}

    std::unique_ptr<gui::Gui> gui_;
};

// The sound text of `app` (what `Hosted::piano` gives).
std::string sound_text(const App& app);

}  // namespace korvane::live::hosted
