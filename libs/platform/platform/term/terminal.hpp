#pragma once
#include <termios.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/term/decoder.hpp"
#include "platform/term/event.hpp"

namespace platform::term {

class Screen;

// A terminal on a pair of file descriptors: the tool passes its standard input and output,
// tests a pseudo-terminal. It switches raw mode, the alternate screen, mouse capture and the
// cursor by termios and xterm sequences, and reads keys, clicks and new sizes.
//
// Whatever it switched on, `restore` switches off again, with write(2) and tcsetattr alone on
// state saved when it was switched on, so signal handlers and the fatal hook may call it; the
// destructor does too. From its first switch until it is dropped the terminal is the process's
// one to give back when the program stops on a crash signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT: restored, then the signal's own action) or a `korvane_base::fatal` (restored, the
// stop text shown again on the normal screen, then the previous hook).
//
// Used from one thread (the command's); `restore` from any. Errors are the system's text,
// e.g. "Inappropriate ioctl for device (os error 25)" for raw mode on something not a terminal.
class Terminal {
public:
    Terminal(int input, int output) noexcept;
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Keys arrive one by one, unechoed, with Ctrl+C as a key (the effect of cfmakeraw).
    std::expected<void, std::string> raw();
    // The alternate screen: what the terminal showed comes back at `restore`.
    std::expected<void, std::string> alternate_screen();
    // Presses, drags and releases of every button, and the wheel, in SGR form.
    std::expected<void, std::string> capture_mouse();
    std::expected<void, std::string> show_cursor(bool shown);

    // The window's size in cells.
    std::expected<Size, std::string> size() const;

    // Waits up to `timeout` for an event; false when none came, or when a signal cut the wait
    // short (so the caller looks at its flags). An ESC waits up to 25 ms more for the rest of
    // its sequence.
    std::expected<bool, std::string> wait(std::chrono::milliseconds timeout);
    // The next event, waiting for it as long as it takes.
    std::expected<Event, std::string> read();

    // Writes all of `bytes`.
    std::expected<void, std::string> write(std::string_view bytes);

    void restore() noexcept;
    // Whether the alternate screen is on: what is written now is gone at `restore`.
    bool on_alternate_screen() const noexcept { return alternate_.load(std::memory_order_relaxed); }

private:
    friend class Screen;

    std::expected<void, std::string> switch_on(std::atomic<bool>& flag, std::string_view sequence);
    void watch() noexcept;
    std::expected<bool, std::string> read_some();

    int input_;
    int output_;
    struct termios saved_ {};
    // What is switched on; each is set before its sequence goes out, so that a stop halfway
    // still undoes it.
    std::atomic<bool> raw_{false};
    std::atomic<bool> alternate_{false};
    std::atomic<bool> mouse_{false};
    std::atomic<bool> cursor_hidden_{false};
    bool watched_ = false;

    Decoder decoder_;
    std::optional<Event> ready_;
    std::optional<std::chrono::steady_clock::time_point> held_since_;
    std::optional<Size> last_size_;
};

}  // namespace platform::term
