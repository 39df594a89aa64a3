#pragma once
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

// A program run to its end in a child process with its output streams closed, and its own
// figures as the kernel kept them (wait4): what the benchmarks that measure the built tool as a
// user runs it share. Blocks the caller until the child ends.
namespace bench_support {

struct Measured {
    double cpu = 0.0;   // user and system seconds of the child and its threads
    double wall = 0.0;  // seconds
    double peak_bytes = 0.0;
    bool ok = false;  // it ran and ended with status 0
};

inline double monotonic_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// `argv[0]` is looked up on the PATH when it names no folder.
inline Measured run_quiet(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const double start = monotonic_seconds();
    const pid_t pid = fork();
    if (pid == 0) {
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) {
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
        }
        execvp(args[0], args.data());
        _exit(127);
    }
    Measured m;
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return m;
    m.wall = monotonic_seconds() - start;
    const auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
    m.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    m.peak_bytes = 1024.0 * static_cast<double>(usage.ru_maxrss);
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return m;
}

}  // namespace bench_support
