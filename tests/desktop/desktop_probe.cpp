// Tries the desktop services by hand on a real desktop (or under xvfb-run):
//   desktop_probe midi-file [SECONDS]   the MIDI file dialog; prints the chosen path
//   desktop_probe colour [SECONDS]      the colour dialog; prints the chosen colour
//   desktop_probe say TITLE TEXT        a message box
//   desktop_probe show PATH             shows a file in the file manager
//   desktop_probe open TARGET           opens a file, folder or address
//   desktop_probe copy TEXT             puts text on the clipboard
//   desktop_probe home                  the home folder the start-up would choose
//   desktop_probe os                    the system's name for the details
// With SECONDS, a dialog still open then is closed the way the program closes it at its end.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "korvane/browse/browse.hpp"
#include "korvane/desktop/home.hpp"
#include "korvane/desktop/shell.hpp"
#include "korvane/desktop/ui/say.hpp"
#include "korvane/desktop/workers.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Polls as the window does each frame, until the answer comes or the time is up.
template <class T>
int wait_for(korvane::chan::OneReceiver<std::optional<T>> rx, std::optional<double> seconds, auto show) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds.value_or(1e9));
    for (;;) {
        auto polled = rx.try_receive();
        if (auto* answer = std::get_if<std::optional<T>>(&polled)) {
            if (*answer) std::puts(show(**answer).c_str());
            else std::puts("(nothing chosen)");
            korvane::desktop::stop_workers();
            return 0;
        }
        if (std::holds_alternative<korvane::chan::Gone>(polled)) {
            std::puts("(the dialog went without answering)");
            return 1;
        }
        if (Clock::now() > until) {
            std::puts("(still open; closing it)");
            korvane::desktop::stop_workers();
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
}

int report(const std::expected<void, std::string>& done) {
    if (done) return 0;
    std::fprintf(stderr, "%s\n", done.error().c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    korvane::windowed();
    const std::string what = argc > 1 ? argv[1] : "";
    const std::string arg = argc > 2 ? argv[2] : "";
    const std::optional<double> seconds = argc > 2 ? std::optional(std::stod(arg)) : std::nullopt;
    if (what == "midi-file")
        return wait_for(korvane::browse::midi_file(std::nullopt, std::nullopt), seconds,
                        [](const std::filesystem::path& p) { return p.string(); });
    if (what == "colour")
        return wait_for(korvane::browse::colour({255, 128, 0}), seconds, [](const korvane::browse::Rgb& c) {
            return fmt::format("{} {} {}", c[0], c[1], c[2]);
        });
    if (what == "say" && argc > 3) {
        korvane::say(argv[2], argv[3]);
        return 0;
    }
    if (what == "show" && argc > 2) {
        const int status = report(korvane::desktop::show_in_folder(arg));
        korvane::desktop::stop_workers();
        return status;
    }
    if (what == "open" && argc > 2) return report(korvane::desktop::open(arg));
    if (what == "copy" && argc > 2) return report(korvane::desktop::copy(arg));
    if (what == "home") {
        const auto home = korvane::home();
        for (const auto& note : home.notes) std::puts(note.c_str());
        std::puts(home.folder ? home.folder->c_str() : home.kept ? "(none: the working folder)" : "(none: nothing is kept)");
        return 0;
    }
    if (what == "os") {
        std::puts(korvane::desktop::os_version().c_str());
        return 0;
    }
    std::fputs("usage: desktop_probe midi-file|colour [SECONDS] | say TITLE TEXT | show PATH | open TARGET | copy TEXT | "
               "home | os\n",
               stderr);
    return 2;
}
