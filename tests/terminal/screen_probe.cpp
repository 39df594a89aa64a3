// A full-screen program for the terminal tests: it takes the terminal the way the tool's
// full-screen command does (raw mode, alternate screen, mouse capture, signals to stop), draws a
// frame with every style, a line longer than any test pane and more lines than its rows, shows
// the last event it read, and ends as the key asks:
//   q: a normal end; e: an error returned (status 2); f: korvane_base::fatal; s: SIGSEGV.
// SIGTERM, SIGINT and SIGHUP end it as q does.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "korvane_base/fatal.hpp"
#include "platform/interrupt.hpp"
#include "platform/term/screen.hpp"
#include "platform/term/terminal.hpp"

namespace {

using namespace platform::term;

// Gives the text shown after "last: ", which screen_test.cpp compares literally: Ctrl with c
// becomes "Char U+0063 Ctrl". The name is looked up by the key's enum value, so the table must
// keep the order of Key, and a key added there needs its name at the same place here. Modifiers
// are appended in the fixed order Shift, Alt, Ctrl.
std::string describe(const Event& e) {
    static constexpr const char* keys[] = {"Char", "Enter", "Tab", "BackTab", "Backspace", "Esc", "Up", "Down",
                                           "Left", "Right", "Home", "End", "PageUp", "PageDown", "Insert", "Delete",
                                           "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12"};
    if (const auto* k = std::get_if<KeyEvent>(&e)) {
        std::string text = keys[static_cast<int>(k->key)];
        if (k->key == Key::Char) text += fmt::format(" U+{:04X}", static_cast<unsigned>(k->character));
        if (k->modifiers & Shift) text += " Shift";
        if (k->modifiers & Alt) text += " Alt";
        if (k->modifiers & Ctrl) text += " Ctrl";
        return text;
    }
    if (const auto* m = std::get_if<MouseEvent>(&e)) {
        return fmt::format("mouse {} button {} at {},{}", static_cast<int>(m->kind), static_cast<int>(m->button),
                           m->column, m->row);
    }
    // Whatever is neither a key nor a mouse event must be a resize; std::get throws on any other
    // alternative.
    const auto& r = std::get<ResizeEvent>(e);
    return fmt::format("resize {}x{}", r.size.columns, r.size.rows);
}

Style style(Colour foreground, Colour background = Named::Default, bool bold = false) {
    return Style{foreground, background, bold};
}

// Builds 60 rows: five fixed ones, then "row 5" to "row 59", each label equal to its index from 0.
// A pane of 10 rows therefore ends with "row 9". The fourth row is 30 + 30 + 3 = 63 columns wide,
// so END shows only in a pane at least that wide. The test finds the last event on row 4 and the
// styles by column, so moving a span means changing its table too.
Frame frame(const std::string& last) {
    const Style plain{};
    Frame f = {
        {{"BOLD", style(Named::Default, Named::Default, true)}, {" ", plain}, {"K", style(Named::Black, Named::White)},
         {"R", style(Named::Red)}, {"G", style(Named::Green)}, {"Y", style(Named::Yellow)}, {"B", style(Named::Blue)},
         {"C", style(Named::Cyan)}, {"W", style(Named::White)}, {"D", style(Named::DarkGrey)}},
        {{"k", style(Named::White, Named::Black)}, {"r", style(Named::Default, Named::Red)},
         {"g", style(Named::Default, Named::Green)}, {"y", style(Named::Default, Named::Yellow)},
         {"b", style(Named::Default, Named::Blue)}, {"c", style(Named::Default, Named::Cyan)},
         {"w", style(Named::Black, Named::White)}, {"d", style(Named::Default, Named::DarkGrey)}},
        {{"RGB", style(Colour::rgb(50, 54, 66), Colour::rgb(30, 34, 44))}, {"MIX", style(Named::Black, Named::Yellow, true)}},
        {{std::string(30, 'a'), plain}, {std::string(30, 'b'), plain}, {"END", plain}},
        {{"last: " + last, plain}},
    };
    for (int i = 5; i < 60; ++i) f.push_back({{fmt::format("row {}", i), plain}});
    return f;
}

enum class End { Normal, Error, Fatal, Segv };

// Each pass looks for a signal, draws, waits for input and reads at most one event, so an event is
// shown by the next pass's draw.
End run(Terminal& terminal) {
    Screen screen(terminal);
    std::string last = "none";
    for (;;) {
        if (platform::Interrupt::raised()) return End::Normal;
        // The size is asked for anew on each pass, so a resized pane gets a fitting frame; when it
        // can't be read, the pass goes on without drawing.
        if (const auto size = terminal.size()) {
            if (!screen.draw(frame(last), *size)) return End::Error;
        }
        // The short wait bounds how long a raised signal goes unnoticed. An empty result is a
        // failure, while a false inside it only means that no input came in time.
        const auto ready = terminal.wait(std::chrono::milliseconds(50));
        if (!ready) return End::Error;
        if (!*ready) continue;
        const auto e = terminal.read();
        if (!e) return End::Error;
        last = describe(*e);
        // Only a bare letter ends the probe: with Ctrl or Alt held it is merely shown, as is any
        // other key.
        if (const auto* k = std::get_if<KeyEvent>(&*e); k && k->key == Key::Char && k->modifiers == NoModifier) {
            switch (k->character) {
                case U'q': return End::Normal;
                case U'e': return End::Error;
                case U'f': return End::Fatal;
                case U's': return End::Segv;
                default: break;
            }
        }
    }
}

}  // namespace

int main() {
    // Declared outside the block because it is read after the terminal object is gone.
    End end;
    {
        // Made before the terminal and destroyed after it, so the signals are watched for as long
        // as the terminal is changed.
        const platform::Interrupt interrupt{SIGINT, SIGTERM, SIGHUP};
        Terminal terminal(STDIN_FILENO, STDOUT_FILENO);
        for (auto step : {&Terminal::raw, &Terminal::alternate_screen, &Terminal::capture_mouse}) {
            if (auto done = (terminal.*step)(); !done) {
                std::fprintf(stderr, "error: %s\n", done.error().c_str());
                return 2;
            }
        }
        end = run(terminal);
        // Both happen inside the block, while the terminal is still taken and before its
        // destructor has run, so the test sees whether the screen comes back on these ends too.
        if (end == End::Fatal) korvane_base::fatal("the probe stops on purpose");
        if (end == End::Segv) std::raise(SIGSEGV);
    }
    // Printed after the block has destroyed the terminal object, so that the message lands on the
    // restored screen, where the test looks for it.
    if (end == End::Error) {
        std::fputs("error: the probe ends with an error\n", stderr);
        return 2;
    }
    return 0;
}
