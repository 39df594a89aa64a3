#pragma once
#include <sys/stat.h>

#include <expected>
#include <filesystem>

// Links in folders that other users may write. In a sticky folder that others may write (/tmp,
// /var/tmp, a band's shared folder) anyone may plant a link under a name the user is about to
// write, leading to one of the user's own files. The kernel follows such a link only when it
// belongs to the follower or to the folder's owner (fs.protected_symlinks), but only for links it
// follows itself, and only where the machine turns the guard on. Code of ours that follows links
// by hand (readlink, then the name it gives) applies the same rule itself, on every machine:
// anything else lets another user choose which of the user's files is replaced.
//
// The user is the process's effective user, whose files the writes make. Reads the file system
// with lstat and stat on the calling thread; keeps nothing; allocates only the paths it walks.
namespace korvane_base {

// The refusals, among the errno values the file helpers give (far above any errno, so no system
// call gives them): a path that is such a link itself, and one that leads to one through links
// that may be followed. `os_error_text` words them.
inline constexpr int LINK_OF_ANOTHER_USER = 0x10000 + 1;
inline constexpr int LEADS_TO_LINK_OF_ANOTHER_USER = 0x10000 + 2;

// Whether the link at `link` may be followed: 0 when it may (also when it is no link, or when
// nothing is there), LINK_OF_ANOTHER_USER when it sits in a sticky folder that others may write
// and belongs neither to the user nor to the folder's owner, or the errno of a look that failed.
int may_follow(const std::filesystem::path& link);

// The name `path` finally leads to, every link on the way followed by hand under the rule above,
// also a last one that dangles (a new file is then made where it points); a relative link text
// counts from its link's folder. Refused: LINK_OF_ANOTHER_USER when `path` itself is such a link,
// LEADS_TO_LINK_OF_ANOTHER_USER when a link it leads to is; else the errno of a look that failed
// (ELOOP past 40 links). Links among the folders on the way are left to the kernel.
std::expected<std::filesystem::path, int> follow_links(std::filesystem::path path);

// LINK_OF_ANOTHER_USER or LEADS_TO_LINK_OF_ANOTHER_USER when `follow_links` refuses `path` for
// another user's link on its way, else 0 (other failures are left to whatever opens the name):
// for a check that must come before anything opens the name through the kernel.
int refused_link(const std::filesystem::path& path);

// Whether a file or folder belongs to the user alone: the user owns it, and neither its group
// nor other users may write it.
bool users_own(const struct stat& st);

}  // namespace korvane_base
