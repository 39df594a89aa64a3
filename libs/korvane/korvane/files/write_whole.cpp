/*
 * Makes the missing parent folders, then replaces the file atomically; a bare file name skips the
 * folder step, and a folder failure ends before any write.
 */
#include "korvane/files/write_whole.hpp"

#include <system_error>

#include "korvane_base/atomic_file.hpp"

namespace korvane {

std::expected<void, int> write_whole(const std::filesystem::path& path, std::span<const std::byte> bytes) {
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return std::unexpected(ec.value());
    }
    return korvane_base::write_atomically(path, bytes);
}

}  // namespace korvane
