/*
 * Passes messages to the port, remapping note-on velocities only above 0, since 0 means note-off.
 */
#include "korvane/midiout/sink.hpp"

namespace korvane::midiout {

void Shaped::send(const Message& m) {
    Message out = m;
    if ((m[0] & 0xF0) == 0x90 && m[2] > 0 && velocities_->curve_on()) out[2] = velocities_->map_note_on(m[2]);
    port_->send_raw(out);
}

}  // namespace korvane::midiout
