#include "korvane/live/app.hpp"
#include "korvane/live/part_render.hpp"
#include "korvane/video/hand/news.hpp"

// The song-video and part-render requests the composing program sends over OSC, answered on
// the window's thread.
namespace korvane::live {

void App::video_ask_step() {
    if (!osc_in) return;
    auto ask = osc_in->take_video();
    if (!ask) return;
    if (ask->cancel) {
        // The job answers "cancelled" itself when it stops; with no job there is nothing to say.
        if (video_job) video_job->progress().cancel.store(true, std::memory_order_relaxed);
        return;
    }
    if (auto request = video::hand::request_sent(ask->args, ask->reply_to)) open_video(std::move(*request));
}

void App::render_ask_step() {
    if (!osc_in) return;
    auto ask = osc_in->take_render();
    if (!ask) return;
    render_part_in_background(*this, std::move(*ask));
}

}  // namespace korvane::live
