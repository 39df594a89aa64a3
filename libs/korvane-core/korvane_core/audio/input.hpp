#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

// The bytes the audio readers take a file from: an open file, read at given offsets and never
// past the size it had when it was opened, or an image in memory. Used by the readers only, on
// their caller's thread; it allocates nothing but an error's text.
namespace korvane_core::audio {

class Input {
public:
    // An open file of `size` bytes; the descriptor stays the caller's.
    Input(int fd, std::uint64_t size) noexcept : fd_(fd), size_(size) {}
    explicit Input(std::span<const std::byte> image) noexcept : image_(image), size_(image.size()) {}

    std::uint64_t size() const noexcept { return size_; }

    // Up to `to.size()` bytes from offset `at`: fewer only at the end (also of a file that shrank
    // since it was opened); the system's text when the file cannot be read.
    std::expected<std::size_t, std::string> read_at(std::uint64_t at, std::span<std::byte> to) const;

private:
    int fd_ = -1;
    std::span<const std::byte> image_;
    std::uint64_t size_ = 0;
};

}  // namespace korvane_core::audio
