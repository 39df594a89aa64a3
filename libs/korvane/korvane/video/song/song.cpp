#include "korvane/video/song/song.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>

#include "korvane_core/midi/smf.hpp"

namespace korvane::video::song {
namespace {

namespace smf = korvane_core::midi::smf;

// Where one event of one track sits in the merged order of all tracks.
struct Merged {
    std::uint64_t tick;
    std::uint32_t track;
    std::uint32_t index;
};

// A note waiting for its note-off.
struct Held {
    double start = 0.0;
    std::uint64_t order = 0;
    std::uint8_t velocity = 0;  // 0: nothing held
};

struct Ordered {
    Note note;
    std::uint64_t order;  // which note-on it came from, for equal starts
};

// Every track's events at their absolute ticks, all tracks played together; an equal tick
// counts in track order, then in file order.
std::vector<Merged> merge(const smf::File& file) {
    std::size_t total = 0;
    for (const auto& t : file.tracks) total += t.events.size();
    std::vector<Merged> merged;
    merged.reserve(total);
    for (std::size_t t = 0; t < file.tracks.size(); ++t) {
        std::uint64_t tick = 0;
        const auto& events = file.tracks[t].events;
        for (std::size_t i = 0; i < events.size(); ++i) {
            tick += events[i].delta;
            merged.push_back({tick, static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(i)});
        }
    }
    // The keys are unique, so this order is the stable one.
    if (file.tracks.size() > 1)
        std::ranges::sort(merged, [](const Merged& a, const Merged& b) {
            if (a.tick != b.tick) return a.tick < b.tick;
            if (a.track != b.track) return a.track < b.track;
            return a.index < b.index;
        });
    return merged;
}

}  // namespace

std::expected<Song, std::string> Song::read(std::span<const std::uint8_t> bytes) {
    auto parsed = smf::read(bytes);
    if (!parsed) return std::unexpected(fmt::format("This isn't a MIDI file that can be read ({}).", parsed.error()));
    const smf::File& file = *parsed;
    if (file.timing.smpte)
        return std::unexpected(
            std::string("This MIDI file counts its time in film frames (SMPTE), which Make video doesn't read."));
    const double ticks_per_quarter = file.timing.ticks_per_quarter;

    // The tempo in force: from which tick, how fast, and at what time that tick fell.
    std::uint64_t tempo_tick = 0;
    double tempo_us = 500000.0;
    double tempo_seconds = 0.0;

    // Held notes by channel and key.
    std::vector<std::array<Held, 128>> held(16);
    std::uint64_t note_ons = 0;
    std::vector<Ordered> notes;
    double time = 0.0;

    for (const Merged& m : merge(file)) {
        const smf::Track& track = file.tracks[m.track];
        const smf::TrackEvent& e = track.events[m.index];
        time = static_cast<double>(m.tick - tempo_tick) * tempo_us / 1'000'000.0 / ticks_per_quarter + tempo_seconds;
        const bool on = e.kind == smf::Kind::NoteOn && e.b > 0;
        const bool off = e.kind == smf::Kind::NoteOff || (e.kind == smf::Kind::NoteOn && e.b == 0);
        if (on) {
            held[e.channel & 15][e.a & 127] = {time, note_ons++, e.b};
        } else if (off) {
            Held& h = held[e.channel & 15][e.a & 127];
            if (h.velocity > 0) {
                notes.push_back({{h.start, time, e.a, e.channel, h.velocity}, h.order});
                h.velocity = 0;
            }
        } else if (const auto us = track.tempo(e)) {
            tempo_tick = m.tick;
            tempo_us = *us;
            tempo_seconds = time;
        }
    }

    std::ranges::sort(notes, [](const Ordered& a, const Ordered& b) {
        if (const auto c = std::strong_order(a.note.start, b.note.start); c != 0) return c < 0;
        return a.order < b.order;
    });
    Song song;
    song.notes.reserve(notes.size());
    for (const Ordered& o : notes) {
        song.notes.push_back(o.note);
        if (o.note.channel >= 10 && o.note.channel <= 12) song.upper_channels = true;
    }
    song.seconds = time;
    return song;
}

}  // namespace korvane::video::song
