#include "demo_song.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace korvane_tools::demo {
namespace {

constexpr std::uint32_t QUARTER = 480;  // ticks
constexpr std::uint32_t EIGHTH = QUARTER / 2;
constexpr std::uint32_t BAR = 4 * QUARTER;
constexpr std::uint32_t TEMPO_US = 600000;  // 100 beats a minute: a bar lasts 2.4 s
constexpr std::uint8_t ACCOMPANIMENT = 0;   // MIDI channel 1
constexpr std::uint8_t MELODY = 1;          // MIDI channel 2

// A chord as the right hand picks it: the root in the bass, an alternating bass note, and the
// three strings on top.
struct Chord {
    std::uint8_t root, alternate;
    std::array<std::uint8_t, 3> top;
};
constexpr Chord G = {43, 50, {55, 59, 67}};
constexpr Chord EM = {40, 47, {55, 59, 64}};
constexpr Chord C = {48, 43, {55, 60, 64}};
constexpr Chord D = {50, 45, {57, 62, 66}};
constexpr Chord AM = {45, 40, {57, 60, 64}};
// The strummed G that ends the song, low string first.
constexpr std::array<std::uint8_t, 6> LAST_CHORD = {43, 47, 50, 55, 59, 67};

// Twelve fingerpicked bars, then the strummed G of bar 13.
constexpr std::array<Chord, 12> PROGRESSION = {G, EM, C, D, G, EM, AM, D, C, G, D, G};

struct Note {
    std::uint8_t key;
    std::uint8_t beats_x2;  // length in eighths
};
// The melody over bars 5 to 12, bar by bar; it keeps off the keys the accompaniment picks
// beneath it, so no key sounds on both channels at once.
constexpr std::array<std::array<Note, 4>, 8> MELODY_BARS = {{
    {{{74, 4}, {71, 2}, {74, 2}, {0, 0}}},
    {{{76, 6}, {74, 2}, {0, 0}, {0, 0}}},
    {{{72, 4}, {71, 2}, {69, 2}, {0, 0}}},
    {{{69, 6}, {74, 2}, {0, 0}, {0, 0}}},
    {{{67, 2}, {69, 2}, {72, 4}, {0, 0}}},
    {{{71, 4}, {74, 2}, {71, 2}, {0, 0}}},
    {{{69, 4}, {74, 4}, {0, 0}, {0, 0}}},
    {{{74, 4}, {79, 4}, {0, 0}, {0, 0}}},
}};

struct Timed {
    std::uint32_t tick;
    int order;  // at one tick: tempo and names first, releases before new notes
    std::vector<std::uint8_t> bytes;
};

void note(std::vector<Timed>& out, std::uint32_t at, std::uint32_t length, std::uint8_t channel, std::uint8_t key,
          std::uint8_t velocity) {
    out.push_back({at, 2, {static_cast<std::uint8_t>(0x90 | channel), key, velocity}});
    out.push_back({at + length, 1, {static_cast<std::uint8_t>(0x80 | channel), key, 64}});
}

// Bass on beats 1 and 3 (the root, then the alternating bass), the three top strings on the eighths
// between, each left to ring for a quarter but damped at the bar line, where the chord changes.
void picked_bar(std::vector<Timed>& out, std::uint32_t start, const Chord& c, std::size_t bar) {
    const std::array<std::uint8_t, 8> pattern = {c.root, c.top[0], c.top[1], c.top[2], c.alternate, c.top[0], c.top[1], c.top[2]};
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const bool bass = i == 0 || i == 4;
        // A small, fixed lilt: the downbeat strongest, the offbeats softer, every other bar a touch louder.
        const int lilt = (i % 2 == 0 ? 6 : 0) + (bar % 2 == 0 ? 3 : 0);
        const std::uint32_t at = static_cast<std::uint32_t>(i) * EIGHTH;
        note(out, start + at, std::min(2 * EIGHTH, BAR - at), ACCOMPANIMENT, pattern[i],
             static_cast<std::uint8_t>((bass ? 74 : 56) + lilt));
    }
}

void put_vlq(std::string& out, std::uint32_t value) {
    std::array<std::uint8_t, 5> groups{};
    std::size_t n = 0;
    do {
        groups[n++] = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (n > 1) out.push_back(static_cast<char>(groups[--n] | 0x80));
    out.push_back(static_cast<char>(groups[0]));
}

void put_u32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

std::string song() {
    std::vector<Timed> events;
    const std::string title = "First Light";
    std::vector<std::uint8_t> name = {0xFF, 0x03, static_cast<std::uint8_t>(title.size())};
    name.insert(name.end(), title.begin(), title.end());
    events.push_back({0, 0, name});
    events.push_back({0, 0, {0xFF, 0x51, 0x03, TEMPO_US >> 16, (TEMPO_US >> 8) & 0xFF, TEMPO_US & 0xFF}});
    events.push_back({0, 0, {0xFF, 0x58, 0x04, 4, 2, 24, 8}});

    for (std::size_t bar = 0; bar < PROGRESSION.size(); ++bar) {
        picked_bar(events, static_cast<std::uint32_t>(bar) * BAR, PROGRESSION[bar], bar);
    }
    for (std::size_t bar = 0; bar < MELODY_BARS.size(); ++bar) {
        std::uint32_t at = static_cast<std::uint32_t>(bar + 4) * BAR;
        for (const Note& m : MELODY_BARS[bar]) {
            if (m.key == 0) break;
            const std::uint32_t length = m.beats_x2 * EIGHTH;
            note(events, at, length - EIGHTH / 4, MELODY, m.key, 84);
            at += length;
        }
    }
    // The last chord, strummed down from the low string 20 ms (16 ticks) apart, held a bar.
    const std::uint32_t last = static_cast<std::uint32_t>(PROGRESSION.size()) * BAR;
    for (std::size_t s = 0; s < 6; ++s) {
        note(events, last + static_cast<std::uint32_t>(s) * 16, BAR, ACCOMPANIMENT, LAST_CHORD[s], static_cast<std::uint8_t>(80 - 2 * s));
    }

    std::stable_sort(events.begin(), events.end(),
                     [](const Timed& a, const Timed& b) { return a.tick != b.tick ? a.tick < b.tick : a.order < b.order; });

    std::string track;
    std::uint32_t previous = 0;
    for (const Timed& e : events) {
        put_vlq(track, e.tick - previous);
        previous = e.tick;
        track.append(e.bytes.begin(), e.bytes.end());
    }
    put_vlq(track, 0);
    track.append("\xFF\x2F\x00", 3);

    std::string file = "MThd";
    put_u32(file, 6);
    file.append("\x00\x00\x00\x01", 4);  // format 0, one track
    file.push_back(static_cast<char>(QUARTER >> 8));
    file.push_back(static_cast<char>(QUARTER & 0xFF));
    file += "MTrk";
    put_u32(file, static_cast<std::uint32_t>(track.size()));
    file += track;
    return file;
}

}  // namespace

std::vector<Document> documents() { return {{"first-light.mid", song()}}; }

}  // namespace korvane_tools::demo
