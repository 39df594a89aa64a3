#include "piano_engine/stream/synth/voices/voice_rooms.hpp"

#include <algorithm>

#include "korvane_base/reserve_touched.hpp"

namespace piano_engine::stream::synth {

VoiceRooms::VoiceRooms(std::vector<Room> rooms, std::size_t stack)
    : rooms_(std::move(rooms)), lowest_(stack), expected_(stack), unmapped_(rooms_.size()) {}

bool VoiceRooms::expect(std::size_t size) noexcept {
    if (size >= expected_.load(std::memory_order_relaxed)) return false;
    expected_.store(size, std::memory_order_relaxed);
    const std::size_t want = size > AHEAD ? size - AHEAD : 0;
    return unmapped_.load(std::memory_order_relaxed) > want;
}

bool VoiceRooms::lowered(std::size_t size) noexcept {
    if (size >= lowest_.load(std::memory_order_relaxed)) return false;
    lowest_.store(size, std::memory_order_relaxed);
    // The stack goes down one voice at a time, so every depth is met once: a worker is woken
    // once every EVERY voices, while there is room left unmapped.
    return size % EVERY == 0 && unmapped_.load(std::memory_order_relaxed) != 0;
}

void VoiceRooms::map_ahead() noexcept {
    const std::size_t lowest =
        std::min(lowest_.load(std::memory_order_relaxed), expected_.load(std::memory_order_relaxed));
    const std::size_t want = lowest > AHEAD ? lowest - AHEAD : 0;
    std::size_t from = unmapped_.load(std::memory_order_relaxed);
    while (from > want) {
        if (!unmapped_.compare_exchange_weak(from, from - 1, std::memory_order_relaxed)) continue;
        // Where the system cannot map pages for another thread, the engine mapped every room
        // at its construction (see SynthEngine::reserve_strikes), so a failure here leaves
        // nothing for the rendering thread to meet.
        for (const Block& b : rooms_[from - 1]) (void)korvane_base::populate(b.at, b.bytes);
        --from;
    }
}

}  // namespace piano_engine::stream::synth
