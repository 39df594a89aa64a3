/*
 * Turns the bytes of a MIDI file into events timed in seconds. The file is read whole, its chunks
 * are walked by their lengths, and the kept events and tempo changes of the tracks are gathered in
 * one list with absolute ticks. Only when that list is sorted by tick can a single pass turn ticks
 * into seconds, since a tempo change in one track also governs the notes of the others.
 */
#include "probe/smf.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>

namespace probe {
namespace {

struct Raw {
    std::uint64_t tick;
    std::size_t order;
    MidiEvent event;
    std::uint32_t tempo = 0;  // microseconds per quarter for a tempo change, else 0
};

// Reads within [at, end) of a byte vector that must outlive it; a read past the end gives 0 and
// clears ok, so a caller can check once after several reads.
struct Reader {
    const std::vector<std::uint8_t>& bytes;
    std::size_t at;
    std::size_t end;
    bool ok = true;

    std::uint8_t u8() {
        if (at >= end) {
            ok = false;
            return 0;
        }
        return bytes[at++];
    }
    std::uint32_t big(int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | u8();
        return v;
    }
    // Seven bits a byte, highest first, until a byte with its top bit clear, and four bytes at
    // most: 0x83 0x60 is 3 * 128 + 96 = 480.
    std::uint32_t var() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const std::uint8_t b = u8();
            v = (v << 7) | (b & 0x7F);
            if ((b & 0x80) == 0) break;
        }
        return v;
    }
};

}  // namespace

std::expected<std::vector<MidiEvent>, std::string> read_smf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("the MIDI file " + path.string() + " could not be read");
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    Reader head{bytes, 0, bytes.size()};
    if (head.big(4) != 0x4D546864 || head.big(4) != 6) return std::unexpected("not a MIDI file: " + path.string());
    head.big(2);
    const std::uint32_t tracks = head.big(2);
    const std::uint32_t division = head.big(2);
    // The top bit marks SMPTE time instead of ticks per quarter, and 0 would later be a divisor.
    if (!head.ok || division == 0 || (division & 0x8000) != 0) {
        return std::unexpected("the MIDI file has no ticks per quarter note: " + path.string());
    }

    std::vector<Raw> raw;
    std::size_t at = 14;
    for (std::uint32_t t = 0; t < tracks && at + 8 <= bytes.size(); ++t) {
        Reader chunk{bytes, at, bytes.size()};
        const std::uint32_t id = chunk.big(4);
        const std::uint32_t length = chunk.big(4);
        const std::size_t body = chunk.at;
        // Clamped for a file cut short; the next chunk is found from this length, wherever the
        // events of this one stop.
        const std::size_t end = std::min(bytes.size(), body + length);
        at = end;
        if (id != 0x4D54726B) continue;
        Reader r{bytes, body, end};
        std::uint64_t tick = 0;
        std::uint8_t running = 0;
        while (r.ok && r.at < r.end) {
            tick += r.var();
            std::uint8_t status = r.u8();
            if (status == 0xFF) {
                const std::uint8_t type = r.u8();
                const std::uint32_t n = r.var();
                if (type == 0x51 && n == 3) {
                    raw.push_back({tick, raw.size(), {}, r.big(3)});
                } else {
                    r.at += n;
                }
                if (type == 0x2F) break;
                continue;
            }
            if (status == 0xF0 || status == 0xF7) {
                // The right side runs first, so the skip counts from behind the length bytes.
                r.at += r.var();
                continue;
            }
            std::uint8_t first;
            // Running status: a byte below 0x80 is already the first data byte of a message that
            // repeats the last status.
            if (status < 0x80) {
                first = status;
                status = running;
            } else {
                running = status;
                first = r.u8();
            }
            const std::uint8_t kind = status & 0xF0;
            const bool two = kind != 0xC0 && kind != 0xD0;
            const std::uint8_t second = two ? r.u8() : 0;
            if (kind == 0x80 || kind == 0x90 || kind == 0xB0) {
                raw.push_back({tick, raw.size(), {0.0, kind, static_cast<std::uint8_t>(status & 0x0F), first, second}});
            }
        }
    }
    std::stable_sort(raw.begin(), raw.end(), [](const Raw& a, const Raw& b) { return a.tick < b.tick; });

    // Ticks to seconds through the tempo changes, 120 beats a minute until the first.
    std::vector<MidiEvent> out;
    double seconds = 0.0;
    std::uint64_t last_tick = 0;
    double tempo = 500000.0;
    for (const Raw& e : raw) {
        // The stretch up to this event runs at the tempo before it: 480 ticks at 480 a quarter and
        // 500000 microseconds are 0.5 s.
        seconds += static_cast<double>(e.tick - last_tick) * tempo / 1e6 / division;
        last_tick = e.tick;
        if (e.tempo != 0) {
            tempo = e.tempo;
            continue;
        }
        MidiEvent m = e.event;
        m.seconds = seconds;
        out.push_back(m);
    }
    return out;
}

}  // namespace probe
