#include "korvane/live/gui/gui_main.hpp"

#include <csignal>
#include <filesystem>
#include <system_error>

#include "korvane/desktop/home.hpp"
#include "korvane/desktop/ui/say.hpp"
#include "korvane/desktop/window_cli.hpp"
#include "korvane/desktop/workers.hpp"
#include "korvane/live/app.hpp"
#include "korvane/live/gui/run.hpp"
#include "korvane/product/product.hpp"

namespace korvane {
namespace {

constexpr std::uint8_t STOPPED_EARLY = 2;

std::uint8_t stop(std::string_view text) {
    say(product::current().name, text);
    return STOPPED_EARLY;
}

}  // namespace

std::uint8_t gui_main(std::span<const std::string> process_args) {
    (void)product::set_current(product::GUITAR);
    windowed();
    // Diagnostics to a closed error stream must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    HomeChoice found = home();
    // Started with nothing to open (from a desktop's menu, say), the program lives in its home;
    // with arguments it stays where it was started, so relative paths keep their meaning.
    if (found.folder && process_args.size() <= 1) {
        std::error_code ec;
        std::filesystem::current_path(*found.folder, ec);
    }
    auto args = WindowCli::read(process_args);
    if (!args) return stop(args.error().text);
    args->home = std::move(found.folder);
    args->keeps_files = found.kept;
    args->home_notes = std::move(found.notes);
    auto app = live::App::create(std::move(*args));
    if (!app) return stop(app.error());
    auto ran = live::gui::run(std::move(*app));
    // A file dialog or folder view the user left open ends with the program.
    desktop::stop_workers();
    if (!ran) return stop(ran.error());
    return 0;
}

}  // namespace korvane
