#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace korvane_test {

// A tiny Standard MIDI File writer for building fixtures in tests and benchmarks. Each call
// appends one event with its delta time in ticks. With `running_status` on, a channel message
// with the same status byte as the previous one is written without it.
class MidiTrack {
public:
    bool running_status = false;

    MidiTrack& note_on(std::uint32_t delta, std::uint8_t channel, std::uint8_t key, std::uint8_t velocity);
    MidiTrack& note_off(std::uint32_t delta, std::uint8_t channel, std::uint8_t key, std::uint8_t velocity = 64);
    MidiTrack& controller(std::uint32_t delta, std::uint8_t channel, std::uint8_t number, std::uint8_t value);
    MidiTrack& program(std::uint32_t delta, std::uint8_t channel, std::uint8_t program);
    MidiTrack& key_pressure(std::uint32_t delta, std::uint8_t channel, std::uint8_t key, std::uint8_t pressure);
    MidiTrack& channel_pressure(std::uint32_t delta, std::uint8_t channel, std::uint8_t pressure);
    MidiTrack& pitch_bend(std::uint32_t delta, std::uint8_t channel, std::uint16_t value);
    MidiTrack& tempo(std::uint32_t delta, std::uint32_t microseconds_per_quarter);
    MidiTrack& meta(std::uint32_t delta, std::uint8_t type, std::initializer_list<std::uint8_t> data);
    MidiTrack& sysex(std::uint32_t delta, std::initializer_list<std::uint8_t> data);
    MidiTrack& escape(std::uint32_t delta, std::initializer_list<std::uint8_t> data);
    MidiTrack& end(std::uint32_t delta = 0);
    // Bytes as they stand, for malformed tracks.
    MidiTrack& raw(std::initializer_list<std::uint8_t> bytes);

    const std::vector<std::uint8_t>& body() const { return body_; }

private:
    void delta(std::uint32_t ticks);
    void channel_message(std::uint32_t delta, std::uint8_t status, std::initializer_list<std::uint8_t> data);
    void with_length(std::uint8_t lead, std::initializer_list<std::uint8_t> data);

    std::vector<std::uint8_t> body_;
    std::uint8_t last_status_ = 0;
};

// The variable-length quantity of the file format.
void put_vlq(std::vector<std::uint8_t>& out, std::uint32_t value);

// A whole file: the header (format, the header's track count = number of tracks, division word as
// stored: ticks per quarter, or 0x8000 | (-fps << 8) | ticks per frame for SMPTE) and the tracks.
std::vector<std::uint8_t> midi_file(std::uint16_t format, std::uint16_t division, const std::vector<MidiTrack>& tracks);

// The division word for SMPTE timing.
std::uint16_t smpte_division(int frames_per_second, std::uint8_t ticks_per_frame);

}  // namespace korvane_test
