#include "korvane/player/raise_sound_thread.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace korvane::player {

namespace {

// A modest real-time priority: above every normal thread, below the system's own interrupt and
// watchdog threads and the usual audio server, as a "highest" but not "time critical" thread.
constexpr int FIFO_PRIORITY = 10;
// Without real-time rights, two nice steps up stands in for the same request.
constexpr int NICE_STEPS = 2;

}  // namespace

void raise_sound_thread() noexcept {
    const int saved_errno = errno;
    sched_param param{};
    param.sched_priority = FIFO_PRIORITY;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0) {
        // On Linux the nice value belongs to the thread, addressed by its thread id.
        const auto tid = static_cast<id_t>(gettid());
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, tid);
        if (errno == 0) setpriority(PRIO_PROCESS, tid, nice - NICE_STEPS);
    }
    errno = saved_errno;
}

}  // namespace korvane::player
