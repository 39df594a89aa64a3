#include "korvane/midiout/send.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "korvane/files/standard_output.hpp"
#include "korvane/midiout/parse_time.hpp"
#include "korvane/midiout/port.hpp"
#include "korvane/midiout/sender.hpp"
#include "korvane/midiout/song.hpp"
#include "korvane/text/printable.hpp"
#include "platform/interrupt.hpp"

namespace korvane::midiout {

namespace {

using Clock = std::chrono::steady_clock;

// The song starts this long before the chosen point, so the follower has locked on to the
// moving position by the time it gets there.
constexpr double lead_in = 0.2;
// After the last event: time for its sound to be heard before the port is let go.
constexpr double tail = 0.5;

void print(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// Where the song stands: the time since t0 (none before it) from the start, less the lead-in.
double position(Clock::time_point t0, double from) {
    const std::chrono::duration<double> since = Clock::now() - t0;
    return std::max(since.count(), 0.0) + from - lead_in;
}

bool is_key_press(const platform::term::Event& e) {
    const auto* key = std::get_if<platform::term::KeyEvent>(&e);
    return key && key->kind != platform::term::KeyKind::Release;
}

}  // namespace

std::expected<void, std::string> run(const SendArgs& args, platform::term::Terminal& terminal) {
    if (args.list) {
        std::string text;
        for (const auto& name : ports()) text += text::printable(name) + "\n";
        if (auto printed = print_result(text); !printed) return std::unexpected(cannot_write_output(printed.error()));
        return {};
    }
    const auto from = parse_time(args.from);
    if (!from) return std::unexpected(fmt::format("--from: cannot read '{}' as a time", args.from));
    // The port first: a song of many megabytes is not read only to learn that it has nowhere to go.
    auto port = connect(args.port);
    if (!port) return std::unexpected(std::move(port.error()));
    auto song = Song::load(args.input, korvane_base::Pipes::read);
    if (!song) return std::unexpected(std::move(song.error()));
    const double last = song->events.empty() ? 0.0 : song->events.back().time;
    const double end = last + tail;
    print(stderr, fmt::format("sending {} to {} from {:.1f} s ({:.0f} s long); any key stops\n", text::printable(args.input.native()),
                              text::printable(port->second), *from, last));

    // From here a signal to stop ends the command the way a key does, with its notes silenced.
    const platform::Interrupt interrupt{SIGINT, SIGTERM, SIGHUP};
    const auto t0 = Clock::now();
    std::optional<Sender> sender = Sender::start(std::move(*song), std::make_unique<PortSink>(std::move(port->first)),
                                                 [t0, from = *from]() -> std::optional<double> { return position(t0, from); });
    if (auto raw = terminal.raw(); !raw) {
        sender.reset();
        return std::unexpected(std::move(raw.error()));
    }
    for (;;) {
        const double now = position(t0, *from);
        if (now >= end || platform::Interrupt::raised()) break;
        // At most 50 ms, and no longer than the song has left, so that it ends on time (a start
        // that is not a number waits the whole 50 ms, for a key).
        const double left = end - now;
        const auto timeout = left < 0.05 ? std::chrono::milliseconds(static_cast<int>(std::ceil(left * 1000.0)))
                                         : std::chrono::milliseconds(50);
        const auto ready = terminal.wait(timeout);
        if (!ready) {
            // Errors are ignored, but a terminal that fails at once must not make this spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        if (!*ready) continue;
        const auto event = terminal.read();
        if (event && is_key_press(*event)) break;
    }
    terminal.restore();
    sender.reset();
    return {};
}

std::expected<void, std::string> run(SendArgs args) {
    platform::term::Terminal terminal(STDIN_FILENO, STDOUT_FILENO);
    return run(args, terminal);
}

}  // namespace korvane::midiout
