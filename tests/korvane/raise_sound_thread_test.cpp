#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

#include "korvane/player/raise_sound_thread.hpp"

namespace {

TEST(RaiseSoundThread, RaisesOrLeavesTheThreadAsItWas) {
    // The system may refuse both requests (no real-time rights, a container): the thread then
    // keeps its priority, and nothing is reported. It must never end lower, nor disturb errno.
    std::thread([] {
        const auto tid = static_cast<id_t>(gettid());
        const int nice_before = getpriority(PRIO_PROCESS, tid);
        errno = 1234;
        korvane::player::raise_sound_thread();
        EXPECT_EQ(errno, 1234);
        int policy = 0;
        sched_param param{};
        ASSERT_EQ(pthread_getschedparam(pthread_self(), &policy, &param), 0);
        if (policy == SCHED_FIFO) {
            EXPECT_GT(param.sched_priority, 0);
        } else {
            EXPECT_LE(getpriority(PRIO_PROCESS, tid), nice_before);
        }
    }).join();
}

}  // namespace
