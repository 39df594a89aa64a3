#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The MIDI files offered when a file is to be opened: a row for the system's file dialog, the
// test files, the composing program's listening set and its newest archived songs, all found in
// folders beside the home folder. Called on the window's thread when the list opens; reads the
// folders and allocates the rows.
namespace korvane::live::midi_choices {

// (modification time, path) of each file found.
using Found = std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>>;

// The rows as (value, label): "browse" first, then each file's path with its tagged stem; the
// first row alone when there is no home to look beside.
std::vector<std::pair<std::string, std::string>> rows(const std::optional<std::filesystem::path>& home);

// Appends the MIDI files of `folder` and of its sub-folders down to three levels below it (a
// depth that also ends a loop of links). `depth` is 0 at the top. Unreadable folders and
// entries are passed over; a file whose time cannot be read sorts as the oldest.
void walk(const std::filesystem::path& folder, Found& found, unsigned depth);

// Whether a file name is one of ours: the extension exactly "mid", in lower case.
bool listed(const std::filesystem::path& name);

}  // namespace korvane::live::midi_choices
