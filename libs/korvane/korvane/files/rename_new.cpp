/*
 * Renames without replacing, resolving relative paths against the working directory and turning
 * the helper's nonzero errno into the error.
 */
#include "korvane/files/rename_new.hpp"

#include <fcntl.h>

#include "korvane_base/atomic_file.hpp"

namespace korvane {

std::expected<void, int> rename_new(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (const int e = korvane_base::rename_without_replacing(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str()); e != 0)
        return std::unexpected(e);
    return {};
}

}  // namespace korvane
