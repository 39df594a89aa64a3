#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "korvane/player/raise_sound_thread.hpp"

namespace {

// What a fresh thread of this process may do, found by trying it on a thread of its own: the
// rights come from the process's limits (RLIMIT_RTPRIO, RLIMIT_NICE) and capabilities, which a
// container or a desktop session may grant or not.
struct Rights {
    bool fifo = false;
    bool lower_nice = false;
};

Rights probe_rights() {
    Rights r;
    std::thread([&] {
        sched_param param{};
        param.sched_priority = 1;
        r.fifo = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    }).join();
    std::thread([&] {
        const auto tid = static_cast<id_t>(gettid());
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, tid);
        r.lower_nice = errno == 0 && nice > -20 && setpriority(PRIO_PROCESS, tid, nice - 1) == 0;
    }).join();
    return r;
}

TEST(RaiseSoundThread, TakesTheFifoClassOrALowerNiceValueWhenTheProcessMay) {
    const Rights rights = probe_rights();
    if (!rights.fifo && !rights.lower_nice) {
        GTEST_SKIP() << "this process may neither use the real-time FIFO class (RLIMIT_RTPRIO is 0 and it lacks "
                        "CAP_SYS_NICE) nor lower a thread's nice value (RLIMIT_NICE), so there is nothing to raise";
    }
    std::thread([&] {
        const auto tid = static_cast<id_t>(gettid());
        const int nice_before = getpriority(PRIO_PROCESS, tid);
        // A refusal is not reported, and errno is left as it was.
        errno = 1234;
        korvane::player::raise_sound_thread();
        EXPECT_EQ(errno, 1234);
        int policy = 0;
        sched_param param{};
        ASSERT_EQ(pthread_getschedparam(pthread_self(), &policy, &param), 0);
        if (rights.fifo) {
            EXPECT_EQ(policy, SCHED_FIFO);
            EXPECT_GT(param.sched_priority, 0);
        } else {
            EXPECT_EQ(policy, SCHED_OTHER);
            EXPECT_LT(getpriority(PRIO_PROCESS, tid), nice_before);
        }
    }).join();
}

}  // namespace
