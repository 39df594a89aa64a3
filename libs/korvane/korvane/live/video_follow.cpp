/*
 * Once a frame the App polls the running video job and reports it in one of two places: on the
 * status line when somebody asked for the video through a reply address, otherwise in the open
 * video box. The requester also gets a progress message about once a second. When the job hands
 * over a result, or closes without one, the step sends the outcome, drops the job and leaves the
 * message on the status line.
 */
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "korvane/live/app.hpp"
#include "korvane/video/hand/news.hpp"
#include "korvane_base/numeric.hpp"

// Following the song video being made: its progress, its requester's news and its outcome.
namespace korvane::live {
namespace {

// Compared with the job's error text to tell a cancel from a failure, so the two wordings must
// stay equal; a difference would report a cancelled video as failed.
constexpr std::string_view CANCELLED = "The video was cancelled. Nothing was saved.";
constexpr std::string_view STOPPED = "The video couldn't be made: its work stopped.";

// Whole seconds, halves away from zero, within 0 … 2^64 − 1.
std::uint64_t whole_seconds(double seconds) {
    return korvane_base::saturating_cast<std::uint64_t>(std::round(std::max(seconds, 0.0)));
}

}  // namespace

std::string video_saved_message(const std::filesystem::path& path, double seconds, double took, bool fallback) {
    // Rounded before it is split into minutes and seconds, so 59.6 s becomes 60 and reads 1:00,
    // not 0:60.
    const std::uint64_t length = whole_seconds(seconds);
    return fmt::format("Saved the video {} ({}:{:02}, made in {} s).{}", path.string(), length / 60, length % 60,
                       whole_seconds(took),
                       fallback ? " The graphics hardware's encoder failed, so the software encoder made it." : "");
}

std::string video_progress_message(std::int32_t percent, std::string_view left) {
    return fmt::format("Making a video for Tessaly: {}%{}. Make video stops it.", percent,
                       left.empty() ? std::string() : ", " + std::string(left));
}

void App::video_follow_step() {
    if (!video_job) return;
    auto& job = *video_job;
    const auto now = services_.now();
    const auto news = [&] {
        const auto& progress = job.progress();
        const auto started = progress.started.load(std::memory_order_relaxed);
        const auto wall = std::chrono::steady_clock::now();
        // A start later than this reading of the clock counts as no time elapsed.
        const double elapsed = wall > started ? std::chrono::duration<double>(wall - started).count() : 0.0;
        return video::hand::progress_news(progress.permille.load(std::memory_order_relaxed),
                                          progress.seconds_left.load(std::memory_order_relaxed), elapsed);
    };
    const bool requested = job.reply().has_value();
    // Null unless the video box is the open dialog; a parked box is not updated while the job
    // runs.
    auto* box = dialog && dialog->as<Dialog::Video>() ? dialog->as<Dialog::Video>()->box.get() : nullptr;
    if (requested) {
        const auto shown = news();
        status = video_progress_message(shown.percent, shown.left);
    } else if (auto* making = box ? std::get_if<video::hand::Stage::Running>(&box->stage.now) : nullptr) {
        const auto shown = news();
        *making = {static_cast<std::uint32_t>(std::max(shown.percent, 0)), shown.left};
    }
    // The first comparison makes a clock that went backwards send nothing until it has passed the
    // last report by a second.
    if (now > video_progress_at && now - video_progress_at >= std::chrono::seconds(1)) {
        video_progress_at = now;
        const auto shown = news();
        video::hand::reply(job.reply(), "progress", shown.percent, shown.left);
    }
    auto result = job.take();
    // Neither a result nor a closed job means it is still at work. Closed without a result is
    // reported as STOPPED.
    if (!result && !job.closed()) return;
    const std::optional<platform::udp::Address> requester = job.reply();
    std::string message;
    if (result && *result) {
        const auto& made = **result;
        message = video_saved_message(made.path, made.seconds, made.took, made.fallback);
        video::hand::reply(requester, "done", 100, made.path.string());
        video_saved = video::hand::Saved{made.path, message};
    } else {
        message = result ? result->error() : std::string(STOPPED);
        if (message == CANCELLED) {
            video::hand::reply(requester, "cancelled", 0, "");
        } else {
            video::hand::reply(requester, "failed", 0, message);
        }
    }
    // Dropping the job joins its thread, which has delivered its result already.
    video_job.reset();
    // `job` referred into video_job and must not be used from here on; the result and the message
    // are locals.
    status = message;
    // The user's own video: a parked box has nothing more to show; an open one shows the outcome.
    if (!requested) {
        video_parked.reset();
        // Only a box that shows the running job takes the outcome; one at another stage keeps what
        // it shows.
        if (box && box->stage.running()) {
            if (result && *result) {
                box->stage.now = video::hand::Stage::Saved{(*result)->path, message};
            } else {
                box->stage.now = video::hand::Stage::Failed{message};
            }
        }
    }
}

}  // namespace korvane::live
