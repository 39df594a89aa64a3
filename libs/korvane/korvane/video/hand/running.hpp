#pragma once
#include <chrono>
#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "korvane/video/make/job.hpp"
#include "platform/udp.hpp"

namespace korvane::video::hand {

// A video job running on a thread of its own, as the desktop program and the plug-in make
// videos: one at a time, owned by the application object, which polls it each frame on its own
// thread. The job thread is named "video", lowers itself five nice steps (the encoder's threads,
// started from it, inherit that) and hands its one result over a one-shot channel. Dropping the
// owner always joins the thread; a job dropped before its result was taken is cancelled first
// and its requester hears "cancelled".
class Running {
public:
    using Result = std::expected<make::Made, std::string>;

    // Starts the job and tells the requester "started". A thread that cannot start is no error
    // here: the channel is then closed without a result, as it is when the job throws.
    static std::unique_ptr<Running> start(make::Job job, std::optional<platform::udp::Address> reply);

    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    ~Running();

    // The job's result once it has come (marking it received), else nothing. Never waits.
    std::optional<Result> take();
    // True once `take` has found the channel closed without a result: the thread did not start,
    // or the job failed inside it.
    bool closed() const noexcept { return closed_; }

    make::Progress& progress() const noexcept { return *progress_; }
    std::chrono::steady_clock::time_point started() const noexcept { return started_; }
    const std::optional<platform::udp::Address>& reply() const noexcept { return reply_; }
    bool done() const noexcept { return done_; }

private:
    Running(std::optional<platform::udp::Address> reply);

    std::future<Result> result_;
    std::chrono::steady_clock::time_point started_;
    std::optional<platform::udp::Address> reply_;
    std::shared_ptr<make::Progress> progress_;
    std::thread thread_;
    bool done_ = false;
    bool closed_ = false;
};

}  // namespace korvane::video::hand
