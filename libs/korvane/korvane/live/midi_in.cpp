#include <algorithm>

#include <fmt/format.h>

#include "korvane/live/app.hpp"
#include "korvane/product/product.hpp"
#include "korvane/text/ascii_lower.hpp"

// MIDI input: one keyboard at a time, opened by a part of its name or, at start-up, by the full
// name kept in the settings. The port's callback (on the port library's thread) owns copies of
// the player's feed and the thru port taken when the port was opened: a later delay change
// reaches it only when the port is opened again.
namespace korvane::live {

void App::connect_midi(std::string_view port) {
    midi_in.reset();  // the old callback stops before another port opens
    if (!player) return;
    if (!thru_port) thru_port = std::make_shared<player::ThruPort>();
    auto opened = player::connect_midi_thru(player->feed(), port, thru_port);
    if (!opened) {
        // The player's texts are the sentences shown: "no MIDI input matching '{}'" and
        // "cannot open MIDI input '{}': {}".
        status = opened.error();
        return;
    }
    status = fmt::format("Listening to {}.", opened->second);
    load_touch(opened->second);
    midi_in.emplace(std::move(*opened));
    midi_in_lost.reset();
    const bool loops = keyboard_loops();
    std::lock_guard guard(thru_port->lock);
    thru_port->pass = !loops;
}

void App::reconnect_midi(std::string_view port, const std::vector<std::string>& present) {
    const bool listed = std::any_of(present.begin(), present.end(),
                                    [&](const std::string& name) { return text::ascii_lower(name) == text::ascii_lower(port); });
    if (listed) {
        connect_midi(port);
        return;
    }
    midi_in_lost = std::string(port);
    say(fmt::format("The MIDI port “{}” isn't connected. {} listens to it as soon as it's there, or choose another.", port,
                    product::current().name));
}

}  // namespace korvane::live
