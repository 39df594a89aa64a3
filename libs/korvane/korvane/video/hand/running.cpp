/*
 * Runs one video job on a thread of its own and passes the result back through a promise and
 * future. `start` launches the thread, `take` polls the future without waiting, and the destructor
 * uses `done_` to decide whether to cancel before it joins. Both threads reach the progress
 * object, which carries the cancel flag.
 */
#include "korvane/video/hand/running.hpp"

#include <system_error>

#include "korvane/video/hand/news.hpp"
#include "platform/thread.hpp"

namespace korvane::video::hand {

Running::Running(std::optional<platform::udp::Address> reply)
    : started_(std::chrono::steady_clock::now()), reply_(reply), progress_(make::new_progress()) {}

std::unique_ptr<Running> Running::start(make::Job job, std::optional<platform::udp::Address> reply) {
    std::unique_ptr<Running> r(new Running(reply));
    r->progress_->started.store(r->started_);
    std::promise<Result> promise;
    r->result_ = promise.get_future();
    try {
        r->thread_ = std::thread([job = std::move(job), promise = std::move(promise), progress = r->progress_]() mutable {
            platform::thread::set_name("video");
            platform::thread::lower(5);
            try {
                promise.set_value(make::make(std::move(job), *progress));
            } catch (...) {
                // The promise goes unfulfilled: the owner finds the channel closed.
            }
        });
    } catch (const std::system_error&) {
        // No thread: the promise went with the failed start, so the channel is closed.
    }
    hand::reply(r->reply_, "started", 0, "");
    return r;
}

std::optional<Running::Result> Running::take() {
    // `get` releases the future whether it returns or throws, so the `valid` check makes later
    // calls return nothing instead of calling `get` a second time.
    if (done_ || !result_.valid() || result_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return std::nullopt;
    try {
        Result result = result_.get();
        done_ = true;
        return result;
    } catch (const std::future_error&) {
        closed_ = true;  // no result will ever come
        return std::nullopt;
    }
}

Running::~Running() {
    // Set before the join, which would otherwise wait for the job to run to its end.
    if (!done_) progress_->cancel.store(true);
    if (thread_.joinable()) thread_.join();
    if (!done_) hand::reply(reply_, "cancelled", 0, "");
}

}  // namespace korvane::video::hand
