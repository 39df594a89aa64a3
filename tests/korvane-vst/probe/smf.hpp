#pragma once
// A Standard MIDI File read the way a host plays it to an instrument: notes, and the sustain,
// all-sound-off and all-notes-off controllers, each at its time in seconds after the tempo map.
// Formats 0 and 1 with ticks per quarter note; everything else in the file is skipped.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace probe {

struct MidiEvent {
    double seconds = 0.0;
    std::uint8_t status = 0;  // 0x80 note off, 0x90 note on, 0xB0 controller (channel bits cleared)
    std::uint8_t channel = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
};

// The events in time order (file order where times are equal), or an error sentence.
std::expected<std::vector<MidiEvent>, std::string> read_smf(const std::filesystem::path& path);

}  // namespace probe
