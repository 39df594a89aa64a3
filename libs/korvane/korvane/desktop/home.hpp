#pragma once
#include <filesystem>
#include <optional>
#include <string>

// The home folder: where the desktop program keeps and looks for its user presets (its
// "presets" folder) and recordings. It prefers a folder that already looks like a home, so a
// copy unpacked beside its presets, or run from the source tree, finds its own; only then does
// it take KORVANE_HOME, the product's Documents folder or its data folder, and make "presets"
// there. Chosen once at start-up on the main thread; reads the environment and the file system,
// keeps no state.
namespace korvane {

// The home, or nothing when the working folder is one already (the program stays there and
// uses it) or when no home could be made. The working folder and the program's path come from
// the process (/proc/self/exe); when either cannot be read there is no home.
std::optional<std::filesystem::path> home();

// The same rule for a given working folder and program file.
std::optional<std::filesystem::path> home_for(const std::filesystem::path& working, const std::filesystem::path& program);

// A folder holding a "presets" folder, or a "listen" folder inside "tests" (links followed).
bool is_home(const std::filesystem::path& folder);

// The note the application shows once when the presets and recordings landed in the fallback
// data folder because no Documents folder is known; nothing otherwise.
std::optional<std::string> fallback_note(const std::filesystem::path& home);

// Whether two paths name the same place once "." and ".." and repeated or trailing separators
// are set aside: compared component by component, letter case counting.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace korvane
