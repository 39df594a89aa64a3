/*
 * Builds Standard MIDI Files in memory, byte by byte. Each event call writes its delta time and
 * then its bytes to the track's body and returns the track, so calls can be chained in playing
 * order. Channel messages share one helper that may leave out a repeated status byte. midi_file
 * puts the finished bodies behind a header, each with its length, and adds no events: a track ends
 * with an end event only if the caller wrote one.
 */
#include "support/midi_writer.hpp"

namespace korvane_test {

// Seven bits go in each byte, highest group first, with the top bit set on all but the last. The
// groups are split off lowest first and written in reverse: 200 splits into 0x48 and 1 and comes
// out as 81 48. The loop runs at least once, so 0 still gives one byte, and five groups hold any
// 32-bit value.
void put_vlq(std::vector<std::uint8_t>& out, std::uint32_t value) {
    std::uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (n > 1) out.push_back(static_cast<std::uint8_t>(groups[--n] | 0x80));
    out.push_back(groups[0]);
}

void MidiTrack::delta(std::uint32_t ticks) { put_vlq(body_, ticks); }

void MidiTrack::channel_message(std::uint32_t d, std::uint8_t status, std::initializer_list<std::uint8_t> data) {
    delta(d);
    // last_status_ starts at 0, which no channel status equals, so a track's first channel message
    // carries its status byte.
    if (!running_status || status != last_status_) body_.push_back(status);
    // Kept up to date with running_status off too, so it can be switched on in mid-track.
    last_status_ = status;
    body_.insert(body_.end(), data);
}

// The callers write the delta first; the length counts the data alone, not the lead byte.
void MidiTrack::with_length(std::uint8_t lead, std::initializer_list<std::uint8_t> data) {
    body_.push_back(lead);
    put_vlq(body_, static_cast<std::uint32_t>(data.size()));
    body_.insert(body_.end(), data);
}

MidiTrack& MidiTrack::note_on(std::uint32_t d, std::uint8_t ch, std::uint8_t key, std::uint8_t velocity) {
    channel_message(d, static_cast<std::uint8_t>(0x90 | ch), {key, velocity});
    return *this;
}

MidiTrack& MidiTrack::note_off(std::uint32_t d, std::uint8_t ch, std::uint8_t key, std::uint8_t velocity) {
    channel_message(d, static_cast<std::uint8_t>(0x80 | ch), {key, velocity});
    return *this;
}

MidiTrack& MidiTrack::controller(std::uint32_t d, std::uint8_t ch, std::uint8_t number, std::uint8_t value) {
    channel_message(d, static_cast<std::uint8_t>(0xB0 | ch), {number, value});
    return *this;
}

MidiTrack& MidiTrack::program(std::uint32_t d, std::uint8_t ch, std::uint8_t program) {
    channel_message(d, static_cast<std::uint8_t>(0xC0 | ch), {program});
    return *this;
}

MidiTrack& MidiTrack::key_pressure(std::uint32_t d, std::uint8_t ch, std::uint8_t key, std::uint8_t pressure) {
    channel_message(d, static_cast<std::uint8_t>(0xA0 | ch), {key, pressure});
    return *this;
}

MidiTrack& MidiTrack::channel_pressure(std::uint32_t d, std::uint8_t ch, std::uint8_t pressure) {
    channel_message(d, static_cast<std::uint8_t>(0xD0 | ch), {pressure});
    return *this;
}

// The 14-bit value goes out low seven bits first: 8192, the centre, becomes 00 40.
MidiTrack& MidiTrack::pitch_bend(std::uint32_t d, std::uint8_t ch, std::uint16_t value) {
    channel_message(d, static_cast<std::uint8_t>(0xE0 | ch),
                    {static_cast<std::uint8_t>(value & 0x7F), static_cast<std::uint8_t>((value >> 7) & 0x7F)});
    return *this;
}

// The tempo is three bytes, highest first: 500000 is 07 A1 20. Bits above the 24th are dropped.
MidiTrack& MidiTrack::tempo(std::uint32_t d, std::uint32_t us) {
    return meta(d, 0x51,
                {static_cast<std::uint8_t>(us >> 16), static_cast<std::uint8_t>(us >> 8), static_cast<std::uint8_t>(us)});
}

MidiTrack& MidiTrack::meta(std::uint32_t d, std::uint8_t type, std::initializer_list<std::uint8_t> data) {
    delta(d);
    body_.push_back(0xFF);
    body_.push_back(type);
    put_vlq(body_, static_cast<std::uint32_t>(data.size()));
    body_.insert(body_.end(), data);
    return *this;
}

MidiTrack& MidiTrack::sysex(std::uint32_t d, std::initializer_list<std::uint8_t> data) {
    delta(d);
    with_length(0xF0, data);
    return *this;
}

MidiTrack& MidiTrack::escape(std::uint32_t d, std::initializer_list<std::uint8_t> data) {
    delta(d);
    with_length(0xF7, data);
    return *this;
}

MidiTrack& MidiTrack::end(std::uint32_t d) { return meta(d, 0x2F, {}); }

// No delta time is added and last_status_ stays as it was, so the caller supplies every byte the
// event needs.
MidiTrack& MidiTrack::raw(std::initializer_list<std::uint8_t> bytes) {
    body_.insert(body_.end(), bytes);
    return *this;
}

namespace {
void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void put_be16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
}  // namespace

std::vector<std::uint8_t> midi_file(std::uint16_t format, std::uint16_t division, const std::vector<MidiTrack>& tracks) {
    std::vector<std::uint8_t> out{'M', 'T', 'h', 'd'};
    // The header's data is three 16-bit words, six bytes.
    put_be32(out, 6);
    put_be16(out, format);
    put_be16(out, static_cast<std::uint16_t>(tracks.size()));
    put_be16(out, division);
    for (const auto& t : tracks) {
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        // The length covers the body only, without the chunk's name and the length field itself.
        put_be32(out, static_cast<std::uint32_t>(t.body().size()));
        out.insert(out.end(), t.body().begin(), t.body().end());
    }
    return out;
}

// The negated rate is held as a signed byte and made unsigned before the shift, so its sign does
// not spread over the word: 25 frames of 40 ticks give 0xE7 and 0x28, so 0xE728.
std::uint16_t smpte_division(int frames_per_second, std::uint8_t ticks_per_frame) {
    const auto frames = static_cast<std::uint8_t>(static_cast<std::int8_t>(-frames_per_second));
    return static_cast<std::uint16_t>(frames << 8 | ticks_per_frame);
}

}  // namespace korvane_test
