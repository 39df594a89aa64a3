#include "korvane_core/audio/input.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "korvane_base/os_error.hpp"

namespace korvane_core::audio {

std::expected<std::size_t, std::string> Input::read_at(std::uint64_t at, std::span<std::byte> to) const {
    if (at >= size_) return 0;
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

}  // namespace korvane_core::audio
