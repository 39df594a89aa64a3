#include "platform/term/terminal.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "korvane_base/os_error.hpp"
#include "platform/term/last_resort.hpp"

namespace platform::term {

namespace {

using Clock = std::chrono::steady_clock;

// How long an ESC waits for the rest of a sequence: a sequence's bytes come in one burst, a
// person pressing Esc and then another key takes far longer.
constexpr std::chrono::milliseconds escape_wait{25};

std::unexpected<std::string> os_error() { return std::unexpected(korvane_base::os_error_text(errno)); }

// write(2) of every byte, through interruptions; false on any other failure. Safe in signal
// handlers.
bool write_all(int fd, const char* data, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

Terminal::Terminal(int input, int output) noexcept : input_(input), output_(output) {}

Terminal::~Terminal() {
    restore();
    if (watched_) last_resort::release(this);
}

void Terminal::watch() noexcept {
    if (watched_) return;
    watched_ = true;
    last_resort::guard(this);
}

std::expected<void, std::string> Terminal::raw() {
    if (raw_.load(std::memory_order_relaxed)) return {};
    struct termios t {};
    if (tcgetattr(input_, &t) != 0) return os_error();
    saved_ = t;
    cfmakeraw(&t);
    watch();
    raw_.store(true, std::memory_order_release);
    if (tcsetattr(input_, TCSANOW, &t) != 0) {
        const int e = errno;
        raw_.store(false, std::memory_order_relaxed);
        return std::unexpected(korvane_base::os_error_text(e));
    }
    return {};
}

std::expected<void, std::string> Terminal::switch_on(std::atomic<bool>& flag, std::string_view sequence) {
    if (flag.load(std::memory_order_relaxed)) return {};
    watch();
    flag.store(true, std::memory_order_release);
    return write(sequence);
}

std::expected<void, std::string> Terminal::alternate_screen() { return switch_on(alternate_, "\x1b[?1049h"); }

std::expected<void, std::string> Terminal::capture_mouse() {
    // 1000: presses and releases; 1002: moves while a button is held; 1006: the SGR form, which
    // has no limit on columns and tells which button was released.
    return switch_on(mouse_, "\x1b[?1000h\x1b[?1002h\x1b[?1006h");
}

std::expected<void, std::string> Terminal::show_cursor(bool shown) {
    if (shown) {
        if (!cursor_hidden_.exchange(false)) return {};
        return write("\x1b[?25h");
    }
    return switch_on(cursor_hidden_, "\x1b[?25l");
}

std::expected<Size, std::string> Terminal::size() const {
    struct winsize w {};
    if (ioctl(output_, TIOCGWINSZ, &w) != 0 && ioctl(input_, TIOCGWINSZ, &w) != 0) return os_error();
    return Size{w.ws_col, w.ws_row};
}

std::expected<void, std::string> Terminal::write(std::string_view bytes) {
    if (!write_all(output_, bytes.data(), bytes.size())) return os_error();
    return {};
}

// Reads what is there and decodes it; true when an event became ready.
std::expected<bool, std::string> Terminal::read_some() {
    char buffer[4096];
    const ssize_t n = ::read(input_, buffer, sizeof buffer);
    if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) return false;
        return os_error();
    }
    if (n == 0) return std::unexpected(std::string("the terminal's input has ended"));
    decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    return false;
}

std::expected<bool, std::string> Terminal::wait(std::chrono::milliseconds timeout) {
    if (ready_) return true;
    // A new size is noticed here, at every wait: the callers wait at least every 50 ms, and no
    // SIGWINCH handler has to be shared with the rest of the process.
    if (const auto now_size = size()) {
        if (last_size_ && *last_size_ != *now_size) ready_ = ResizeEvent{*now_size};
        last_size_ = *now_size;
        if (ready_) return true;
    }
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (auto e = decoder_.next()) {
            ready_ = *e;
            if (!decoder_.waiting()) held_since_.reset();
            return true;
        }
        const auto now = Clock::now();
        if (decoder_.waiting()) {
            if (!held_since_) held_since_ = now;
            if (now >= *held_since_ + escape_wait) {
                decoder_.flush();
                held_since_.reset();
                continue;
            }
        } else {
            held_since_.reset();
        }
        // A held ESC whose time runs out after the deadline is settled by a later wait.
        if (now >= deadline) return false;
        auto until = deadline;
        if (held_since_ && *held_since_ + escape_wait < until) until = *held_since_ + escape_wait;
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        struct pollfd p {input_, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(ms));
        if (r < 0) {
            if (errno == EINTR) return false;
            return os_error();
        }
        if (r == 0) continue;
        if (p.revents & POLLNVAL) return std::unexpected(korvane_base::os_error_text(EBADF));
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            if (auto got = read_some(); !got) return std::unexpected(got.error());
        }
    }
}

std::expected<Event, std::string> Terminal::read() {
    while (!ready_) {
        if (auto got = wait(std::chrono::hours(1)); !got) return std::unexpected(got.error());
    }
    const Event e = *ready_;
    ready_.reset();
    return e;
}

void Terminal::restore() noexcept {
    const int saved_errno = errno;
    // Longest case: every sequence below.
    char bytes[64];
    std::size_t n = 0;
    const auto add = [&](std::string_view s) {
        for (const char c : s) bytes[n++] = c;
    };
    if (mouse_.exchange(false)) add("\x1b[?1006l\x1b[?1002l\x1b[?1000l");
    if (alternate_.exchange(false)) add("\x1b[0m\x1b[?1049l");
    if (cursor_hidden_.exchange(false)) add("\x1b[?25h");
    if (n > 0) write_all(output_, bytes, n);
    if (raw_.exchange(false)) tcsetattr(input_, TCSANOW, &saved_);
    errno = saved_errno;
}

}  // namespace platform::term
