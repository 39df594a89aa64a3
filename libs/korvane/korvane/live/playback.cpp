#include "korvane/live/app.hpp"
#include "korvane/video/hand/news.hpp"

// The App's side of MIDI ports, OSC input, file playback, output changes, takes and kept
// presets. These are placed here so that construction and the tick can call them; until the
// playback code fills them in, each does nothing and says nothing.
namespace korvane::live {

// Videos are made by the window's background work; until it is in the build a requester hears why not.
void App::open_video(video::hand::Request request) {
    video::hand::reply(request.reply, "failed", 0, "videos are not part of this build yet");
}

}  // namespace korvane::live
