#pragma once
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The names under which every writer of the system's files puts bytes before they take their
// final name, and the clearing of those a killed writer left. One pattern for every folder:
// ".{name}.{pid}.{n}.part" (hidden, so a file browser does not show a half-written take, and
// the pid tells whether its writer still runs). Blocking file calls, any thread but the audio
// thread.
namespace korvane_base {

// A fresh temporary name for a file that will be called `name` (one path component): a dot,
// the name, the process id, a count of this process's calls, ".part". A name so long that the
// whole would not fit a file name is cut (at a character's start) before the pid.
std::string temporary_name(std::string_view name);

// The writer's pid of a name made by `temporary_name`, or nothing for any other name.
std::optional<pid_t> temporary_owner(std::string_view name);

// Removes, in the open folder, the user's own regular files named by `temporary_name` whose
// writers no longer run and that were last written more than `older_than_seconds` ago (0: of
// any age). A writer no longer runs when no process has its pid, or when the process that has
// it started well after the file was last written (the pid came round again, or the machine
// restarted since). Nothing else is touched; every error is ignored, as this only tidies.
void remove_dead_temporaries(int folder_fd, long older_than_seconds = 0);

// The same for a folder by its path; a folder that cannot be opened is left alone.
void remove_dead_temporaries(const std::filesystem::path& folder);

}  // namespace korvane_base
