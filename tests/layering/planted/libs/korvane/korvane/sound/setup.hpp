#pragma once
// A lower layer reaching up: sound includes the tool's commands.
#include "korvane/presets/preset.hpp"
#include "korvane/cli/command.hpp"
