#pragma once
#include <array>
#include <atomic>
#include <cstdint>

namespace korvane::touch {
struct Touch;
}

namespace korvane::player {

// The velocities the player plays for incoming note-ons, shared by the application (which
// writes the map from the velocity curve), the MIDI input callback, the other producers of notes
// and the host render. Every cell is an atomic byte or word: readers never wait for the writer,
// and nothing here allocates.
class VelocityTable {
public:
    // The identity map, last note 0, curve off.
    VelocityTable() noexcept;

    VelocityTable(const VelocityTable&) = delete;
    VelocityTable& operator=(const VelocityTable&) = delete;

    // The velocity played for incoming velocity `v` (taken modulo 128), noting the note-on in
    // the last-note word: bits 0–7 the played velocity, 8–15 the incoming one, 16–31 a count of
    // mapped note-ons that wraps. The MIDI input calls it for every note-on above 0; the other
    // producers only while `curve_on()`.
    std::uint8_t map_note_on(std::uint8_t v) noexcept;

    // The entry for `v` (modulo 128), without noting anything.
    std::uint8_t map(std::uint8_t v) const noexcept;
    std::uint32_t last_note() const noexcept { return last_note_.load(std::memory_order_relaxed); }
    // Whether the curve shapes every source's notes, not only the MIDI input keyboard's.
    bool curve_on() const noexcept { return curve_on_.load(std::memory_order_relaxed) != 0; }

    // Application side: entries 1 to 127 from the curve's map, and the curve-on byte from its
    // all-notes flag. Entry 0 stays as it is.
    void apply(const touch::Touch& touch) noexcept;

private:
    std::array<std::atomic<std::uint8_t>, 128> map_;
    std::atomic<std::uint32_t> last_note_{0};
    std::atomic<std::uint8_t> curve_on_{0};
};

}  // namespace korvane::player
