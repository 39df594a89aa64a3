#pragma once
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "korvane/cli/command.hpp"
#include "korvane/cli/parser.hpp"

// From the process's arguments to one command. Runs once on the main thread at start-up.
namespace korvane::cli {

// How usage lines name the program: the file name of the first argument (the program as it was
// started; the program file's own when there is none), or the tool's own name when that is
// empty or not UTF-8 text.
std::string usage_name_of(std::string_view first_argument);

// The arguments after the program's own, parsed against the definition and read back into a
// command; or the help, version or usage error to print, with its status.
std::expected<Command, Stop> read_command(const Program& program, std::span<const std::string> args);

// The parsed values of one subcommand as its command, or the sentence of a usage error.
std::expected<Command, std::string> extract(const Matches& matches);

}  // namespace korvane::cli
