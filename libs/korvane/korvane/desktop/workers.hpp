#pragma once
#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

// The desktop's short-lived workers (the file and colour dialogs, the folder view) and the
// helper programs they wait on. A dialog can stay open for as long as the user likes, so a
// worker may still be waiting when the program (or a plug-in's module) ends; `stop_workers`
// ends their helpers and joins them, so no thread of ours outlives its owner.
//
// Process-wide state behind one lock, used from any thread; starting a worker or a child
// allocates. Nothing here is for the sound thread.
namespace korvane::desktop {

// Runs `body` on a new worker thread that `stop_workers` will join. While `stop_workers` runs,
// the body is dropped unstarted, which tells a one-answer channel it owns that no answer comes.
void start_worker(std::move_only_function<void()> body);

// Ends every helper program that a worker waits on (SIGTERM) and joins every worker; starts no
// helper and no worker meanwhile. Afterwards workers can be started again. The desktop start-up
// calls it before it returns, the plug-in when its module is unloaded. Never call it from a
// worker.
void stop_workers();

// True while `stop_workers` runs: a worker whose helper was just ended starts nothing else.
bool workers_stopping();

// Workers started and not yet joined (finished ones count until the next start or stop).
std::size_t workers_running();

// What a helper program did: its exit code (-1 when a signal ended it) and what it wrote.
struct ChildResult {
    int exit_code = -1;
    std::string out;  // standard output, when asked for
    std::string err;  // standard error, when asked for
};

// Standard streams of a helper: `input` is written to its standard input (then closed); output
// that is not kept goes to /dev/null.
struct ChildIo {
    std::string_view input{};
    bool keep_out = false;
    bool keep_err = false;
};

// Runs a helper program and waits for it to end; `stop_workers` ends it with SIGTERM. Reading
// stops when the helper itself has ended, even if a process it left behind (xclip serving the
// clipboard) still holds its streams. The error is a sentence: the program could not be
// started ("No such file or directory (os error 2)") or the workers are being stopped.
std::expected<ChildResult, std::string> run_child(std::span<const std::string> argv, ChildIo io = {});

}  // namespace korvane::desktop
