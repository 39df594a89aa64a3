#pragma once
#include <expected>
#include <span>
#include <string>

#include <sys/types.h>

// Starting the desktop's helper programs (xdg-open, dbus-send, xclip, zenity) as child
// processes with an argument list: never through a shell, so a file name with spaces, quotes or
// ";" stays one argument. The program is looked up on PATH. Any thread; allocates the argument
// vector.
namespace korvane::desktop {

// What a child's standard streams are: a descriptor of ours to put there, or -1 for /dev/null.
struct ChildStreams {
    int in = -1;
    int out = -1;
    int err = -1;
};

// Starts `argv[0]` with `argv`. The child gets default signal handling and mask (this process
// ignores SIGPIPE; a helper must not inherit that) and no descriptor of ours beyond its three
// streams, so a socket or sound device kept open here never outlives us in a helper.
// `new_session`: the child leads a session of its own, so a program it opens for the user is
// not tied to our terminal. The error is errno's value (ENOENT when PATH has no such program).
std::expected<pid_t, int> spawn(std::span<const std::string> argv, ChildStreams streams, bool new_session);

}  // namespace korvane::desktop
