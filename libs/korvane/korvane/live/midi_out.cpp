#include <fmt/format.h>

#include "korvane/live/app.hpp"
#include "korvane/midiout/port.hpp"
#include "korvane/midiout/sender.hpp"
#include "korvane/midiout/sink.hpp"
#include "korvane/player/follow_source.hpp"
#include "korvane/product/product.hpp"

// MIDI out: an outside instrument plays in place of the engine. The file's notes go through
// its follower thread, OSC notes through the OSC server's route, and live playing through the
// thru port (which the tick switches to follow MIDI out); the engine is muted meanwhile.
namespace korvane::live {
namespace {

constexpr std::string_view BRINGS_BACK = "is silent meanwhile; a slot, or MIDI out again, brings it back.";

}  // namespace

std::string cannot_send(std::string_view port, std::string_view error, const ErrSink& err) {
    err(fmt::format("MIDI out {}: {}\n", port, error));
    return fmt::format("MIDI out can't open “{}”: it may be in use by another program.", port);
}

namespace {

// The file's follower over an opened port, in step with the file's transport and silent while
// the shared MIDI-out flag is down.
void start_sender(FilePlay& file, std::pair<std::unique_ptr<midiout::Port>, std::string> opened,
                  const std::shared_ptr<player::VelocityTable>& velocities, const SharedFlag& flag) {
    file.sender.reset();  // the old follower lets go of its notes first
    auto sender = midiout::Sender::start(file.song, std::make_unique<midiout::Shaped>(std::move(opened.first), velocities),
                                         player::follow_source(file.transport, flag));
    file.sender.emplace(std::move(sender), std::move(opened.second));
}

osc::MidiPort osc_port_of(std::unique_ptr<midiout::Port> port) {
    return [port = std::move(port)](const osc::MidiBytes& bytes) { port->send_raw(bytes); };
}

}  // namespace

void App::set_midi_out(bool on) {
    if (on == midi_out_on) return;
    const auto product = product::current().name;
    auto set_mute = [&](bool silent) {
        if (player) player->stats()->mute.store(silent || muted ? 1 : 0, std::memory_order_relaxed);
    };

    if (file_play) {
        if (on && !(file_play->sender && file_play->sender->second == midi_out_name)) {
            file_play->sender.reset();
            auto opened = midiout::connect(midi_out_name);
            if (!opened) {
                status = cannot_send(midi_out_name, opened.error(), services_.err);
                return;
            }
            start_sender(*file_play, std::move(*opened), player->velocity(), midi_out_flag);
        }
        midi_out_on = on;
        midi_out_flag->store(on, std::memory_order_relaxed);
        auto& transport = file_play->transport;
        transport.set_sound(!on);
        // The engine and the port go on from one place.
        transport.seek(file_play->start_point.value_or(transport.position()));
        if (on) {
            const std::string port = file_play->sender ? file_play->sender->second : std::string("the MIDI port");
            status = transport.stopped() ? fmt::format("MIDI out: Play plays the file on {}. {} {}", port, product, BRINGS_BACK)
                                         : fmt::format("MIDI out: the file plays on {}. {} {}", port, product, BRINGS_BACK);
        } else {
            status = "MIDI out is off.";
        }
        set_mute(on);
        route_osc(on);
        return;
    }

    if (!osc_in) {
        status = fmt::format(
            "MIDI out sends a file's notes, or what comes in by OSC, to the MIDI port. Open a MIDI file first, or let {} "
            "listen for OSC.",
            product);
        return;
    }
    if (!on) {
        osc_in->route(std::nullopt);
        status = "MIDI out is off.";
        midi_out_on = false;
        midi_out_flag->store(false, std::memory_order_relaxed);
        set_mute(false);
        return;
    }
    auto opened = midiout::connect(midi_out_name);
    if (!opened) {
        status = cannot_send(midi_out_name, opened.error(), services_.err);
        return;
    }
    osc_in->route(osc_port_of(std::move(opened->first)));
    if (player) player->panic();
    status = fmt::format("MIDI out: what comes in by OSC plays on {}. {} {}", opened->second, product, BRINGS_BACK);
    midi_out_on = true;
    midi_out_flag->store(true, std::memory_order_relaxed);
    set_mute(true);
}

std::expected<std::string, std::string> App::reopen_midi_out() {
    auto opened = midiout::connect(midi_out_name);
    if (!opened) return std::unexpected(opened.error());
    std::string name = opened->second;
    if (!file_play) {
        // Without OSC input the port was opened only to know it answers; thru opens its own.
        if (osc_in) osc_in->route(osc_port_of(std::move(opened->first)));
        set_thru(true);
        return name;
    }
    if (player) start_sender(*file_play, std::move(*opened), player->velocity(), midi_out_flag);
    route_osc(true);
    set_thru(true);
    return name;
}

bool App::midi_out_connected() const {
    if (midi_out_name.empty() || !midi_out_ports) return false;
    return midiout::first_matching(midi_out_ports(), midi_out_name).has_value();
}

std::size_t midi_out_row(const std::vector<std::string>& ports, std::string_view name) {
    if (name.empty()) return 0;
    return midiout::matching_output(ports, name).value_or(0);
}

void App::choose_midi_out() {
    const auto ports = midi_out_ports ? midi_out_ports() : std::vector<std::string>{};
    if (ports.empty()) {
        status = "No MIDI port to send to on this computer. Connect an instrument or install a virtual MIDI port, then try "
                 "again.";
        return;
    }
    Dialog::List list;
    list.title = fmt::format("MIDI out\nChoose the port that plays the notes while {} is silent.", product::current().name);
    for (const auto& port : ports) list.rows.push_back(ListRow{port, port});
    list.selected = midi_out_row(ports, midi_out_name);
    list.kind = ListKind::MidiOutPort;
    dialog.emplace(Dialog{std::move(list)});
}

}  // namespace korvane::live
