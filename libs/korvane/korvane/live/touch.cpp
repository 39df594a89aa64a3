#include "korvane/live/app.hpp"

// The velocity curve of the current MIDI input: kept per input in the settings file and played
// through the player's velocity table.
namespace korvane::live {

void App::load_touch(std::string_view input) {
    touch_input = input;
    touch::Touch curve{};
    if (auto text = kept("touch:" + touch_input)) {
        if (auto read = touch::Touch::from_text(*text)) curve = *read;
    }
    touch = curve;
    if (player) player->velocity()->apply(touch);
}

void App::set_touch(const touch::Touch& curve) {
    if (player) player->velocity()->apply(curve);
    if (!(curve == touch)) keep("touch:" + touch_input, curve.text());
    touch = curve;
}

}  // namespace korvane::live
