#include "korvane_base/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "korvane_base/large_pages.hpp"
#include "korvane_base/os_error.hpp"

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

std::expected<std::string, std::string> read_document(const std::filesystem::path& path) {
    // Opening without waiting: a FIFO with no writer would otherwise hold the caller here.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(os_error_text(error));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(S_ISDIR(st.st_mode) ? os_error_text(EISDIR) : std::string("not a regular file"));
    }
    if (static_cast<std::uintmax_t>(st.st_size) > LARGEST_DOCUMENT) {
        ::close(fd);
        return std::unexpected(os_error_text(EFBIG));
    }
    // One byte beyond the limit tells a file that grew since fstat from one that did not.
    const std::size_t room = static_cast<std::size_t>(LARGEST_DOCUMENT) + 1;
    std::string out(std::min(static_cast<std::size_t>(st.st_size) + 1, room), '\0');
    std::size_t size = 0;
    int error = 0;
    for (;;) {
        if (size == out.size()) {
            if (out.size() == room) break;
            out.resize(std::min(out.size() * 2, room));
        }
        const ssize_t n = ::read(fd, out.data() + size, out.size() - size);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (error != 0) return std::unexpected(os_error_text(error));
    if (size > LARGEST_DOCUMENT) return std::unexpected(os_error_text(EFBIG));
    out.resize(size);
    return out;
}

}  // namespace korvane_base
