/*
 * Asks the window system for the usable bounds of SDL's display 0 and for the DPI held in the X
 * resource database. Each call stands alone: the DPI is read over an X connection opened and
 * closed within it, and a failed query gives nothing or 96 rather than an error.
 */
#include "korvane/desktop/ui/screen.hpp"

#include <string_view>

#include <SDL.h>
#include <X11/Xlib.h>

#include "korvane_base/decimal.hpp"

namespace korvane::desktop {

std::optional<WorkArea> usable_area() {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return std::nullopt;
    SDL_Rect r{};
    if (SDL_GetDisplayUsableBounds(0, &r) != 0) return std::nullopt;
    return WorkArea{double(r.x), double(r.y), double(r.w), double(r.h)};
}

double xft_dpi() {
    constexpr double fallback = 96;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return fallback;
    double dpi = fallback;
    // The resource database as xrdb loaded it: one "name:\tvalue" a line.
    if (const char* resources = XResourceManagerString(display)) {
        // This views memory that belongs to the X connection, so the display is closed only after
        // the last line is read.
        std::string_view all = resources;
        while (!all.empty()) {
            const std::size_t end = all.find('\n');
            std::string_view line = all.substr(0, end);
            all = end == std::string_view::npos ? std::string_view() : all.substr(end + 1);
            constexpr std::string_view key = "Xft.dpi:";
            if (!line.starts_with(key)) continue;
            line.remove_prefix(key.size());
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
            // "Xft.dpi:\t144" gives 144. A value that cannot be read or is not above zero leaves
            // `dpi` as it was, and of several good lines the last one counts.
            if (auto v = korvane_base::read_decimal(line, {}); v && *v > 0) dpi = *v;
        }
    }
    XCloseDisplay(display);
    return dpi;
}

}  // namespace korvane::desktop
