/*
 * Turns timed events into the bytes of a MIDI file held in memory. Pointers to the events are
 * sorted by time, so the caller's list keeps its order, and one pass writes the kept events as a
 * delta time, a status byte where it changes, and two data bytes. The pass carries the last tick
 * and the last status from event to event. The track is built before the header that precedes it,
 * because its length is known only then.
 */
#include "korvane_core/midi/to_smf.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include "korvane_base/fatal.hpp"
#include "korvane_base/numeric.hpp"

namespace korvane_core::midi {
namespace {

// Must agree with the tempo event and the header's division: 480 ticks a quarter note times 2
// quarter notes a second.
constexpr double TICKS_PER_SECOND = 960.0;

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// A variable-length quantity of at most 28 bits, most significant group first.
void put_vlq(std::vector<std::uint8_t>& out, std::uint32_t v) {
    // The mask keeps the loop to four groups, the size of the array. 200 splits into 0x48 and 1
    // and is written as 0x81 0x48; zero still writes one byte.
    v &= 0x0FFF'FFFFu;
    std::uint8_t groups[4];
    int n = 0;
    do {
        groups[n++] = static_cast<std::uint8_t>(v & 0x7F);
        v >>= 7;
    } while (v != 0);
    while (n > 1) out.push_back(static_cast<std::uint8_t>(groups[--n] | 0x80));
    out.push_back(groups[0]);
}

std::uint8_t data(std::uint8_t v) { return std::min<std::uint8_t>(v, 127); }

std::uint32_t tick_of(double seconds) {
    if (!(seconds > 0.0)) return 0;  // negative, zero and NaN all start the file
    return korvane_base::saturating_cast<std::uint32_t>(std::round(seconds * TICKS_PER_SECOND));
}

}  // namespace

std::vector<std::uint8_t> to_smf(std::span<const Event> events) {
    std::vector<const Event*> order;
    order.reserve(events.size());
    for (const Event& e : events) order.push_back(&e);
    // strong_order ranks NaN too, so the comparison stays a valid ordering for sorting, which a
    // plain < would not.
    std::stable_sort(order.begin(), order.end(), [](const Event* a, const Event* b) {
        return std::strong_order(a->time, b->time) < 0;
    });

    std::vector<std::uint8_t> track{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
    std::uint32_t previous = 0;
    int running = -1;  // the status byte of the last channel event; the tempo event sets none
    for (const Event* e : order) {
        const std::uint8_t channel = e->channel & 0x0F;
        const auto& kind = e->kind;
        std::uint8_t status = 0, a = 0, b = 0;
        switch (kind.tag()) {
            case EventKind::Tag::NoteOn:
                status = 0x90;
                a = data(kind.key());
                b = std::max<std::uint8_t>(data(kind.velocity()), 1);
                break;
            case EventKind::Tag::NoteOff:
                status = 0x80;
                a = data(kind.key());
                break;
            case EventKind::Tag::Sustain:
                status = 0xB0, a = 64, b = data(kind.value());
                break;
            case EventKind::Tag::Sostenuto:
                status = 0xB0, a = 66, b = data(kind.value());
                break;
            case EventKind::Tag::Soft:
                status = 0xB0, a = 67, b = data(kind.value());
                break;
            default:
                // previous stays as it was, so the time up to a skipped event falls into the next
                // written delta.
                continue;  // no place in a file of notes and pedals
        }
        status |= channel;
        // A positive NaN sorts last but has tick 0; without the max the unsigned subtraction would
        // wrap. Rounding absolute times, not deltas, keeps rounding errors from adding up.
        const std::uint32_t tick = std::max(tick_of(e->time), previous);
        put_vlq(track, tick - previous);
        previous = tick;
        if (status != running) track.push_back(status);
        running = status;
        track.push_back(a);
        track.push_back(b);
    }
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});

    // The chunk's length field has 32 bits.
    if (track.size() > std::numeric_limits<std::uint32_t>::max()) korvane_base::fatal("writing to memory");
    std::vector<std::uint8_t> out{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k'};
    out.reserve(out.size() + 4 + track.size());
    put_u32(out, static_cast<std::uint32_t>(track.size()));
    out.insert(out.end(), track.begin(), track.end());
    return out;
}

}  // namespace korvane_core::midi
