#pragma once
#include <cstdint>
#include <expected>
#include <string>

// How a subcommand of the command-line tool ends. Plain values; no threads involved.
namespace korvane {

// A subcommand that did not finish: the process's exit status and one sentence for the user,
// without the "error: " prefix and without a line end.
struct CommandFailure {
    std::uint8_t status = 2;
    std::string message;
};

// Success, or the failure the dispatch prints as "error: {message}" before it exits.
using Outcome = std::expected<void, CommandFailure>;

}  // namespace korvane
