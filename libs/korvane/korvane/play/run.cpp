/*
 * Runs one live session from start to end on the calling thread. Listing the ports and refusing a
 * call without an input come first, before anything is opened; then the output rate, the sound
 * options, the engine and the player are made in that order, each needing the one before. The
 * inputs attach to the running player, and a file is handed to a feeder that shares two flags with
 * this thread. After that the loop only looks at the player's counters, prints them and asks the
 * stop rule. A failing step returns its sentence, and the locals' destructors undo what was
 * started.
 */
#include "korvane/play/run.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "korvane/cli/render_steps.hpp"
#include "korvane/files/standard_output.hpp"
#include "korvane/osc/server.hpp"
#include "korvane/play/stop_rule.hpp"
#include "korvane/player/midi_input.hpp"
#include "korvane/player/play_file.hpp"
#include "korvane/player/player.hpp"
#include "korvane/product/product.hpp"
#include "korvane/text/printable.hpp"
#include "korvane_base/numeric.hpp"
#include "korvane_base/quoted_text.hpp"
#include "korvane_base/read_file.hpp"
#include "korvane_core/midi/parse.hpp"
#include "platform/interrupt.hpp"

namespace korvane::play {

namespace {

using Clock = std::chrono::steady_clock;

// Writes the whole text at once; a closed stream is ignored.
void print(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// Silent wins when both switches are given.
player::Mode mode_of(const PlayArgs& args) noexcept {
    if (args.silent) return player::Mode::Silent;
    return args.exclusive ? player::Mode::Exclusive : player::Mode::Shared;
}

// A second between looks, cut short by Ctrl+C.
void wait_a_second() {
    // The wait is made of 10 ms sleeps, so a raised flag is noticed within about that time. The
    // steady clock keeps a change of the system time from stretching it.
    const auto until = Clock::now() + std::chrono::seconds(1);
    while (!platform::Interrupt::raised() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// The file being fed, with the flags shared with its feeder.
struct Feeding {
    // Both flags are shared pointers, so they stay valid for whichever side lets go last.
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    // Frame of the file's last event as `play_file` returns it; the stop rule measures the file's
    // end by it.
    std::uint64_t end = 0;

    // A copy would share the flags, and its destructor would stop the feeder under the original.
    Feeding() = default;
    Feeding(const Feeding&) = delete;
    Feeding& operator=(const Feeding&) = delete;
    // The feeder owns what it touches, but it must not outlive the run: stop it and wait for
    // its last act (at most one 2 ms look later).
    ~Feeding() {
        // Raised before the wait: otherwise the wait could last until the feeder had gone through
        // the whole file.
        stop->store(true, std::memory_order_release);
        while (!done->load(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

std::expected<std::vector<korvane_core::midi::Event>, std::string> read_song(const std::filesystem::path& path) {
    auto bytes = korvane_base::read_document(path, korvane_base::LARGEST_DOCUMENT, korvane_base::Pipes::read);
    const auto named = korvane_base::quoted_text(path.native());
    if (!bytes) return std::unexpected(fmt::format("cannot read {}: {}", named, bytes.error()));
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
    auto parsed = korvane_core::midi::parse(std::span(data, bytes->size()));
    if (!parsed) return std::unexpected(fmt::format("{}: {}", named, parsed.error()));
    // The move is needed: a member of a local is not moved from by a plain return, so the whole
    // event list would be copied.
    return std::move(parsed->events);
}

// Events the player had no room for, beside the late ones; nothing while there are none.
std::string dropped_text(const player::Stats& stats) {
    const auto dropped = stats.dropped_events.load(std::memory_order_relaxed);
    return dropped == 0 ? std::string() : fmt::format("dropped events {}   ", dropped);
}

// The line starts with a carriage return and has no newline, so each look overwrites the last; the
// trailing spaces cover leftovers of a slightly longer one. The load is kept in tenths of a
// percent: 425 prints as 42.5%. With 7 handled and 2 unknown OSC messages it shows 9 (ignored 2).
std::string status_line(const player::Player& player, const osc::OscIn* osc) {
    const auto& stats = *player.stats();
    std::string line = fmt::format(
        "\r{:7.1f}s  voices {:3}  engine load {:5.1f}% of real time  underruns {}  late events {}   ",
        static_cast<double>(player.clock()->now()) / player.rate(), stats.active_voices.load(std::memory_order_relaxed),
        static_cast<double>(stats.load.load(std::memory_order_relaxed)) / 10.0,
        stats.dropouts.load(std::memory_order_relaxed), stats.late_events.load(std::memory_order_relaxed));
    line += dropped_text(stats);
    if (osc) line += fmt::format("OSC messages {} (ignored {})   ", osc->handled() + osc->unknown(), osc->unknown());
    return line;
}

}  // namespace

std::expected<void, std::string> run(const PlayArgs& args) {
    if (args.list) {
        std::string text = "MIDI inputs:\n";
        for (const auto& name : player::midi_ports()) text += "  " + text::printable(name) + "\n";
        if (auto printed = print_result(text); !printed) return std::unexpected(cannot_write_output(printed.error()));
        return {};
    }
    if (!args.file && !args.midi_in && !args.osc_in)
        return std::unexpected(std::string("give a MIDI file to play, or --midi-in PORT (see --list), or --osc-in PORT"));

    // From here Ctrl+C ends the run through the stop rules rather than killing the process.
    const platform::Interrupt interrupt;
    const player::Mode mode = mode_of(args);
    // Asked before the engine is built, because the engine is made for this rate. `Player::start`
    // below gets the same mode.
    const auto rate = player::output_rate(mode, 0);
    if (!rate) return std::unexpected(rate.error());
    // The preset file is read once, also through a pipe, for the knobs and the engine.
    const auto sound = args.sound.with_preset_read(korvane_base::Pipes::read);
    if (!sound) return std::unexpected(sound.error());
    const auto values = sound->player_params();
    if (!values) return std::unexpected(values.error());

    // Serves twice: for the time the engine took, and as the fixed instant from which the stop
    // rule's looks count their seconds.
    const auto began = Clock::now();
    auto engine = sound->engine(*values, *rate);
    if (!engine) return std::unexpected(engine.error());
    auto player = player::Player::start(std::move(*engine), args.delay, mode, 0);
    if (!player) return std::unexpected(player.error());
    player->stats()->volume_db.store(args.volume, std::memory_order_relaxed);
    print(stderr, fmt::format("engine ready in {:.1f}s; output {} at {} Hz; delay {:.2f}s\n", seconds_since(began),
                              text::printable(player->name()), player->rate(), args.delay));

    // Declared after the player, as are `osc` and `feeding`: an early return destroys locals in
    // reverse, so the feeder and the inputs go before the player they use.
    std::optional<player::MidiInput> midi;
    if (args.midi_in) {
        auto connected = player::connect_midi(*player, *args.midi_in);
        if (!connected) return std::unexpected(connected.error());
        midi.emplace(std::move(connected->first));
        print(stderr, fmt::format("listening on MIDI input '{}'\n", text::printable(connected->second)));
    }
    std::optional<osc::OscIn> osc;
    if (args.osc_in) {
        // The requests only the desktop program carries out are let go as they come.
        auto listening = osc::listen(*player, *args.osc_in, product::current().name, osc::Requests::let_go);
        if (!listening) return std::unexpected("OSC: " + listening.error());
        osc.emplace(std::move(*listening));
        print(stderr, fmt::format("listening for OSC on 127.0.0.1:{}\n", osc->port()));
    }

    std::optional<Feeding> feeding;
    if (args.file) {
        // Read and parsed before `feeding` exists. Its destructor waits for `done`, which nothing
        // would raise if a bad file returned before a feeder had started.
        auto events = read_song(*args.file);
        if (!events) return std::unexpected(events.error());
        feeding.emplace();
        feeding->end = player::play_file(*player, std::move(*events), feeding->stop, feeding->done);
    }

    std::optional<std::uint64_t> limit;
    // 2.5 s at 48000 Hz gives 120000 frames; a product too large for the type is held at its top.
    // The run ends at the first look at or past the limit, so up to about a second later.
    if (args.duration) limit = korvane_base::saturating_cast<std::uint64_t>(*args.duration * player->rate());
    // Without a file the second value is empty and silence never ends the run: only the limit or
    // Ctrl+C does.
    StopRule rule(limit, feeding ? std::optional(feeding->end) : std::nullopt, player->delay());
    // Passed as a function because taking the peaks starts a new measuring span; the rule calls it
    // only once the file is over and no voice sounds.
    const auto take_peaks = [&] { return player->stats()->take_peaks(); };
    for (;;) {
        wait_a_second();
        print(stderr, status_line(*player, osc ? &*osc : nullptr));
        // Comes after the print, so the last status line shows the state at the interrupt.
        if (platform::Interrupt::raised()) break;
        const Look look{player->clock()->now(), player->stats()->active_voices.load(std::memory_order_relaxed),
                        std::chrono::duration<double>(Clock::now() - began).count()};
        // Each wait lasts at least a second, so silence is measured over a few looks: first quiet
        // at 10.00 s, still quiet at 11.01 and at 12.02, where 2.02 s exceeds the two required and
        // the loop ends.
        if (rule.check(look, feeding && feeding->done->load(std::memory_order_acquire), take_peaks)) break;
    }

    const auto& stats = *player->stats();
    // Read once, so that the test for zero and the printed number agree.
    const auto dropped = stats.dropped_events.load(std::memory_order_relaxed);
    print(stderr, fmt::format("\ndone: {:.1f}s played, underruns {}, late events {}{}\n",
                              static_cast<double>(player->clock()->now()) / player->rate(),
                              stats.dropouts.load(std::memory_order_relaxed), stats.late_events.load(std::memory_order_relaxed),
                              dropped == 0 ? std::string() : fmt::format(", dropped events {}", dropped)));
    // The feeder first, then the inputs, then the player they feed.
    feeding.reset();
    osc.reset();
    midi.reset();
    return {};
}

}  // namespace korvane::play
