#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvane/live/action.hpp"
#include "korvane_core/loudness/file_level.hpp"

// The main screen's row of action buttons and what its changing labels read. Pure; the labels
// allocate. Any thread.
namespace korvane::live::gui {

struct RowEntry {
    std::string_view label;  // empty for the recording and files buttons, whose labels change
    Action::Tag tag;
};
inline constexpr std::size_t RECORD_ENTRY = 4;
inline constexpr std::size_t FILES_ENTRY = 5;
std::span<const RowEntry> row_entries();
// The table indices shown: the plug-in leaves out what needs the program's own files and output.
std::vector<std::size_t> row_shown(bool host);

// The output recording button's label for the player's state (0 idle, 1 armed, 2 recording).
std::string recording_label(std::uint8_t state, std::uint64_t samples, double rate);
// "-14 LUFS", "custom", "peak -1 dB", "engine level".
std::string_view file_level_name(const korvane_core::loudness::FileLevel& level);
std::string files_label(const korvane_core::loudness::FileLevel& level, bool ring_out);

}  // namespace korvane::live::gui
