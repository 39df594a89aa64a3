#include <cstdlib>
#include <exception>
#include <string>

#include <SDL.h>
#include <fmt/format.h>

#include "korvane/desktop/shell.hpp"
#include "korvane/desktop/ui/say.hpp"
#include "korvane/product/product.hpp"
#include "korvane_base/fatal.hpp"

namespace korvane {
namespace {

// The exit status of a program stopped by a programming error, whichever thread met it.
constexpr int STOPPED = 101;

[[noreturn]] void stop_with(std::string body) {
    say(fmt::format("{} stopped", product::current().name), body);
    std::_Exit(STOPPED);
}

void on_fatal(std::string_view text, const std::source_location& where) noexcept {
    stop_with(fmt::format("panicked at {}:{}:{}:\n{}", where.file_name(), where.line(), where.column(), text));
}

// An exception nobody caught has no place of its own to report; its text is the message.
[[noreturn]] void on_terminate() noexcept {
    std::string body = "panicked at an uncaught exception";
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            body += fmt::format(":\n{}", e.what());
        } catch (...) {
        }
    } else {
        body = "panicked at a call of std::terminate";
    }
    stop_with(std::move(body));
}

// The window's clipboard while SDL's video runs; before and after, xclip's.
std::optional<std::expected<void, std::string>> sdl_clipboard(std::string_view text) {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return std::nullopt;
    if (SDL_SetClipboardText(std::string(text).c_str()) != 0)
        return std::unexpected(std::string("the clipboard: ") + SDL_GetError());
    return std::expected<void, std::string>{};
}

}  // namespace

void windowed() {
    // The hook this replaces only wrote to the error stream, which `fatal` does itself.
    (void)korvane_base::set_fatal_hook(on_fatal);
    std::set_terminate(on_terminate);
    desktop::set_window_clipboard(sdl_clipboard);
}

}  // namespace korvane
