#pragma once
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <type_traits>

#include "korvane_base/fatal.hpp"

namespace korvane::player {

// A lock-free ring between exactly one producer thread and one consumer thread: rendered audio
// from the engine thread to the output, key changes from the renderer to the window.
//
// It holds exactly `capacity` items (not rounded to a power of two), so a full ring is what
// its owner sized it for. The buffer is allocated once, at construction, off the audio path;
// every other operation is wait-free and neither allocates nor frees. Producer calls (`push`,
// `try_push`, `free_space`) come from one thread only, consumer calls (`pop`, `try_pop`,
// `available`) from one other thread only.
template <class T>
    requires std::is_trivially_copyable_v<T>
class SpscRing {
public:
    explicit SpscRing(std::size_t capacity)
        : capacity_(capacity), items_(std::make_unique_for_overwrite<T[]>(capacity == 0 ? 1 : capacity)) {
        if (capacity == 0) korvane_base::fatal("a ring needs room for at least one item");
    }

    SpscRing(const SpscRing&) = delete;
    SpscRing& operator=(const SpscRing&) = delete;

    std::size_t capacity() const noexcept { return capacity_; }

    // Producer: room left now (the consumer may free more at any moment).
    std::size_t free_space() noexcept {
        const std::uint64_t w = write_.load(std::memory_order_relaxed);
        cached_read_ = read_.load(std::memory_order_acquire);
        return capacity_ - static_cast<std::size_t>(w - cached_read_);
    }

    // Producer: appends as many leading items of `items` as fit; returns how many.
    std::size_t push(std::span<const T> items) noexcept {
        const std::uint64_t w = write_.load(std::memory_order_relaxed);
        std::size_t room = capacity_ - static_cast<std::size_t>(w - cached_read_);
        if (room < items.size()) {
            // Only look at the consumer's position when the cached one says the ring is short.
            cached_read_ = read_.load(std::memory_order_acquire);
            room = capacity_ - static_cast<std::size_t>(w - cached_read_);
        }
        const std::size_t n = std::min(room, items.size());
        copy_in(static_cast<std::size_t>(w % capacity_), items.first(n));
        write_.store(w + n, std::memory_order_release);
        return n;
    }

    bool try_push(const T& item) noexcept { return push(std::span<const T>(&item, 1)) == 1; }

    // Consumer: items ready now.
    std::size_t available() noexcept {
        const std::uint64_t r = read_.load(std::memory_order_relaxed);
        cached_write_ = write_.load(std::memory_order_acquire);
        return static_cast<std::size_t>(cached_write_ - r);
    }

    // Consumer: moves up to `out.size()` of the oldest items into `out`; returns how many.
    std::size_t pop(std::span<T> out) noexcept {
        const std::uint64_t r = read_.load(std::memory_order_relaxed);
        std::size_t ready = static_cast<std::size_t>(cached_write_ - r);
        if (ready < out.size()) {
            cached_write_ = write_.load(std::memory_order_acquire);
            ready = static_cast<std::size_t>(cached_write_ - r);
        }
        const std::size_t n = std::min(ready, out.size());
        copy_out(static_cast<std::size_t>(r % capacity_), out.first(n));
        read_.store(r + n, std::memory_order_release);
        return n;
    }

    std::optional<T> try_pop() noexcept {
        T item;
        if (pop(std::span<T>(&item, 1)) == 0) return std::nullopt;
        return item;
    }

private:
    void copy_in(std::size_t at, std::span<const T> items) noexcept {
        const std::size_t first = std::min(items.size(), capacity_ - at);
        std::copy_n(items.data(), first, items_.get() + at);
        std::copy_n(items.data() + first, items.size() - first, items_.get());
    }

    void copy_out(std::size_t at, std::span<T> out) const noexcept {
        const std::size_t first = std::min(out.size(), capacity_ - at);
        std::copy_n(items_.get() + at, first, out.data());
        std::copy_n(items_.get(), out.size() - first, out.data() + first);
    }

    // Positions count items ever written and read; 64 bits never wrap in practice (at 10^9
    // items a second, for five centuries).
    static constexpr std::size_t LINE = 64;

    const std::size_t capacity_;
    std::unique_ptr<T[]> items_;
    alignas(LINE) std::atomic<std::uint64_t> write_{0};
    std::uint64_t cached_read_ = 0;  // the producer's latest look at read_
    alignas(LINE) std::atomic<std::uint64_t> read_{0};
    std::uint64_t cached_write_ = 0;  // the consumer's latest look at write_
};

}  // namespace korvane::player
