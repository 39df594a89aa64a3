#include <algorithm>
#include <cmath>
#include <tuple>

#include <fmt/format.h>

#include "korvane/live/app.hpp"
#include "korvane/product/product.hpp"
#include "korvane/text/lossy_utf8.hpp"

// The App's work once per frame. Every step looks at a cheap condition first and nothing here
// waits: results of other threads are polled, shared values are read or exchanged atomically.
namespace korvane::live {
namespace {

// The instant has come; a clock that went backwards means no time has passed.
bool due(Instant now, Instant at) { return now >= at; }

float decayed(float fresh, float old, float factor) {
    const float kept = old * factor;
    return std::isnan(kept) ? fresh : std::max(fresh, kept);
}

// Port names match when they have the same length and differ at most in ASCII letter case.
bool same_port(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

void App::watch_ports(Instant now) {
    if (!midi_in && !midi_in_lost && !midi_out_on) return;
    if (!due(now, next_port_check)) return;
    next_port_check = now + std::chrono::seconds(1);
    const auto product = product::current().name;

    if (midi_in || midi_in_lost) {
        const auto ports = services_.midi_in_ports();
        auto present = [&](std::string_view name) {
            return std::any_of(ports.begin(), ports.end(), [&](const std::string& p) { return same_port(p, name); });
        };
        bool just_lost = false;
        if (midi_in && !present(midi_in->second)) {
            std::string name = std::move(midi_in->second);
            midi_in.reset();
            status = fmt::format("The MIDI port “{}” is disconnected. {} listens to it again as soon as it's back.", name,
                                 product);
            midi_in_lost = std::move(name);
            just_lost = true;
        }
        if (!just_lost && midi_in_lost && present(*midi_in_lost)) {
            const std::string name = *midi_in_lost;
            connect_midi(name);
            if (midi_in) status = fmt::format("Listening to {} again.", name);
        }
    }

    if (midi_out_on) {
        const bool here = midi_out_connected();
        if (midi_out_lost && here) {
            if (auto reopened = reopen_midi_out()) {
                midi_out_lost = false;
                status = fmt::format("MIDI out: sending to {} again.", *reopened);
            } else {
                notice(fmt::format("MIDI out can't open “{}”: it may be in use by another program.", midi_out_name),
                       fmt::format("MIDI out {}: {}", midi_out_name, reopened.error()));
            }
        } else if (!midi_out_lost && !here) {
            midi_out_lost = true;
            status = fmt::format("The MIDI out port “{}” is disconnected. {} sends to it again as soon as it's back.",
                                 midi_out_name, product);
        }
    }
}

void App::collect_results() {
    // The MIDI file-open dialog's answer.
    if (midi_file_rx) {
        auto polled = midi_file_rx->try_receive();
        if (!std::holds_alternative<chan::Waiting>(polled)) {
            midi_file_rx.reset();
            auto* chosen = std::get_if<std::optional<std::filesystem::path>>(&polled);
            if (chosen != nullptr && *chosen) {
                const auto& path = **chosen;
                if (path.has_parent_path() && settings_path) {
                    keep("midi_folder", text::lossy_utf8(path.parent_path().string()));
                }
                load_file(path, false);
            } else {
                status = "No file chosen.";
            }
        }
    }

    // Take writers: when several finish together, the last one's message is shown.
    std::optional<std::string> pending;
    std::erase_if(jobs, [&](auto& job) {
        auto polled = job.try_receive();
        if (std::holds_alternative<chan::Waiting>(polled)) return false;
        if (auto* result = std::get_if<1>(&polled)) {
            pending = *result ? std::move(**result) : fmt::format("record: {}", result->error());
        }
        return true;
    });
    if (pending) status = std::move(*pending);

    // The file render after the writers: a render's outcome is the one left on the line.
    collect_render();

    // The video asked on the command line is opened on the first tick.
    if (video_request) open_video(*std::exchange(video_request, std::nullopt));
}

void App::file_finished_step() {
    if (!file_play || !file_play->transport.started() || !file_play->transport.ended()) return;
    // A line that tells of something else stays until emptied; the play's own sentence is no
    // news once the file is over.
    if (status.empty() || status == playing_sentence(file_play->path)) status = "The file has finished.";
}

void App::tick() {
    const Instant now = services_.now();

    // The keyboard plays on the lowest channel of the slot that takes the keys.
    keys_channel->store(keys_channel_now(), std::memory_order_relaxed);
    if (take_playing && take_playing->controls()) {
        take_playing->controls()->channel.store(keys_channel->load(std::memory_order_relaxed), std::memory_order_relaxed);
        take_playing->controls()->loop.store(take_loop->load(std::memory_order_relaxed), std::memory_order_relaxed);
    }

    if (take_playing && take_playing->controls() && take_playing->controls()->done.load(std::memory_order_acquire)) {
        take_playing->controls()->stop.store(true, std::memory_order_release);
        take_playing.reset();
    }

    if (midi_out_on != thru_on) set_thru(midi_out_on);

    if (pedal_restore && due(now, pedal_restore->first)) {
        const auto held = pedal_restore->second;
        pedal_restore.reset();
        if (osc_in) osc_in->restore_pedals();
        for (std::uint8_t pedal = 0; pedal < 3; ++pedal) {
            if (held[pedal] >= 64) set_pedal(pedal, held[pedal], true);
        }
    }

    // A run of knob edits costs one build, a quarter second after the last.
    if (rebuild_at && due(now, *rebuild_at)) {
        rebuild_at.reset();
        start_build_slot(edited_slot);
    }

    preset_flags_step(now);

    if (!midi_out_on) midi_out_lost = false;

    watch_ports(now);

    if (!osc_in && osc_retry_at && due(now, *osc_retry_at)) {
        if (try_osc()) status = fmt::format("OSC is listening on port {}, where Tessaly plays.", osc_port);
    }

    collect_builds(now);
    own_range_step();
    collect_takes(false);
    collect_results();
    video_ask_step();
    video_follow_step();
    render_ask_step();
    osc_requests_step();

    // Meters: each channel's peak and the limiting since the last frame, taken once.
    float left = 0.0f, right = 0.0f;
    if (player) {
        auto& stats = *player->stats();
        std::tie(left, right) = stats.take_peaks();
        const float limiting = stats.take_window_limiting();
        meter[0] = decayed(left, meter[0], 0.85f);
        meter[1] = decayed(right, meter[1], 0.85f);
        shown_level = decayed(limiting, shown_level, 0.9f);
    }

    diag_tick();

    if (player) {
        const bool expired = now > meter_hold_at && now - meter_hold_at > std::chrono::nanoseconds(1'500'000'000);
        if (left > meter_hold[0] || right > meter_hold[1]) {
            if (expired) meter_hold = {0.0f, 0.0f};
            meter_hold = {std::max(left, meter_hold[0]), std::max(right, meter_hold[1])};
            meter_hold_at = now;
        } else if (expired) {
            meter_hold = {left, right};
            meter_hold_at = now;
        }
    }

    file_finished_step();
    hold_.settle(status, now);
}

}  // namespace korvane::live
