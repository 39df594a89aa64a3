#pragma once
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "support/built_paths.hpp"

extern char** environ;

namespace korvane_test {

// What a run of the built command-line tool gave back.
struct ToolRun {
    std::string out;
    std::string err;
    int status = -1;  // the exit status, or -1 when the program did not exit normally (a crash)
    long peak_kb = 0;  // the most resident memory the program was seen to hold, in KiB
    // The processor time the program spent (user and system), not the time it waited for a core:
    // tests run many at once, and a program kept waiting by its neighbours has not been slow. A
    // program that waits without working is caught by the run's `kill_after` instead.
    double seconds = 0;
};

// The high-water mark of a running process's resident memory (VmHWM), in KiB; 0 once it is
// gone. Read from the process's own memory map: the wait's ru_maxrss would also count this test
// program's memory, which a spawned child's maximum takes over at its exec.
inline long resident_peak_kb(pid_t pid) {
    FILE* status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (status == nullptr) return 0;
    long kb = 0;
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
    std::fclose(status);
    return kb;
}

// This process's environment with `changes` applied: "NAME=value" sets a variable, a bare
// "NAME" removes it.
inline std::vector<std::string> environment_with(const std::vector<std::string>& changes) {
    std::vector<std::string> out;
    const auto named = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        bool changed = false;
        for (const auto& c : changes) changed = changed || named(c) == named(entry);
        if (!changed) out.push_back(entry);
    }
    for (const auto& c : changes)
        if (c.find('=') != std::string::npos) out.push_back(c);
    return out;
}

// Runs `program` as a child process with these arguments after `argv0`, with no input and this
// process's environment changed by `env` (see environment_with), and collects both streams
// whole. A child still running after `kill_after` seconds (0: never) is killed, so a program that
// waits for ever fails its test instead of holding it.
inline ToolRun run_program(const std::string& program, const std::vector<std::string>& args, const std::string& argv0,
                           const std::vector<std::string>& env = {}, double kill_after = 0) {
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(argv0.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_text = environment_with(env);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const auto started = std::chrono::steady_clock::now();
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out_pipe[1]);
    close(err_pipe[1]);
    ToolRun run;
    if (spawned == 0) {
        // A first look at once: the spawn returns after the exec, and a refusal may end the
        // program before the first 10 ms wake, leaving nothing to read its memory from.
        run.peak_kb = resident_peak_kb(pid);
        pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
        std::string* sinks[2] = {&run.out, &run.err};
        int open = 2;
        // Woken every 10 ms to look at the child's memory while it runs.
        bool killed = false;
        while (open > 0 && poll(fds, 2, 10) >= 0) {
            run.peak_kb = std::max(run.peak_kb, resident_peak_kb(pid));
            const std::chrono::duration<double> ran = std::chrono::steady_clock::now() - started;
            if (kill_after > 0 && ran.count() > kill_after && !killed) {
                kill(pid, SIGKILL);
                killed = true;
            }
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buf[65536];
                const ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    sinks[i]->append(buf, static_cast<std::size_t>(n));
                } else {
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
        int wstatus = 0;
        rusage usage{};
        wait4(pid, &wstatus, 0, &usage);
        const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
        run.seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
        run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
        // A child that ended before its first look (a refusal at once) is given the system's
        // count instead: the larger of its own peak and this program's at the spawn, so an upper
        // bound of what it held.
        if (run.peak_kb == 0) run.peak_kb = usage.ru_maxrss;
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    return run;
}

// Runs the tool (KORVANE_CLI) so, with no time limit.
inline ToolRun run_tool(const std::vector<std::string>& args, const std::string& argv0 = KORVANE_CLI,
                        const std::vector<std::string>& env = {}) {
    return run_program(KORVANE_CLI, args, argv0, env);
}

}  // namespace korvane_test
