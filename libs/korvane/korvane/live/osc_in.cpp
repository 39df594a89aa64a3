#include <chrono>

#include <fmt/format.h>

#include "korvane/live/app.hpp"
#include "korvane/live/sentence.hpp"
#include "korvane/midiout/port.hpp"
#include "korvane/product/product.hpp"

// OSC input from the composing program on the loopback address. A port another program holds
// never stops us: the failure is said once and the tick tries again every second, silently.
namespace korvane::live {

std::expected<void, std::string> App::try_osc() {
    auto fail = [&](std::string error) -> std::expected<void, std::string> {
        osc_retry_at = services_.now() + std::chrono::seconds(1);
        return std::unexpected(std::move(error));
    };
    if (!player) return fail("the player is not running");
    // The server binds 127.0.0.1 itself and says "port {} is in use by another program" or
    // "port {} cannot be opened ({})".
    auto started = osc::listen(player->feed(), player->stats(), osc_port, product::current().name);
    if (!started) return fail(std::move(started.error()));
    osc_in.reset();
    osc_in.emplace(std::move(*started));
    osc_retry_at.reset();
    if (midi_out_on) route_osc(true);
    return {};
}

void App::listen_osc() {
    osc_in.reset();  // stops its threads and frees the port before it is bound again
    osc_retry_at.reset();
    if (osc_port == 0 || output_mode == 3) return;
    if (auto started = try_osc(); !started) {
        notice(fmt::format("OSC is off: {}. {} takes the port as soon as it is free.", started.error(),
                           product::current().name));
    }
}

void App::osc_now() {
    if (osc_in) {
        status = fmt::format("OSC is listening on port {}, where Tessaly plays.", osc_in->port());
        return;
    }
    if (osc_port == 0) osc_port = product::current().default_osc_port;
    if (auto started = try_osc()) {
        status = fmt::format("OSC is listening on port {}, where Tessaly plays.", osc_port);
    } else {
        status = fmt::format("OSC is off: {}. {} keeps trying, once a second.", started.error(), product::current().name);
    }
}

void App::route_osc(bool to_midi_out) {
    if (!osc_in) return;
    if (!to_midi_out) {
        osc_in->route(std::nullopt);
        return;
    }
    auto opened = midiout::connect(midi_out_name);
    if (!opened) {
        say(fmt::format("What comes in by OSC can't go there: {}.", without_stops(opened.error())));
        return;
    }
    osc_in->route([port = std::move(opened->first)](const osc::MidiBytes& bytes) { port->send_raw(bytes); });
}

}  // namespace korvane::live
