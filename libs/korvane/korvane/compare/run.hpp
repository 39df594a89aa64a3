#pragma once
#include "korvane/cli/outcome.hpp"
#include "korvane/compare/compare_args.hpp"

// The compare subcommand's body, on the tool's main thread.
namespace korvane::compare {

// With `--list`: every piece loaded in turn at the shared output's rate (48000 Hz when there is
// no output) and printed on the standard output with its length, and each version with the
// level change matching gave it; nothing plays. Failures of collecting or loading end it with
// status 2 (lines already printed stay). Without `--list` this build answers that the
// interactive comparison is not here yet.
Outcome run(const CompareArgs& args);

}  // namespace korvane::compare
