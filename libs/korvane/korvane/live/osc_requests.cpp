#include "korvane/live/app.hpp"
#include "korvane/live/part_render.hpp"
#include "korvane/osc/file_requests.hpp"
#include "korvane/product/product.hpp"
#include "korvane/video/hand/news.hpp"

// The song-video and part-render requests the composing program sends over OSC, answered on
// the window's thread. The server hands on only those of programs of the program's own user.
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
    auto request = video::hand::request_sent(ask->args, ask->reply_to);
    if (!request) return;
    // The song and the picture are names, never one of the program's own descriptors.
    const auto name = product::current().name;
    auto refused = osc::own_descriptor_refusal(request->midi, name);
    if (!refused && request->choices && *request->choices && (**request->choices).picture)
        refused = osc::own_descriptor_refusal(*(**request->choices).picture, name);
    if (refused) {
        status = osc::sentence(std::move(*refused));
        video::hand::reply(request->reply, "failed", 0, status);
        return;
    }
    open_video(std::move(*request));
}

void App::render_ask_step() {
    if (!osc_in) return;
    auto ask = osc_in->take_render();
    if (!ask) return;
    render_part_in_background(*this, std::move(*ask));
}

}  // namespace korvane::live
