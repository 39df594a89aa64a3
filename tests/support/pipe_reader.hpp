#pragma once
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace korvane_test {

// A reader of a FIFO, there before any writer comes: its end is opened without waiting when it is
// made, so a writer that refuses pipes nobody reads always finds it, however late the thread runs.
// What the writers send is collected on a thread of its own until the last of them has closed
// the pipe (the writer's end of file), or for at most `give_up` (a hang check: the test then
// sees what came so far). `hold` keeps the pipe open and reads nothing: a reader that lets the
// pipe fill up.
class PipeReader {
public:
    explicit PipeReader(const std::filesystem::path& fifo, bool hold = false,
                        std::chrono::seconds give_up = std::chrono::seconds(60))
        : fd_(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
        if (fd_ < 0 || hold) return;
        thread_ = std::thread([this, give_up] {
            const auto deadline = std::chrono::steady_clock::now() + give_up;
            char buf[65536];
            // Linux reports a FIFO's end only once a writer has come and gone, so an early poll
            // waits for the writer rather than finding an empty pipe at its end.
            while (!stop_.load() && std::chrono::steady_clock::now() < deadline) {
                pollfd ready{fd_, POLLIN, 0};
                if (::poll(&ready, 1, 50) <= 0) continue;
                const ssize_t n = ::read(fd_, buf, sizeof buf);
                if (n > 0) got_.append(buf, static_cast<std::size_t>(n));
                else if (n == 0) break;
            }
        });
    }
    ~PipeReader() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    bool open() const { return fd_ >= 0; }

    // The bytes written into the pipe and not read yet: what a writer has put into a held pipe.
    std::size_t waiting() const {
        int n = 0;
        return fd_ >= 0 && ::ioctl(fd_, FIONREAD, &n) == 0 && n > 0 ? static_cast<std::size_t>(n) : 0;
    }

    // Whether the pipe is full: less room left than a page, which is when a writer of more waits.
    bool full() const {
        const int capacity = fd_ >= 0 ? ::fcntl(fd_, F_GETPIPE_SZ) : -1;
        return capacity > 0 && waiting() + 4096 > static_cast<std::size_t>(capacity);
    }

    // Everything read, once the writers have closed the pipe (or the wait gave up).
    std::string finish() {
        if (thread_.joinable()) thread_.join();
        return got_;
    }

private:
    int fd_;
    std::atomic<bool> stop_{false};
    std::string got_;
    std::thread thread_;
};

}  // namespace korvane_test
