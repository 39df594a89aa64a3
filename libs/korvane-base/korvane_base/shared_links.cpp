/*
 * Tests stat results the caller already took against the effective user.
 */
#include "korvane_base/shared_links.hpp"

#include <unistd.h>

namespace korvane_base {

bool planted(const struct stat& entry, const struct stat& folder) {
    // Modes 1777 and 1770 count as shared; 0777, without the sticky bit, does not.
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return shared && entry.st_uid != ::geteuid() && entry.st_uid != folder.st_uid;
}

bool users_own(const struct stat& st) { return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

}  // namespace korvane_base
