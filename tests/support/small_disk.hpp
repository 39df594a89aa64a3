#pragma once
// A disk that is full past a few bytes, for the writers' failure paths: while a SmallDisk lives,
// no file of this process grows past `bytes`, and a write beyond fails with EFBIG ("File too
// large") as one on a full disk fails with ENOSPC. A file size limit holds even for the
// superuser, whom a full file system would still let write. Process-wide, every thread's files:
// make one only where no other thread of the test writes files it needs.
#include <sys/resource.h>

#include <csignal>

namespace korvane_test {

class SmallDisk {
public:
    explicit SmallDisk(rlim_t bytes) : old_handler_(std::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit small = saved_;
        small.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~SmallDisk() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_handler_);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

private:
    void (*old_handler_)(int);
    rlimit saved_{};
};

}  // namespace korvane_test
