#include "korvane_base/shared_links.hpp"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace korvane_base {

int may_follow(const std::filesystem::path& link) {
    struct stat at{};
    if (::lstat(link.c_str(), &at) != 0) return errno == ENOENT || errno == ENOTDIR ? 0 : errno;
    if (!S_ISLNK(at.st_mode) || at.st_uid == ::geteuid()) return 0;
    const std::filesystem::path folder = link.has_parent_path() ? link.parent_path() : std::filesystem::path(".");
    struct stat holder{};
    if (::stat(folder.c_str(), &holder) != 0) return errno;
    // The kernel's guard looks at folders everyone may write; a group's shared folder is one
    // that others may write just the same.
    const bool shared = (holder.st_mode & S_ISVTX) != 0 && (holder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (!shared || at.st_uid == holder.st_uid) return 0;
    return LINK_OF_ANOTHER_USER;
}

std::expected<std::filesystem::path, int> follow_links(std::filesystem::path path) {
    for (int hops = 0; hops < 40; ++hops) {
        if (const int refused = may_follow(path); refused != 0) {
            return std::unexpected(refused == LINK_OF_ANOTHER_USER && hops > 0 ? LEADS_TO_LINK_OF_ANOTHER_USER : refused);
        }
        char buf[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINVAL || errno == ENOENT) return path;  // not a link, or nothing there yet
            return std::unexpected(errno);
        }
        const std::filesystem::path next(std::string(buf, static_cast<std::size_t>(n)));
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return std::unexpected(ELOOP);
}

int refused_link(const std::filesystem::path& path) {
    const auto followed = follow_links(path);
    if (followed) return 0;
    const int e = followed.error();
    return e == LINK_OF_ANOTHER_USER || e == LEADS_TO_LINK_OF_ANOTHER_USER ? e : 0;
}

bool users_own(const struct stat& st) { return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

}  // namespace korvane_base
