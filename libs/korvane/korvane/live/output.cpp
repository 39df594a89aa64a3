#include <cmath>

#include <fmt/format.h>

#include "korvane/live/app.hpp"
#include "korvane/product/product.hpp"
#include "korvane_core/stream/layers.hpp"

// Output mode and delay: the player cannot change either while it runs, so a change starts a
// new player, moves the App's connections over and rebuilds the sound on it. The OSC server
// stays through the change and follows the new player, so that what the composing program asks
// meanwhile waits in it and is answered.
namespace korvane::live {
namespace {

std::string_view mode_name(std::uint32_t mode) {
    switch (mode) {
        case 0: return "shared";
        case 1: return "exclusive";
        case 2: return "silent";
        default: return "host";
    }
}

// The lowest delay the App offers in a mode.
double floor_of(std::uint32_t mode) { return mode == 3 ? 0.0 : mode == 1 ? 0.015 : 0.02; }

double ms(std::uint64_t frames, double rate) { return static_cast<double>(frames) / rate * 1000.0; }

struct Started {
    player::Player player;
    const korvane_core::stream::layers::LayerMix* mix;
    std::uint32_t mode;
    std::uint32_t host_rate;
};

// One attempt: the mode's rate, an empty mixer at it (silent until the slots are built again),
// a player on it.
std::expected<Started, std::string> attempt(double delay, std::uint32_t mode, std::uint32_t host_rate, bool takes) {
    auto rate = player::output_rate(static_cast<player::Mode>(mode), host_rate);
    if (!rate) return std::unexpected(rate.error());
    auto mix = std::make_unique<korvane_core::stream::layers::LayerMix>(*rate);
    const auto* seen = mix.get();
    auto started = player::Player::start(std::move(mix), std::max(delay, floor_of(mode)), static_cast<player::Mode>(mode),
                                         host_rate, takes);
    if (!started) return std::unexpected(started.error());
    return Started{std::move(*started), seen, mode, host_rate};
}

}  // namespace

std::optional<std::string> App::device_note() const {
    if (!player || !player->raised()) return std::nullopt;
    const double rate = player->rate();
    return fmt::format("{} takes {:.0f} ms of sound at a time, so {} plays {:.0f} ms after the keys here instead of {:.0f} "
                       "(no dropouts).",
                       player->name(), ms(player->device_period(), rate), product::current().name,
                       ms(player->delay(), rate), ms(player->asked_delay(), rate));
}

std::expected<std::optional<std::string>, std::string> App::restart(double new_delay, std::uint32_t mode,
                                                                    std::uint32_t rate_of_host) {
    // The open file's place when the change is asked: the old player plays on while the new one
    // starts, which on a busy machine can take seconds, and the file must not be found that much
    // further on (or at its end) afterwards.
    const double file_place = file_play ? file_play->transport.position() : 0.0;
    // The new player: beside the old one, unless the device must be free for an exclusive one.
    std::expected<Started, std::string> started = std::unexpected(std::string());
    std::optional<std::string> warning;
    if (mode != 1 && output_mode != 1) {
        started = attempt(new_delay, mode, rate_of_host, records);
        if (!started) return std::unexpected(started.error());
    } else {
        if (player) player->close_output();
        started = attempt(new_delay, mode, rate_of_host, records);
        if (!started) {
            const std::string asked_error = started.error();
            const bool current_differs = output_mode != mode || (mode == 3 && host_rate != rate_of_host);
            if (current_differs) started = attempt(new_delay, output_mode, host_rate, records);
            if (!started && mode != 0) started = attempt(new_delay, 0, rate_of_host, records);
            if (!started) return std::unexpected(asked_error);
            warning = asked_error;
        }
    }

    // Detach what feeds the old player; a take being recorded ends now and is saved here.
    std::optional<std::string> midi_port;
    if (midi_in) {
        midi_port = std::move(midi_in->second);
        midi_in.reset();
    }
    // The open file stays open: it stops where it stands and is ready to play on the new player.
    hold_file();
    if (player) {
        for (int i = 0; i < 2; ++i) (void)player->commands().send(player::Cmd{player::Cmd::Record{std::nullopt, false}});
        collect_takes(true);
    }

    player.reset();
    player.emplace(std::move(started->player));
    rebind_file(file_place);
    if (services_.layer_mix == nullptr) mix_ = started->mix;
    player->velocity()->apply(touch);
    output_mode = started->mode;
    host_rate = started->host_rate;
    player->stats()->mute.store((muted || midi_out_on) ? 1 : 0, std::memory_order_relaxed);
    player->stats()->volume_db.store(volume_db, std::memory_order_relaxed);
    // OSC notes sent from here on play on the new player, silent until its sound is built again,
    // as the keys are; those the old player had taken went with it, their note-offs are harmless.
    if (osc_in) osc_in->follow(player->feed(), player->stats());

    slot_builds.clear();
    build_again.fill(false);
    for (std::size_t slot = 0; slot < SLOTS; ++slot) {
        if (slot_on[slot]) start_build_slot(slot);
    }
    if (compare) start_build_slot(COMPARE_PLACE);
    keep_status = true;

    if (midi_port) connect_midi(*midi_port);
    // Without a server (OSC off, or its port held by another program) the port is tried again now.
    if (!osc_in) listen_osc();

    const auto frames = player->raised() ? player->asked_delay() : player->delay();
    delay = static_cast<double>(frames) / player->rate();
    return warning;
}

void App::set_output(std::uint32_t mode) {
    if (mode == output_mode) return;
    const auto restarted = restart(std::max(delay, floor_of(mode)), mode, host_rate);
    if (!restarted) {
        status = restarted.error();
    } else if (*restarted) {
        status = fmt::format("The output is still {}: {}.", mode_name(output_mode), **restarted);
    } else {
        keep("output", mode != 0 ? "exclusive" : "shared");
        status = mode == 1 ? fmt::format("Output: {}, for {} alone. No other program sounds on it meanwhile.",
                                         player->name(), product::current().name)
                           : fmt::format("Output: {}, shared with other programs.", player->name());
    }
}

void App::set_delay(double seconds) {
    double wanted = std::round(seconds * 200.0) / 200.0;
    wanted = std::min(std::max(wanted, floor_of(output_mode)), 2.0);
    if (std::isnan(wanted) || std::abs(wanted - delay) < 1e-9) return;
    const auto restarted = restart(wanted, output_mode, host_rate);
    if (!restarted) {
        status = restarted.error();
        return;
    }
    const double shown = delay * 1000.0;
    if (*restarted) {
        status = fmt::format("Delay {:.0f} ms. {} now plays through the system's mixer: {}.", shown,
                             product::current().name, **restarted);
        return;
    }
    keep("delay", fmt::format("{:.3f}", delay));
    std::string_view remark;
    if (player->pieces()) {
        if (delay < 0.03) {
            remark = output_mode == 1
                         ? " That's short: a full chord can still drop out under 20 ms, so watch the dropouts."
                         : " That's short: a full chord can still drop out under 30 ms, so watch the dropouts.";
        } else {
            remark = " That's short, so it's played in pieces of 3 ms; the sound is the same.";
        }
    }
    status = fmt::format("Delay {:.0f} ms.{}", shown, remark);
    if (auto note = device_note()) status = *note;
}

}  // namespace korvane::live
