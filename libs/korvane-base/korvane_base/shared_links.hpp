#pragma once
#include <sys/stat.h>

// What other users may plant in folders they share with the user. In a sticky folder that others
// may write (/tmp, /var/tmp, a band's shared folder) anyone may put a link under a name the user
// is about to write, leading to one of the user's own files or folders, or a pipe that hands the
// user's output to whoever reads it. The kernel guards against both (fs.protected_symlinks,
// fs.protected_fifos), but only where the machine turns the guards on, and only for the links it
// follows and the files it creates itself. Our writers reach their outputs by hand
// (output_place.hpp) and keep the same rule on every machine: anything else lets another user
// choose which of the user's files is replaced, or take what the user writes.
//
// The user is the process's effective user, whose files the writes make; root is held to the
// rule as the kernel holds it.
namespace korvane_base {

// The refusals, among the errno values the file helpers give (far above any errno, so no system
// call gives them). `os_error_text` words each.
inline constexpr int LINK_OF_ANOTHER_USER = 0x10000 + 1;            // the name given is such a link
inline constexpr int LEADS_TO_LINK_OF_ANOTHER_USER = 0x10000 + 2;   // a link it leads to is
inline constexpr int FOLDER_LINK_OF_ANOTHER_USER = 0x10000 + 3;     // a folder on its way is
inline constexpr int PIPE_OF_ANOTHER_USER = 0x10000 + 4;            // a FIFO planted so
inline constexpr int DEVICE_OF_ANOTHER_USER = 0x10000 + 5;          // a device planted so
inline constexpr int SOCKET_OF_ANOTHER_USER = 0x10000 + 6;          // a socket planted so
inline constexpr int FILE_OF_ANOTHER_USER = 0x10000 + 7;            // another user's file there

// Whether an error is one of the refusals above.
constexpr bool another_users(int error) noexcept {
    return error >= LINK_OF_ANOTHER_USER && error <= FILE_OF_ANOTHER_USER;
}

// Whether `entry` (a link, a pipe, a device, a socket or a file, as lstat gives it) sits in a
// sticky folder that others may write (`folder`, as stat gives it) and belongs neither to the
// user nor to the folder's owner: one that another user may have put there for the user's
// write. The kernel's guards look at folders everyone may write; a group's shared folder is one
// that others may write just the same.
bool planted(const struct stat& entry, const struct stat& folder);

// Whether a file or folder belongs to the user alone: the user owns it, and neither its group
// nor other users may write it.
bool users_own(const struct stat& st);

}  // namespace korvane_base
