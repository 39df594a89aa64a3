#include "orvik/circuit/diag.hpp"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <ctime>
#include <fmt/format.h>
#include <pthread.h>
#include <unistd.h>

namespace orvik::circuit::diag {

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

std::string rounded_list(std::span<const double> values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ", ";
        // std::round rounds halves away from zero; the scaled value is formatted without further rounding.
        out += fmt::format("{:.3f}", std::round(values[i] * 1000.0) / 1000.0);
    }
    out += "]";
    return out;
}

std::string full_list(std::span<const double> values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("{}", values[i]);
    }
    out += "]";
    return out;
}

}  // namespace orvik::circuit::diag
