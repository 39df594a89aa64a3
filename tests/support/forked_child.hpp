#pragma once
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace korvane_test {

// Waits for a forked child to end and says whether it ended with status 0, adding a failure
// that names child number `child` when it did not. A child that hangs is killed after a minute,
// so the fault fails the test instead of holding the run; a working one ends in milliseconds.
inline bool forked_child_ended_well(pid_t pid, int child) {
    using namespace std::chrono_literals;
    int status = 0;
    pid_t ended = 0;
    for (int look = 0; look < 6000 && (ended = ::waitpid(pid, &status, WNOHANG)) == 0; ++look)
        std::this_thread::sleep_for(10ms);
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "child " << child << " still ran after a minute";
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "child " << child << " ended with status " << status;
        return false;
    }
    return true;
}

}  // namespace korvane_test
