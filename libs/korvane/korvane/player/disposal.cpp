#include "korvane/player/disposal.hpp"

#include <chrono>

#include "korvane_core/stream/layers/housekeeper.hpp"
#include "platform/thread.hpp"

namespace korvane::player {

namespace {

// How often the thread looks for work: retired engines are rare, and nothing waits for them.
constexpr auto LOOK_EVERY = std::chrono::milliseconds(10);

}  // namespace

Disposal::Disposal() : thread_([this] { run(); }) {}

Disposal::~Disposal() {
    stop_.store(true, std::memory_order_release);
    thread_.join();
    drain();
}

bool Disposal::has_room() const noexcept {
    return write_.load(std::memory_order_relaxed) - read_.load(std::memory_order_acquire) < ROOM;
}

bool Disposal::offer(Disposable& item) noexcept {
    const std::uint64_t w = write_.load(std::memory_order_relaxed);
    if (!has_room()) return false;
    slots_[w % ROOM] = std::move(item);
    item = std::monostate{};
    write_.store(w + 1, std::memory_order_release);
    return true;
}

std::size_t Disposal::drain() noexcept {
    std::size_t n = 0;
    std::uint64_t r = read_.load(std::memory_order_relaxed);
    while (r != write_.load(std::memory_order_acquire)) {
        slots_[r % ROOM] = std::monostate{};
        ++r;
        ++n;
        read_.store(r, std::memory_order_release);
        destroyed_.fetch_add(1, std::memory_order_acq_rel);
    }
    return n;
}

void Disposal::run() noexcept {
    platform::thread::set_name("engine disposal");
    while (!stop_.load(std::memory_order_acquire)) {
        // What an engine held goes back to the system, not only to the heap.
        if (drain() != 0) korvane_core::stream::layers::trim_heap_soon();
        std::this_thread::sleep_for(LOOK_EVERY);
    }
}

}  // namespace korvane::player
