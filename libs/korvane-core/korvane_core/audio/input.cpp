/*
 * Serves reads at an offset from three kinds of source through one call: a memory image is copied,
 * a file is read by position, and a pipe is consumed in order. The first two are cut at the known
 * size. A pipe instead counts what it has taken, and that count decides whether a request is
 * answered from the kept first bytes, by skipping ahead, or straight from the pipe, so the order
 * of calls matters there.
 */
#include "korvane_core/audio/input.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "korvane_base/os_error.hpp"
#include "korvane_base/read_file.hpp"

namespace korvane_core::audio {

Input Input::pipe(int fd, std::uint64_t largest) {
    // The highest size lets callers' checks against the bytes remaining pass; the real bound is
    // `largest_`, tested as bytes arrive.
    Input in(fd, std::numeric_limits<std::uint64_t>::max());
    in.pipe_ = true;
    in.largest_ = largest;
    return in;
}

std::expected<std::size_t, std::string> Input::read_at(std::uint64_t at, std::span<std::byte> to) const {
    if (pipe_) return read_pipe(at, to);
    if (at >= size_) return 0;
    // With size 100, offset 90 and room for 16 this gives 10; the test above keeps the subtraction
    // from wrapping.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(to.size(), size_ - at));
    if (fd_ < 0) {
        std::memcpy(to.data(), image_.data() + at, n);
        return n;
    }
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd_, to.data() + got, n - got, static_cast<off_t>(at + got));
        if (r < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(korvane_base::os_error_text(errno));
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    return got;
}

// The pipe's next bytes, as many as `to` holds unless it ends first; the first HEAD of them are
// kept. Waits while the pipe has writers.
std::expected<std::size_t, std::string> Input::next(std::span<std::byte> to) const {
    std::size_t got = 0;
    while (got < to.size() && !ended_) {
        if (taken_ + got >= largest_ + 1) {
            return std::unexpected("it is larger than " + korvane_base::bytes_text(largest_));
        }
        // One byte past the bound may be asked for, which tells a pipe ending exactly there from a
        // longer one: with a bound of 10, 8 taken and room for 4, it asks for 3.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(to.size() - got, largest_ + 1 - taken_ - got));
        const ssize_t r = ::read(fd_, to.data() + got, want);
        if (r < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd ready{fd_, POLLIN, 0};
                if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
            }
            return std::unexpected(korvane_base::os_error_text(errno));
        }
        if (r == 0) ended_ = true;
        got += static_cast<std::size_t>(r);
    }
    if (taken_ < HEAD) {
        const auto kept = std::min<std::size_t>(got, HEAD - static_cast<std::size_t>(taken_));
        head_.insert(head_.end(), to.begin(), to.begin() + static_cast<std::ptrdiff_t>(kept));
    }
    taken_ += got;
    if (taken_ > largest_) return std::unexpected("it is larger than " + korvane_base::bytes_text(largest_));
    return got;
}

std::expected<std::size_t, std::string> Input::read_pipe(std::uint64_t at, std::span<std::byte> to) const {
    std::size_t got = 0;
    // What was taken already can be given again only from the head.
    if (at < taken_) {
        // With 100 bytes taken and 64 kept, 16 bytes at 40 can be given again, but 16 at 60 would
        // end at 76 and fail.
        if (at + std::min<std::uint64_t>(to.size(), taken_ - at) > head_.size()) {
            return std::unexpected(korvane_base::os_error_text(ESPIPE));
        }
        got = static_cast<std::size_t>(std::min<std::uint64_t>(to.size(), taken_ - at));
        std::memcpy(to.data(), head_.data() + at, got);
        if (got == to.size() || ended_) return got;
    }
    // Bytes before `at` that nobody asked for are read and passed over.
    std::array<std::byte, 4096> passed{};
    // After a partial answer from the head, `at + got` equals `taken_`, so nothing is skipped.
    while (at + got > taken_ && !ended_) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(passed.size(), at + got - taken_));
        auto skipped = next(std::span(passed).first(n));
        if (!skipped) return skipped;
    }
    auto more = next(to.subspan(got));
    if (!more) return more;
    return got + *more;
}

}  // namespace korvane_core::audio
