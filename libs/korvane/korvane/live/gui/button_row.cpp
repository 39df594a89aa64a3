/*
 * Holds the action row as a table in its order on screen and words the labels that change.
 * Positions in the table tie it together: row_shown returns indices into row_entries, and
 * RECORD_ENTRY and FILES_ENTRY must keep pointing at the two entries with empty labels.
 */
#include "korvane/live/gui/button_row.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "korvane/live/gui/screen_geometry.hpp"

namespace korvane::live::gui {
namespace {

using T = Action::Tag;
constexpr std::array<RowEntry, 15> ENTRIES{{
    {"Save preset\u2026", T::SavePreset},
    {"Delete preset", T::DeletePreset},
    {"Compare\u2026", T::CompareWith},
    {"Open MIDI\u2026", T::ChooseMidiFile},
    {"", T::RecordOutput},
    {"", T::Files},
    {"All notes off", T::AllNotesOff},
    {"Vary", T::Vary},
    {"Randomize", T::VaryPreset},
    {"Undo", T::Undo},
    {"Reset slider", T::KnobToPreset},
    {"Reset sound", T::SoundToPreset},
    {"Reset all", T::AllToPreset},
    {"Help", T::Help},
    {"Quit", T::Quit},
}};

}  // namespace

std::span<const RowEntry> row_entries() { return ENTRIES; }

std::vector<std::size_t> row_shown(bool host) {
    std::vector<std::size_t> shown;
    // Besides the two named entries, 3 is Open MIDI and 14 is Quit, so moving rows means changing
    // these numbers as well. The plug-in keeps 11 of the 15.
    for (std::size_t i = 0; i < ENTRIES.size(); ++i)
        if (!host || (i != 3 && i != RECORD_ENTRY && i != FILES_ENTRY && i != 14)) shown.push_back(i);
    return shown;
}

std::string recording_label(std::uint8_t state, std::uint64_t samples, double rate) {
    if (state == 1) return "\u25cf ARMED: play";
    if (state == 2) return fmt::format("\u25cf REC {} (stop)", recorded_time(samples, rate));
    // Any state other than 1 and 2 reads as idle.
    return "\u25cf Record";
}

std::string_view file_level_name(const korvane_core::loudness::FileLevel& level) {
    using Kind = korvane_core::loudness::FileLevel::Kind;
    switch (level.kind()) {
        case Kind::Peak: return "peak -1 dB";
        case Kind::EngineLevel: return "engine level";
        case Kind::Lufs: break;
    }
    // The targets are compared exactly, so -14.5 reads "custom".
    if (level.target() == -14.0) return "-14 LUFS";
    if (level.target() == -16.0) return "-16 LUFS";
    if (level.target() == -18.0) return "-18 LUFS";
    return "custom";
}

std::string files_label(const korvane_core::loudness::FileLevel& level, bool ring_out) {
    return fmt::format("Files: {}, {}\u2026", file_level_name(level), ring_out ? "ring out" : "fade out");
}

}  // namespace korvane::live::gui
