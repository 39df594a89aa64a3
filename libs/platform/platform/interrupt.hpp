#pragma once
#include <csignal>
#include <initializer_list>

namespace platform {

// While one lives, the signals it was given no longer end the process: each only raises one
// process-wide flag that the running command's loop reads, so the command ends as its own stop
// would, with every thread joined and the terminal given back. The play command takes Ctrl+C
// this way; the commands that hold the terminal in raw mode (where Ctrl+C is a key) take SIGINT
// from other processes, SIGTERM and SIGHUP. The previous handling comes back when it is dropped.
// One at a time, made and dropped on the main thread.
class Interrupt {
public:
    explicit Interrupt(std::initializer_list<int> signals = {SIGINT});
    ~Interrupt();
    Interrupt(const Interrupt&) = delete;
    Interrupt& operator=(const Interrupt&) = delete;

    // Whether one of the signals came since the newest Interrupt was made.
    static bool raised() noexcept;

private:
    static constexpr int most = 3;
    int signals_[most] = {};
    struct sigaction previous_[most] = {};
    int count_ = 0;
};

}  // namespace platform
