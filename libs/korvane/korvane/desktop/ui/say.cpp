/*
 * Writes "title: text" to the error stream and flushes it before opening the message box, so the
 * text is already out while the box waits to be dismissed.
 */
#include "korvane/desktop/ui/say.hpp"

#include <cstdio>
#include <string>

#include <SDL.h>

#include "korvane_base/env.hpp"

namespace korvane {
namespace {

bool has_display() {
    // A variable that is set but empty counts as no display.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (auto v = korvane_base::env::get(name); v && !v->empty()) return true;
    return false;
}

}  // namespace

void say(std::string_view title, std::string_view text) {
    const std::string line = std::string(title) + ": " + std::string(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    if (!has_display()) return;
    // SDL takes null-terminated strings, which a string_view need not be.
    const std::string t(title), body(text);
    SDL_ShowSimpleMessageBox(0, t.c_str(), body.c_str(), nullptr);
}

}  // namespace korvane
