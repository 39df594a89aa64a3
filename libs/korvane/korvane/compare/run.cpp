#include "korvane/compare/run.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <string>
#include <thread>

#include "korvane/compare/app.hpp"
#include "korvane/compare/events.hpp"
#include "korvane/compare/list.hpp"
#include "korvane/compare/load.hpp"
#include "korvane/compare/set.hpp"
#include "korvane/files/standard_output.hpp"
#include "korvane/compare/screen.hpp"
#include "korvane/midiout/parse_time.hpp"
#include "korvane/midiout/port.hpp"
#include "korvane/player/player.hpp"
#include "platform/interrupt.hpp"
#include "platform/term/screen.hpp"
#include "platform/term/terminal.hpp"

namespace korvane::compare {
namespace {

CommandFailure failure(std::string text) { return CommandFailure{2, std::move(text)}; }

Outcome list(const CompareArgs& args) {
    // Lengths read the same whether or not a device is there: without one, the usual rate.
    const auto asked = player::output_rate(player::Mode::Shared, 0);
    const double rate = asked ? *asked : 48000.0;
    const auto files = collect(args.paths);
    if (!files) return std::unexpected(failure(files.error()));
    for (const Set& set : group(*files)) {
        // One piece at a time: each is dropped before the next is decoded.
        const auto loaded = load(set, rate, !args.no_match);
        if (!loaded) return std::unexpected(failure(loaded.error()));
        // A listing nobody receives stops the work on the pieces after it.
        if (auto printed = print_result(listed_piece(set, *loaded, rate)); !printed)
            return std::unexpected(failure(cannot_write_output(printed.error())));
    }
    return {};
}

// std::terminate (an exception nobody caught, a noexcept broken) stops the program as a
// programming error does: the terminal comes back first, so that the previous handler's report
// shows on the user's own screen. The terminal's crash-signal and fatal-hook handling cover the
// rest. Only while the terminal lives; made and dropped on the command's thread.
std::atomic<platform::term::Terminal*> terminate_terminal{nullptr};
std::terminate_handler previous_terminate = nullptr;

[[noreturn]] void restore_then_terminate() {
    if (auto* terminal = terminate_terminal.load()) terminal->restore();
    if (previous_terminate) previous_terminate();
    std::abort();
}

class RestoreOnTerminate {
public:
    explicit RestoreOnTerminate(platform::term::Terminal& terminal) {
        terminate_terminal.store(&terminal);
        previous_terminate = std::set_terminate(restore_then_terminate);
    }
    ~RestoreOnTerminate() {
        std::set_terminate(previous_terminate);
        terminate_terminal.store(nullptr);
    }
    RestoreOnTerminate(const RestoreOnTerminate&) = delete;
    RestoreOnTerminate& operator=(const RestoreOnTerminate&) = delete;
};

// The player renders 6 dB low engines 6 dB up before its limiter; finished files played so
// would be limited, each by a different amount, undoing the matching this command is for. At
// -6 dB the gain is 1.0 and matched peaks (at most -1 dBFS) pass the limiter untouched. The
// piece waits paused until the engine thread has rendered two blocks at the new volume, so no
// sound goes out at the old gain.
void unity_gain(App& app) {
    const auto& stats = app.player().stats();
    stats->volume_db.store(-6.0f, std::memory_order_relaxed);
    const std::uint64_t block = app.player().pieces() ? 128 : 1024;
    const std::uint64_t from = stats->frames_rendered.load(std::memory_order_relaxed);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (stats->frames_rendered.load(std::memory_order_relaxed) < from + 2 * block &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    app.control().set_paused(false);
}

// Draws, loads a pending piece, waits up to 50 ms for an event and handles it, until the user
// quits or a signal asks the command to end.
std::expected<void, std::string> loop(App& app, platform::term::Terminal& terminal) {
    platform::term::Screen screen(terminal);
    while (!app.quit && !platform::Interrupt::raised()) {
        const auto size = terminal.size();
        if (!size) return std::unexpected(size.error());
        const auto frame = draw(app, CellRect{0, 0, size->columns, size->rows});
        if (auto drawn = screen.draw(frame, *size); !drawn) return drawn;
        if (app.pending) {
            const std::size_t piece = *app.pending;
            app.pending.reset();
            app.switch_piece(piece);
        }
        const auto ready = terminal.wait(std::chrono::milliseconds(50));
        if (!ready) return std::unexpected(ready.error());
        if (!*ready) continue;
        const auto event = terminal.read();
        if (!event) return std::unexpected(event.error());
        handle(app, *event);
    }
    return {};
}

Outcome interactive(const CompareArgs& args) {
    std::fputs("loading ...\n", stderr);
    const auto files = collect(args.paths);
    if (!files) return std::unexpected(failure(files.error()));
    std::vector<Set> sets = group(*files);
    // Pieces are loaded again as the listener moves between them: a pipe is read once, now.
    if (auto held = hold_pipes(sets); !held) return std::unexpected(failure(held.error()));

    std::string status;
    std::optional<std::string> port;
    if (!args.no_midi) {
        std::vector<std::optional<std::filesystem::path>> midis;
        bool any = false;
        for (const Set& set : sets) {
            midis.push_back(find_midi(set));
            any = any || midis.back().has_value();
        }
        const std::vector<std::string> names = midiout::ports();
        const bool found = midiout::first_matching(names, args.midi_out).has_value();
        add_midi_versions(sets, midis, found);
        if (!found && any)
            status = fmt::format("no MIDI out: there is no MIDI output port matching '{}' ({})", args.midi_out,
                                 fmt::join(names, ", "));
        port = args.midi_out;
    }

    const auto rate = player::output_rate(player::Mode::Shared, 0);
    if (!rate) return std::unexpected(failure(rate.error()));
    auto loaded = load(sets.front(), *rate, !args.no_match);
    if (!loaded) return std::unexpected(failure(loaded.error()));
    loaded->control.set_paused(true);  // until the output gain is unity
    auto player = player::Player::start(std::move(loaded->engine), 0.1, player::Mode::Shared, 0);
    if (!player) return std::unexpected(failure(player.error()));
    App app(std::move(sets), std::move(*loaded), std::move(*player), !args.no_match, std::move(port), std::move(status));

    if (args.origin) {
        const auto seconds = midiout::parse_time(*args.origin);
        if (!seconds) return std::unexpected(failure(fmt::format("--origin: cannot read '{}' as a time", *args.origin)));
        const double at = *seconds * app.rate();
        const auto frame = !(at > 0.0) ? std::uint64_t{0}
                           : at >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max()
                                          : static_cast<std::uint64_t>(at);
        auto& control = app.control();
        if (control.length() == 0) {
            control.set_origin(clips::NONE);
        } else {
            const auto origin = static_cast<std::int64_t>(std::min(control.length() - 1, frame));
            control.set_origin(origin);
            control.request_seek(origin);
        }
    }
    // Still paused: the first sound is at the origin, at unity gain.
    unity_gain(app);

    // SIGINT from another process, SIGTERM and SIGHUP end the comparison as q does; Ctrl+C
    // typed in the raw terminal is the key c.
    const platform::Interrupt interrupt{SIGINT, SIGTERM, SIGHUP};
    platform::term::Terminal terminal(STDIN_FILENO, STDOUT_FILENO);
    const RestoreOnTerminate on_terminate(terminal);
    // A step failing after raw mode still gives the terminal back before the error is shown.
    for (auto step : {&platform::term::Terminal::raw, &platform::term::Terminal::alternate_screen,
                      &platform::term::Terminal::capture_mouse}) {
        if (auto on = (terminal.*step)(); !on) {
            terminal.restore();
            return std::unexpected(failure(on.error()));
        }
    }
    const auto result = loop(app, terminal);
    terminal.restore();
    if (!result) return std::unexpected(failure(result.error()));
    return {};
}

}  // namespace

Outcome run(const CompareArgs& args) {
    if (args.list) return list(args);
    return interactive(args);
}

}  // namespace korvane::compare
