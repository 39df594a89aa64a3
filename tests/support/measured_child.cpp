/*
 * Runs a piece of work in a forked child and reports what it said, how far its resident memory
 * rose and how much processor time it used. The child resets its memory peak, limits its address
 * space, runs the work and sends the growth, a newline and the text through a pipe. The parent
 * reads until the pipe closes, killing the child once its time is up, and only then reaps it. The
 * answer is accepted only from a child that was not killed and ended with status 0.
 */
#include "support/measured_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace korvane_test {
namespace {

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        // A signal before any byte was written is no failure. A short write is none either: if
        // 4096 of 10000 bytes go, the loop carries on with 5904.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

long resident_kb(const char* field) {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return 0;
    const std::size_t length = std::strlen(field);
    long kb = 0;
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        // The colon makes the whole field name match, not just its beginning. From "VmRSS:   5120
        // kB" the scan below gets 5120; a missing field leaves 0.
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            std::sscanf(line + length + 1, "%ld", &kb);
            break;
        }
    }
    std::fclose(status);
    return kb;
}

void reset_resident_peak() {
    // "5" resets the peak to what the process holds now.
    if (const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC); fd >= 0) {
        (void)!::write(fd, "5", 1);
        ::close(fd);
    }
}

// The limit kill_after is wall-clock seconds from before the fork, while the seconds reported are
// processor time.
Measured measured_in_child(const std::function<std::string()>& work, double kill_after) {
    int pipe_fds[2];
    // Close-on-exec keeps programs started by the work from holding the write end open, which
    // would delay the parent's end of file.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
    std::fflush(nullptr);  // nothing buffered is written twice
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return {};
    }
    if (pid == 0) {
        ::close(pipe_fds[0]);
        // Where the kernel refuses, the peak a forked child starts with is at most what it holds
        // now anyway.
        reset_resident_peak();
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // Work that has lost its bound fails here by running out of room, rather than by taking
        // the machine's memory. (A sanitizer's runtime reserves terabytes of address space.)
        const rlim_t room = static_cast<rlim_t>(resident_kb("VmSize")) * 1024 + (rlim_t{2} << 30);
        // With a VmSize of 100000 kB the limit is 102400000 + 2147483648 = 2249883648 bytes.
        const rlimit limit{room, room};
        ::setrlimit(RLIMIT_AS, &limit);
#endif
        const long before = resident_kb("VmRSS");
        const std::string said = work();
        // Measured from the peak, so memory the work has already given back still counts.
        const long grown = resident_kb("VmHWM") - before;
        const std::string answer = std::to_string(grown) + "\n" + said;
        // _exit skips the exit handlers and static destructors copied from the parent.
        _exit(write_all(pipe_fds[1], answer.data(), answer.size()) ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    std::string answer;
    bool killed = false;
    for (;;) {
        const double ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (!killed && ran > kill_after) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
        // Waits at most 50 ms at a time, so the deadline is looked at even while the child is
        // silent.
        pollfd fd{pipe_fds[0], POLLIN, 0};
        if (::poll(&fd, 1, 50) < 0 && errno != EINTR) break;
        // A hang-up must reach the read too: its 0 is what ends the loop.
        if (!(fd.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[4096];
        const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        answer.append(buf, static_cast<std::size_t>(n));
    }
    Measured m;
    ::close(pipe_fds[0]);
    int wstatus = 0;
    rusage used{};
    // Reaping comes after reading, since a child with a long answer blocks on a full pipe until it
    // is drained. wait4 gives this one child's usage.
    while (::wait4(pid, &wstatus, 0, &used) < 0 && errno == EINTR) {
    }
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    m.seconds = seconds(used.ru_utime) + seconds(used.ru_stime);
    const auto line_end = answer.find('\n');
    if (killed || !WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0 || line_end == std::string::npos) return m;
    m.finished = true;
    // Only the first newline divides the answer, so the text may hold more: "5120\na\nb" gives
    // 5120 and "a\nb".
    m.grown_kb = std::stol(answer.substr(0, line_end));
    m.said = answer.substr(line_end + 1);
    return m;
}

}  // namespace korvane_test
