#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The home folder: where the desktop program keeps and looks for its user presets (its
// "presets" folder) and recordings. It prefers a folder that already looks like a home, so a
// copy unpacked beside its presets, or run from the source tree, finds its own; only then does
// it take KORVANE_HOME, the product's Documents folder or its data folder, and make "presets"
// there. A folder that looks like a home is taken only when it is the user's alone: another
// user's folder, or one that others may write, could hold their presets and links that lead the
// program's files where they choose. Chosen once at start-up on the main thread; reads the
// environment, the user database and the file system, keeps no state.
namespace korvane {

// What the start-up found.
struct HomeChoice {
    // The home, or nothing when the working folder is one already (the program stays there and
    // uses it) or when there is no home at all (`kept` is false).
    std::optional<std::filesystem::path> folder;
    // False when no home could be found or made: the program then keeps no presets, recordings
    // or videos, and reads none from wherever it was started.
    bool kept = true;
    // Sentences for the status line: why a folder that looked like a home was passed over, and
    // that nothing is kept.
    std::vector<std::string> notes;
};

// The home for this process: its working folder and its program file (/proc/self/exe); one
// that cannot be read is not examined.
HomeChoice home();

// The same rule for a given working folder and program file (either empty: not examined).
HomeChoice home_for(const std::filesystem::path& working, const std::filesystem::path& program);

// A folder holding a "presets" folder, or a "listen" folder inside "tests" (links followed).
bool is_home(const std::filesystem::path& folder);

// The note for the status line when no home is known at all: that nothing is kept, and why.
std::string no_home_known();

// The note the application shows once when the presets and recordings landed in the fallback
// data folder because no Documents folder is known; nothing otherwise.
std::optional<std::string> fallback_note(const std::filesystem::path& home);

// Whether two paths name the same place once "." and ".." and repeated or trailing separators
// are set aside: compared component by component, letter case counting.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace korvane
