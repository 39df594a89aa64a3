// The tool with a sound output on machines that have none: it installs the paced test output in
// place of the shared-mode device (and, when the test names them in PROBE_MIDI_OUTS, MIDI output
// ports that log what they are sent) and then does exactly what korvane-cli does with its arguments,
// through the same parsing and dispatch. Child-process tests of live playing run it; the tool
// itself carries no switch for tests.
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "korvane/cli/definition.hpp"
#include "korvane/cli/entry.hpp"
#include "korvane/cli/progress_line.hpp"
#include "korvane/cli/run_cli.hpp"
#include "korvane/product/product.hpp"
#include "platform/audio/shared.hpp"
#include "platform/midi/backend.hpp"
#include "support/paced_shared.hpp"
#include "support/probe_midi.hpp"

int main(int argc, char** argv) {
    platform::audio::install_shared(std::make_shared<korvane_test::PacedShared>());
    // Output ports that log what they are sent, when the test names them.
    if (auto midi = korvane_test::logging_midi_from_environment()) platform::midi::install(std::move(midi));

    // The first render to pass half its work holds there until the test has seen it working:
    // the test writes to the FIFO that PROBE_HOLD_AT_HALF names and closes it.
    if (const char* fifo = std::getenv("PROBE_HOLD_AT_HALF"); fifo != nullptr && *fifo != '\0') {
        korvane::cli::on_half_rendered([path = std::string(fifo)] {
            static std::atomic<bool> held{false};
            if (held.exchange(true)) return;
            if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
                while (std::fgetc(f) != EOF) {
                }
                std::fclose(f);
            }
        });
    }

    // From here on as the tool's own entry.
    korvane::product::set_current(korvane::product::GUITAR);
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> arguments(argv, argv + argc);
    // Usage lines name the tool, not the probe, so its texts compare with the tool's.
    const auto program = korvane::cli::tool_definition(korvane::cli::usage_name_of("korvane-cli"));
    const std::span<const std::string> rest =
        arguments.empty() ? std::span<const std::string>() : std::span<const std::string>(arguments).subspan(1);
    auto command = korvane::cli::read_command(program, rest);
    if (!command) {
        const auto& stop = command.error();
        std::FILE* stream = stop.to_stdout ? stdout : stderr;
        std::fwrite(stop.text.data(), 1, stop.text.size(), stream);
        std::fflush(stream);
        return static_cast<std::uint8_t>(stop.status);
    }
    return korvane::run_cli(std::move(*command));
}
