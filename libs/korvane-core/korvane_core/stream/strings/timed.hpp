#pragma once
#include <cstddef>
#include <cstdint>

namespace korvane_core::stream::strings {

// A timed pluck of one string, scheduled by a strummed chord and played by the block renderer
// when its time comes.
struct Strike {
    std::uint64_t time = 0;    // absolute sample
    std::size_t string = 0;    // string index
    double level_db = 0.0;     // level offset, 0 or negative
    std::uint8_t key = 0;
    std::uint8_t velocity = 0;
    std::uint8_t extra = 0;    // articulation extra byte
    std::uint8_t art = 0;      // articulation code
};

// A running trill on one string: the voice there alternates between two notes.
struct Trill {
    std::size_t string = 0;
    std::uint64_t next_change = 0;  // absolute sample
    double level = 0.0;
    std::uint8_t owner = 0;   // the key whose release ends the trill
    std::uint8_t note_a = 0;
    std::uint8_t note_b = 0;
    std::uint8_t phase = 0;   // 0 sounding note A, 1 sounding note B
};

}  // namespace korvane_core::stream::strings
