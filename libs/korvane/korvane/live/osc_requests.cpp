#include <fmt/format.h>

#include "korvane/live/app.hpp"
#include "korvane/product/product.hpp"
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
    const std::string_view product = product::current().name;
    if (part_render_busy->load(std::memory_order_acquire)) {
        ask->answer("busy", fmt::format("{} is rendering another part.", product));
        return;
    }
    if (heard_layers().heard_count() == 0) {
        ask->answer("error", fmt::format("Nothing is heard in {}: every layer is muted.", product));
        return;
    }
    // The part render runs on the player's background work, which this build does not have.
    ask->answer("error", "part renders are not part of this build yet");
}

}  // namespace korvane::live
