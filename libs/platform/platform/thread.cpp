#include "platform/thread.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace platform::thread {

namespace {

struct Step {
    // A real-time priority above every normal thread and below the system's own interrupt and
    // watchdog threads (which sit at 50 and 99) and the usual audio server.
    int fifo;
    // Without real-time rights, this many nice steps up stand in for the same request.
    int nice_steps;
};

constexpr Step step_of(Priority priority) noexcept {
    switch (priority) {
        case Priority::Audio: return {20, 10};
        case Priority::High: break;
    }
    return {10, 2};
}

}  // namespace

void raise(Priority priority) noexcept {
    const int saved_errno = errno;
    const Step step = step_of(priority);
    sched_param param{};
    param.sched_priority = step.fifo;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0) {
        // On Linux the nice value belongs to the thread, addressed by its thread id.
        const auto tid = static_cast<id_t>(gettid());
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, tid);
        if (errno == 0) setpriority(PRIO_PROCESS, tid, std::max(nice - step.nice_steps, -20));
    }
    errno = saved_errno;
}

void lower(int nice_steps) noexcept {
    const int saved_errno = errno;
    const auto tid = static_cast<id_t>(gettid());
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, tid);
    if (errno == 0) setpriority(PRIO_PROCESS, tid, std::min(nice + nice_steps, 19));
    errno = saved_errno;
}

void set_name(std::string_view name) noexcept {
    std::array<char, 16> buffer{};
    const auto n = std::min(name.size(), buffer.size() - 1);
    std::copy_n(name.data(), n, buffer.data());
    pthread_setname_np(pthread_self(), buffer.data());
}

}  // namespace platform::thread
