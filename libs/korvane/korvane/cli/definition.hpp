#pragma once
#include <string>
#include <vector>

#include "korvane/cli/parser.hpp"

// What the tool's command line is: its name, version, about line and ten subcommands with every
// option. Built once at start-up on the main thread.
namespace korvane::cli {

// The version line's text after the name.
std::string version_text();

// The whole definition; `usage_name` is how usage lines name the program.
Program tool_definition(std::string usage_name);

}  // namespace korvane::cli
