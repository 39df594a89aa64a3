#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <variant>

#include "korvane/player/cmd.hpp"
#include "korvane_core/stream/engine.hpp"

namespace korvane::player {

// What the renderer lets go: a retired engine, or a layer operation it did not run.
using Disposable = std::variant<std::monostate, std::unique_ptr<korvane_core::stream::Engine>,
                                std::move_only_function<void(korvane_core::stream::layers::LayerMix&)>>;

// The "engine disposal" thread: destroys what the renderer lets go, so that the audio path frees
// nothing. The renderer offers items through a ring of 256 entries (wait-free, no allocation);
// the thread, at normal priority, looks every few milliseconds and destroys what it finds. It is
// joined, and what is left destroyed, when the Disposal is dropped.
class Disposal {
public:
    static constexpr std::size_t ROOM = 256;

    Disposal();
    ~Disposal();
    Disposal(const Disposal&) = delete;
    Disposal& operator=(const Disposal&) = delete;

    // Audio side, one thread: moves `item` into the ring; false (and the item left as it was)
    // when the ring is full.
    bool offer(Disposable& item) noexcept;
    // Audio side: whether `offer` would take an item now.
    bool has_room() const noexcept;

    // Items destroyed so far (for tests and diagnostics).
    std::uint64_t destroyed() const noexcept { return destroyed_.load(std::memory_order_acquire); }

private:
    void run() noexcept;
    std::size_t drain() noexcept;

    std::array<Disposable, ROOM> slots_;
    std::atomic<std::uint64_t> write_{0};
    std::atomic<std::uint64_t> read_{0};
    std::atomic<std::uint64_t> destroyed_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace korvane::player
