#include "korvane/live/app.hpp"

// The App's side of MIDI ports, OSC input, file playback, output changes, takes and kept
// presets. These are placed here so that construction and the tick can call them; until the
// playback code fills them in, each does nothing and says nothing.
namespace korvane::live {

void App::set_midi_out(bool) {}
bool App::midi_out_connected() const { return false; }
void App::choose_midi_out() {}
void App::listen_osc() {}
std::expected<void, std::string> App::try_osc() { return std::unexpected(std::string("OSC input is not available")); }
std::expected<std::string, std::string> App::reopen_midi_out() {
    return std::unexpected(std::string("MIDI out is not available"));
}
void App::open_video(video::hand::Request) {}

}  // namespace korvane::live
