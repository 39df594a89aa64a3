#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "korvane_core/midi/parse.hpp"

namespace korvane::osc {

// Reads a part file, the text form of a part as the composing program plays it live: one OSC
// message a line, "SECONDS ADDRESS ARG …", comments after "#". Gives the timed events the same
// messages would have played live (no velocity mapping), sorted by time with equal times in file
// order; `ignored` counts the messages that ask for no events; `dropped` is always 0. With
// `channel` (0 to 15), only the events on that channel are kept. The first malformed line ends
// the reading with "line {}: not SECONDS ADDRESS ARG ...: {}" and nothing of the file.
// Pure: no clock, no player; for any thread.
std::expected<korvane_core::midi::Parsed, std::string> parse_events(std::string_view text,
                                                                    std::optional<std::uint8_t> channel = {});

}  // namespace korvane::osc
