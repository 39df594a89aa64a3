#include "korvane/desktop/workers.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "korvane/desktop/spawn.hpp"
#include "korvane_base/os_error.hpp"

namespace korvane::desktop {
namespace {

struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
};

struct Registry {
    std::mutex lock;
    bool stopping = false;
    // Helpers being waited on, by process descriptor: a signal sent through one reaches that
    // process or none, never another that took over its number after it was reaped.
    std::vector<int> children;
    std::vector<Worker> workers;
};

// Never destroyed: a worker still running at exit must not meet a destroyed registry.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

// Joins the workers whose bodies have returned; under the registry's lock. Their threads have
// nothing left to run, so the join does not wait on anything that takes the lock.
void join_finished(std::vector<Worker>& workers) {
    std::erase_if(workers, [](Worker& w) {
        if (!w.done->load(std::memory_order_acquire)) return false;
        w.thread.join();
        return true;
    });
}

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

void pidfd_signal(int fd, int sig) { ::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0); }

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// A pipe whose two ends close on exec; the child gets its end through dup2.
bool make_pipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads what `fd` holds now; closes it at its end or on an error.
void read_available(int& fd, std::string& into) {
    char buffer[4096];
    while (fd >= 0) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            close_fd(fd);
        } else if (errno == EAGAIN) {
            return;
        }
    }
}

// SIGPIPE held back on this thread while a helper's input is written: a helper that quits
// early gives EPIPE instead of ending us, whatever the program's own SIGPIPE setting is.
class SigpipeHeld {
public:
    SigpipeHeld() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, &old_);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeHeld() {
        sigset_t pending;
        sigpending(&pending);
        if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            const timespec now{0, 0};
            sigtimedwait(&pipe, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeHeld(const SigpipeHeld&) = delete;
    SigpipeHeld& operator=(const SigpipeHeld&) = delete;

private:
    sigset_t old_{};
    bool was_pending_ = false;
};

}  // namespace

void start_worker(std::move_only_function<void()> body) {
    Registry& r = registry();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard guard(r.lock);
    if (r.stopping) return;
    join_finished(r.workers);
    try {
        std::thread thread([body = std::move(body), done]() mutable {
            body();
            // Dropped here, so whatever the body's channel still holds is released before the
            // thread counts as finished.
            body = nullptr;
            done->store(true, std::memory_order_release);
        });
        r.workers.push_back(Worker{std::move(thread), std::move(done)});
    } catch (const std::system_error&) {
        // No thread to be had: the body goes unstarted, as when stopping.
    }
}

void stop_workers() {
    Registry& r = registry();
    std::vector<Worker> workers;
    {
        std::lock_guard guard(r.lock);
        r.stopping = true;
        for (int fd : r.children) pidfd_signal(fd, SIGTERM);
        workers.swap(r.workers);
    }
    for (Worker& w : workers) w.thread.join();
    std::lock_guard guard(r.lock);
    r.stopping = false;
}

bool workers_stopping() {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    return r.stopping;
}

std::size_t workers_running() {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    return r.workers.size();
}

std::expected<ChildResult, std::string> run_child(std::span<const std::string> argv, ChildIo io) {
    Registry& r = registry();
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    auto close_all = [&] {
        for (int* p : {in, out, err}) {
            close_fd(p[0]);
            close_fd(p[1]);
        }
    };
    if ((!io.input.empty() && !make_pipe(in)) || (io.keep_out && !make_pipe(out)) || (io.keep_err && !make_pipe(err))) {
        const int e = errno;
        close_all();
        return std::unexpected(korvane_base::os_error_text(e));
    }

    pid_t pid = -1;
    int pidfd = -1;
    {
        std::lock_guard guard(r.lock);
        if (r.stopping) {
            close_all();
            return std::unexpected(std::string("the program is stopping"));
        }
        auto started = spawn(argv, ChildStreams{in[0], out[1], err[1]}, false);
        if (!started) {
            close_all();
            return std::unexpected(korvane_base::os_error_text(started.error()));
        }
        pid = *started;
        pidfd = pidfd_open(pid);
        if (pidfd < 0) {
            const int e = errno;
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            close_all();
            return std::unexpected(korvane_base::os_error_text(e));
        }
        r.children.push_back(pidfd);
    }
    close_fd(in[0]);
    close_fd(out[1]);
    close_fd(err[1]);

    ChildResult result;
    SigpipeHeld held;
    std::string_view input = io.input;
    for (int* fd : {&in[1], &out[0], &err[0]})
        if (*fd >= 0) set_nonblocking(*fd);
    bool ended = false;
    while (!ended) {
        pollfd fds[4] = {{pidfd, POLLIN, 0}, {in[1], POLLOUT, 0}, {out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        if (::poll(fds, 4, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) {
            const ssize_t n = ::write(in[1], input.data(), input.size());
            if (n > 0) input.remove_prefix(static_cast<std::size_t>(n));
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || input.empty()) close_fd(in[1]);
        }
        if (fds[2].revents) read_available(out[0], result.out);
        if (fds[3].revents) read_available(err[0], result.err);
        ended = fds[0].revents != 0;
    }
    // What the helper wrote before it ended; a process it left behind may keep the pipes open.
    read_available(out[0], result.out);
    read_available(err[0], result.err);
    close_all();

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    {
        std::lock_guard guard(r.lock);
        std::erase(r.children, pidfd);
    }
    ::close(pidfd);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace korvane::desktop
