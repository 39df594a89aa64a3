#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "korvane/cli/definition.hpp"
#include "korvane/cli/entry.hpp"
#include "korvane/cli/run_cli.hpp"
#include "korvane/files/standard_output.hpp"
#include "korvane/product/product.hpp"

namespace korvane_cli {
namespace {

// A standard stream the tool was started without (`>&-`) is held by /dev/null opened for reading
// only: no file the tool opens later takes its number, so no result or message can land in a
// render or a report, and a write to it still fails as the closed stream's would.
void hold_closed_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0) continue;
        const int held = ::open("/dev/null", O_RDONLY);
        if (held >= 0 && held != fd) ::close(held);  // a lower number was free: nothing to hold
    }
}

}  // namespace

// The tool's entry: the product first (every reader after it speaks for it), then the command
// line, then the one subcommand.
std::uint8_t main(const std::vector<std::string>& arguments) {
    hold_closed_streams();
    korvane::product::set_current(korvane::product::GUITAR);
    // A reader that goes away (a pipe into `head`) must not kill the tool mid-write: the write
    // fails and says so.
    std::signal(SIGPIPE, SIG_IGN);
    const auto program = korvane::cli::tool_definition(
        korvane::cli::usage_name_of(arguments.empty() ? std::string_view() : std::string_view(arguments.front())));
    const std::span<const std::string> rest =
        arguments.empty() ? std::span<const std::string>() : std::span<const std::string>(arguments).subspan(1);
    auto command = korvane::cli::read_command(program, rest);
    if (!command) {
        const auto& stop = command.error();
        if (stop.to_stdout) {
            // The help or the version asked for is the result: one that cannot be written fails.
            (void)korvane::print_result(stop.text);
            const std::uint8_t written = korvane::finish_output();
            return written != 0 ? written : static_cast<std::uint8_t>(stop.status);
        }
        std::fwrite(stop.text.data(), 1, stop.text.size(), stderr);
        std::fflush(stderr);
        return static_cast<std::uint8_t>(stop.status);
    }
    return korvane::run_cli(std::move(*command));
}

}  // namespace korvane_cli

int main(int argc, char** argv) {
    // Linux hands the program its arguments here; the tool reads them as bytes.
    std::vector<std::string> arguments(argv, argv + argc);
    return korvane_cli::main(arguments);
}
