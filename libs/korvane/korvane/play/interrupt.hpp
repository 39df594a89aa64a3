#pragma once
#include <csignal>

namespace korvane::play {

// While one lives, Ctrl+C (SIGINT) no longer kills the process: it only raises a flag that the
// play command's watch loop reads, so the run ends as its duration would, with every thread
// joined. The previous handling comes back when it is dropped. One at a time, on the main thread.
class Interrupt {
public:
    Interrupt();
    ~Interrupt();
    Interrupt(const Interrupt&) = delete;
    Interrupt& operator=(const Interrupt&) = delete;

    static bool raised() noexcept;

private:
    struct sigaction previous_ {};
};

}  // namespace korvane::play
