#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <span>
#include <string>
#include <vector>

// The bytes the audio readers take a file from: an open file, read at given offsets and never
// past the size it had when it was opened; an image in memory; or a pipe, read once as it comes.
// Used by the readers only, on their caller's thread; it allocates nothing but an error's text
// (and a pipe's first bytes, once).
namespace korvane_core::audio {

class Input {
public:
    // An open file of `size` bytes; the descriptor stays the caller's.
    Input(int fd, std::uint64_t size) noexcept : fd_(fd), size_(size) {}
    explicit Input(std::span<const std::byte> image) noexcept : image_(image), size_(image.size()) {}

    // A pipe whose descriptor does not block (the caller's): its size is unknown, so `size`
    // gives the largest there is, and reading past `largest` bytes fails as a file past that
    // bound is refused ("it is larger than 4 GiB"). Offsets may only move forward, but for the
    // first HEAD bytes, which are kept: the readers look at a file's first bytes twice.
    static Input pipe(int fd, std::uint64_t largest);
    static constexpr std::size_t HEAD = 64;

    std::uint64_t size() const noexcept { return size_; }
    bool is_pipe() const noexcept { return pipe_; }

    // Up to `to.size()` bytes from offset `at`: fewer only at the end (also of a file that shrank
    // since it was opened); the system's text when the file cannot be read.
    std::expected<std::size_t, std::string> read_at(std::uint64_t at, std::span<std::byte> to) const;

private:
    std::expected<std::size_t, std::string> read_pipe(std::uint64_t at, std::span<std::byte> to) const;
    std::expected<std::size_t, std::string> next(std::span<std::byte> to) const;

    int fd_ = -1;
    std::span<const std::byte> image_;
    std::uint64_t size_ = 0;
    // A pipe's reading: where it has got to, its first bytes, its bound and whether it has ended.
    // Changed by reads through a const Input, as a file's position would be.
    bool pipe_ = false;
    std::uint64_t largest_ = 0;
    mutable std::uint64_t taken_ = 0;
    mutable std::vector<std::byte> head_;
    mutable bool ended_ = false;
};

}  // namespace korvane_core::audio
