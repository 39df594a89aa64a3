/*
 * Maps note-on velocities through a table of atomic bytes and packs the latest mapping with a
 * running count into one word.
 */
#include "korvane/player/velocity_table.hpp"

#include "korvane/touch/touch.hpp"

namespace korvane::player {

VelocityTable::VelocityTable() noexcept {
    for (std::size_t v = 0; v < map_.size(); ++v) map_[v].store(static_cast<std::uint8_t>(v), std::memory_order_relaxed);
}

std::uint8_t VelocityTable::map(std::uint8_t v) const noexcept {
    return map_[v % 128].load(std::memory_order_relaxed);
}

std::uint8_t VelocityTable::map_note_on(std::uint8_t v) noexcept {
    const std::uint8_t played = map(v);
    const std::uint32_t low = static_cast<std::uint32_t>(v) << 8 | played;
    // Several producers may map at once; the count must still grow by one for each of them.
    std::uint32_t old = last_note_.load(std::memory_order_relaxed);
    std::uint32_t next = 0;
    do {
        // Incoming 64 played as 80 gives low bits 0x4050. From a count of 65535 the carry falls
        // off the top, so the count wraps to 0 and the velocities stay intact.
        next = ((old >> 16) + 1) << 16 | low;
    } while (!last_note_.compare_exchange_weak(old, next, std::memory_order_relaxed));
    return played;
}

void VelocityTable::apply(const touch::Touch& touch) noexcept {
    const auto m = touch.velocity_map();
    // Starts at 1, so 0 still maps to 0.
    for (std::size_t v = 1; v < map_.size(); ++v) map_[v].store(m[v], std::memory_order_relaxed);
    curve_on_.store(touch.all_notes ? 1 : 0, std::memory_order_relaxed);
}

}  // namespace korvane::player
