#include "korvane_base/user_home.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "korvane_base/env.hpp"
#include "korvane_base/shared_links.hpp"

namespace korvane_base {

std::optional<std::filesystem::path> user_home() {
    if (auto home = env::get("HOME"); home && !home->empty() && home->front() == '/') return std::filesystem::path(*home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> room(size > 0 ? static_cast<std::size_t>(size) : 4096);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int e = ::getpwuid_r(::geteuid(), &entry, room.data(), room.size(), &found);
        if (e == ERANGE && room.size() < (1u << 20)) {
            room.resize(room.size() * 2);
            continue;
        }
        if (e != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::nullopt;
        // An account of a service may have "/", "/tmp" or a folder that is not there as its home:
        // only a folder that is the user's alone will do.
        struct stat st{};
        if (::stat(found->pw_dir, &st) != 0 || !S_ISDIR(st.st_mode) || !users_own(st)) return std::nullopt;
        return std::filesystem::path(found->pw_dir);
    }
}

}  // namespace korvane_base
