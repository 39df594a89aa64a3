#pragma once
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "korvane/cli/render_hold.hpp"
#include "korvane_core/stream/offline.hpp"

// One line of progress on a terminal while a long command works (render, a band render, video),
// as flac and ffmpeg keep one: how much is done and the time left, redrawn in place a few times a
// second and erased when the work ends, before the command says anything else. On a pipe or a
// file nothing is written at all, so what scripts read stays as it was.
namespace korvane::cli {

// How far the work is.
struct Done {
    double fraction = 0.0;                // 0 to 1
    std::optional<double> seconds_left;   // nothing while it cannot be told
};

// The line's text: "{what} {percent}%", then ", {m:ss} left" when the time left is known, cut
// to fit in `columns` - 1 characters so that it never wraps (a wrapped line cannot be redrawn
// in place). Allocates its text.
std::string progress_text(std::string_view what, const Done& done, std::size_t columns);

// The line itself. Made and cleared on the command's thread; while it stands, a timer thread of
// its own asks `reading` about five times a second and redraws, so `reading` must be safe to
// call from another thread (atomics). Nothing else may write on the stream until `clear`.
class ProgressLine {
public:
    using Reading = std::function<Done()>;

    // Draws on `fd` when it is a terminal; otherwise makes no thread and never writes.
    ProgressLine(std::string what, Reading reading, int fd = STDERR_FILENO);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Stops the timer and erases the line (once; later calls do nothing).
    void clear() noexcept;

private:
    void run();
    void draw(const std::string& text) noexcept;

    std::string what_;
    Reading reading_;
    int fd_;
    std::string shown_;  // what stands on the line now; only the timer thread touches it until joined
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread timer_;
};

// The progress of one render, or of several going at once (a band's parts), each weighted by its
// share of the work. Each render loop reports through its own `watch`, on its own thread; the
// line reads `done` from its timer thread. The time left is estimated from the pace since the
// record was made.
class RenderProgress {
public:
    explicit RenderProgress(std::vector<double> weights = {1.0});

    // The watch callback for render `index`'s loop (called once a block): records the fraction
    // and lets the render go on while `go_on` says so (always when it is empty).
    korvane_core::stream::Progress watch(std::size_t index, std::function<bool()> go_on = {});
    // Render `index` has ended: all of it is done.
    void finished(std::size_t index);

    Done done() const;

private:
    std::vector<double> weights_;
    double total_ = 0.0;
    std::unique_ptr<std::atomic<double>[]> fractions_;
    std::unique_ptr<std::atomic<bool>[]> halfway_;  // whether each render has passed half its work
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};


}  // namespace korvane::cli
