#include "orvik/circuit/diag.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

namespace orvik::circuit::diag {
namespace {

// Room for any double in fixed notation with three decimals (up to 309 integer digits).
constexpr std::size_t number_room = 352;

}  // namespace

void write_stderr(std::string_view text) noexcept {
    // Block SIGPIPE on this thread for the write and swallow one it caused, without touching the
    // process-wide disposition that the program may have chosen.
    sigset_t pipe_set, old_set, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    const bool masked = pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set) == 0;
    bool was_pending = false;
    if (masked && sigpending(&pending) == 0) was_pending = sigismember(&pending, SIGPIPE) == 1;
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t w = ::write(STDERR_FILENO, data, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        data += w;
        left -= static_cast<std::size_t>(w);
    }
    if (masked) {
        if (!was_pending && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
            const timespec no_wait{};
            while (sigtimedwait(&pipe_set, nullptr, &no_wait) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    }
}

Writer& Writer::text(std::string_view s) noexcept {
    while (!s.empty()) {
        if (used_ == buf_.size()) flush();
        const std::size_t take = std::min(s.size(), buf_.size() - used_);
        s.copy(buf_.data() + used_, take);
        used_ += take;
        s.remove_prefix(take);
    }
    return *this;
}

Writer& Writer::exponent3(double x) noexcept {
    char num[number_room];
    const auto r = std::to_chars(num, num + number_room, x, std::chars_format::scientific, 3);
    return text(std::string_view(num, static_cast<std::size_t>(r.ptr - num)));
}

Writer& Writer::rounded_list(std::span<const double> values) noexcept {
    text("[");
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text(", ");
        // std::round takes halves away from zero; the fixed form then adds no rounding of its own.
        const double r = std::round(values[i] * 1000.0) / 1000.0;
        char num[number_room];
        const auto res = std::to_chars(num, num + number_room, r, std::chars_format::fixed, 3);
        text(std::string_view(num, static_cast<std::size_t>(res.ptr - num)));
    }
    return text("]");
}

Writer& Writer::full_list(std::span<const double> values) noexcept {
    text("[");
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text(", ");
        char num[number_room];
        const auto res = std::to_chars(num, num + number_room, values[i]);
        text(std::string_view(num, static_cast<std::size_t>(res.ptr - num)));
    }
    return text("]");
}

void Writer::flush() noexcept {
    if (used_ == 0) return;
    write_stderr(std::string_view(buf_.data(), used_));
    used_ = 0;
}

}  // namespace orvik::circuit::diag
