#pragma once
#include "korvane/cli/outcome.hpp"
#include "korvane/compare/compare_args.hpp"

// The compare subcommand's body, on the tool's main thread.
namespace korvane::compare {

// With `--list`: every piece loaded in turn at the shared output's rate (48000 Hz when there is
// no output) and printed on the standard output with its length, and each version with the
// level change matching gave it; nothing plays. Failures of collecting or loading end it with
// status 2 (lines already printed stay). Without `--list`: the first piece plays through the shared
// output while a full terminal screen switches versions and pieces, moves, sets the origin and
// writes marks, until q, Esc or a terminating signal; the terminal is given back on every way out.
// Failures before the terminal is touched leave it alone; all end with status 2.
Outcome run(const CompareArgs& args);

}  // namespace korvane::compare
