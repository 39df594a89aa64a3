#include "korvane_base/read_file.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "korvane_base/large_pages.hpp"
#include "korvane_base/os_error.hpp"

namespace korvane_base {

namespace {

// Reads `fd` to its end straight into the string (no bounce buffer, no zeroing, no second copy of
// a large file), starting with `room` bytes and doubling up to `limit`; closes `fd`. Stops at
// `limit` bytes: the caller tells a file past its bound by the size read. A descriptor that does
// not block (a pipe opened without waiting) is waited on while it has writers; a pipe without
// any has ended.
std::expected<std::string, int> read_to_end(int fd, std::size_t room, std::size_t limit) {
    std::string out;
    std::size_t size = 0;
    int error = 0;
    const auto fill = [&](char* data, std::size_t capacity) {
        while (size < capacity) {
            const ssize_t n = ::read(fd, data + size, capacity - size);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN) {
                    pollfd ready{fd, POLLIN, 0};
                    if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
                }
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
        if (error != 0 || size < room || room == limit) break;
        room = room > limit / 2 ? limit : room * 2;
    }
    ::close(fd);
    if (error != 0) return std::unexpected(error);
    return out;
}

}  // namespace

std::expected<std::string, int> read_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    struct stat st{};
    std::size_t room = 65536;
    // One more byte than the stated size, so the read that meets the end finds room and a file
    // of known size is read with no second allocation.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) room = static_cast<std::size_t>(st.st_size) + 1;
    // Longer than stated, or of no stated size (a pipe, a device): the room doubles.
    return read_to_end(fd, room, SIZE_MAX);
}

std::string bytes_text(std::uintmax_t bytes) {
    if (bytes != 0 && bytes % (1ull << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
    if (bytes != 0 && bytes % (1ull << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes != 0 && bytes % (1ull << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

NamedFile& NamedFile::operator=(NamedFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
    }
    return *this;
}

NamedFile::~NamedFile() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

std::unexpected<Unread> failed(int error) { return std::unexpected(Unread{Unread::Kind::failed, error, os_error_text(error)}); }

std::unexpected<Unread> too_large(std::uintmax_t largest) {
    return std::unexpected(Unread{Unread::Kind::too_large, 0, "it is larger than " + bytes_text(largest)});
}

// What a file that is not a regular one is, in the refusal's words.
std::optional<Unread> kind_refused(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return std::nullopt;
    if (S_ISDIR(st.st_mode)) return Unread{Unread::Kind::folder, 0, "it is a folder"};
    return Unread{Unread::Kind::not_regular, 0, "it is not a regular file"};
}

}  // namespace

std::expected<NamedFile, Unread> open_named(const std::filesystem::path& path, std::uintmax_t largest, Pipes pipes) {
    // Opening without waiting: a FIFO with no writer would otherwise hold the caller here. A
    // writer already waiting in its own open counts as one from then on, so reading finds it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // A socket cannot be opened at all (ENXIO), nor can a device without its driver: the
        // system's "No such device or address" would hide that the name leads to no file.
        const int error = errno;
        struct stat st{};
        if (error == ENXIO && ::stat(path.c_str(), &st) == 0) {
            if (auto refused = kind_refused(st)) return std::unexpected(std::move(*refused));
        }
        return failed(error);
    }
    NamedFile file(fd, 0);
    struct stat st{};
    if (::fstat(fd, &st) != 0) return failed(errno);
    if (S_ISFIFO(st.st_mode) && pipes == Pipes::read) return NamedFile(file.release(), 0, true);
    if (auto refused = kind_refused(st)) {
        return std::unexpected(std::move(*refused));
    }
    if (static_cast<std::uintmax_t>(st.st_size) > largest) return too_large(largest);
    return NamedFile(file.release(), static_cast<std::uintmax_t>(st.st_size));
}

std::expected<std::string, Unread> read_whole(NamedFile file, std::uintmax_t largest) {
    // One byte beyond the bound tells a file that grew since it was opened from one that did not;
    // one beyond the stated size lets the read that meets the end find room. A pipe states no
    // size: it starts small.
    const std::size_t limit = static_cast<std::size_t>(std::min<std::uintmax_t>(largest, SIZE_MAX - 1)) + 1;
    const bool pipe = file.pipe();
    std::size_t room = std::min(pipe ? std::size_t{65536} : static_cast<std::size_t>(file.size()) + 1, limit);
    auto out = read_to_end(file.release(), room, limit);  // grows past the stated size when the file grew since
    if (!out) return failed(out.error());
    if (out->size() > largest) return too_large(largest);
    if (pipe && out->empty()) return std::unexpected(Unread{Unread::Kind::empty_pipe, 0, EMPTY_PIPE});
    return std::move(*out);
}

std::expected<std::string, Unread> read_named(const std::filesystem::path& path, std::uintmax_t largest, Pipes pipes) {
    auto file = open_named(path, largest, pipes);
    if (!file) return std::unexpected(std::move(file.error()));
    return read_whole(std::move(*file), largest);
}

std::expected<std::string, std::string> read_document(const std::filesystem::path& path, std::uintmax_t largest,
                                                      Pipes pipes) {
    auto read = read_named(path, largest, pipes);
    if (!read) return std::unexpected(std::move(read.error().reason));
    return std::move(*read);
}

}  // namespace korvane_base
