#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "korvane/cli/definition.hpp"
#include "korvane/cli/entry.hpp"
#include "korvane/cli/run_cli.hpp"
#include "korvane/product/product.hpp"

namespace korvane_cli {

// The tool's entry: the product first (every reader after it speaks for it), then the command
// line, then the one subcommand.
std::uint8_t main(const std::vector<std::string>& arguments) {
    korvane::product::set_current(korvane::product::GUITAR);
    // A reader that goes away (a pipe into `head`) must not kill the tool mid-write.
    std::signal(SIGPIPE, SIG_IGN);
    const auto program = korvane::cli::tool_definition(
        korvane::cli::usage_name_of(arguments.empty() ? std::string_view() : std::string_view(arguments.front())));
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

}  // namespace korvane_cli

int main(int argc, char** argv) {
    // Linux hands the program its arguments here; the tool reads them as bytes.
    std::vector<std::string> arguments(argv, argv + argc);
    return korvane_cli::main(arguments);
}
