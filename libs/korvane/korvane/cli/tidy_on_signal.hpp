#pragma once
#include <csignal>

// While a command that writes files runs (render, video), Ctrl+C, SIGTERM and SIGHUP (the
// terminal closed) first remove the temporaries of the files being written, so an interrupted
// command leaves nothing beside its outputs; the program then ends on the signal as it would
// have without this. The earlier handling comes back when the guard goes. Made and dropped on
// the main thread; the handler may run on any thread and only removes files.
namespace korvane::cli {

class TemporariesGoOnSignal {
public:
    TemporariesGoOnSignal();
    ~TemporariesGoOnSignal();
    TemporariesGoOnSignal(const TemporariesGoOnSignal&) = delete;
    TemporariesGoOnSignal& operator=(const TemporariesGoOnSignal&) = delete;

private:
    struct sigaction previous_[3] {};
};

}  // namespace korvane::cli
