#pragma once
#include <sys/syscall.h>
#include <sys/types.h>

#include <fstream>
#include <sstream>
#include <string>

namespace korvane_test {

// Whether the thread or process `task` is asleep inside an open call: a writer that opened a FIFO
// before any reader did waits there. Read from the kernel's view of the task, so a test can start
// its reader once the writer is seen waiting rather than after a guessed delay.
inline bool waiting_in_open(pid_t task) {
    const std::string at = "/proc/" + std::to_string(task) + "/";
    std::ifstream call(at + "syscall");
    long number = -1;
    if (!(call >> number) || number != SYS_openat) return false;
    // The third field of stat is the state: S, asleep until woken.
    std::ifstream stat(at + "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'S';
}

}  // namespace korvane_test
