#include "korvane_base/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "korvane_base/large_pages.hpp"

namespace korvane_base {

std::expected<std::string, int> read_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    struct stat st{};
    std::size_t room = 65536;
    // One more byte than the stated size, so the read that meets the end finds room and a file
    // of known size is read with no second allocation.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) room = static_cast<std::size_t>(st.st_size) + 1;
    std::string out;
    std::size_t size = 0;
    int error = 0;
    // Reads straight into the string: no bounce buffer, no second copy of a large file.
    const auto fill = [&](char* data, std::size_t capacity) {
        while (size < capacity) {
            const ssize_t n = ::read(fd, data + size, capacity - size);
            if (n < 0) {
                if (errno == EINTR) continue;
                error = errno;
                break;
            }
            if (n == 0) break;
            size += static_cast<std::size_t>(n);
        }
        return size;
    };
    for (;;) {
        out.reserve(room);
        advise_large_pages(out.data(), out.capacity());
        out.resize_and_overwrite(room, fill);
        if (error != 0 || size < room) break;
        room *= 2;  // longer than stated, or of no stated size (a pipe, a device)
    }
    ::close(fd);
    if (error != 0) return std::unexpected(error);
    return out;
}

}  // namespace korvane_base
