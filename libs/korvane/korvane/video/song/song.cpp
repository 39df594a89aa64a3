#include "korvane/video/song/song.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>

#include "korvane_core/midi/smf.hpp"

namespace korvane::video::song {
namespace {

namespace smf = korvane_core::midi::smf;

// The next unread event of one track, at its absolute tick.
struct Cursor {
    std::uint64_t tick;
    std::uint32_t track;
    std::uint32_t index;
};

// Whether a channel's key is held, and which slot of the note list its note-on took.
struct Held {
    std::size_t slot = 0;
    bool held = false;
};

// Calls `visit(tick, track, event)` for every event of every track in the order in which they
// sound together: by absolute tick, an equal tick in track order, then in file order. A merge of
// the tracks, each already in tick order, so no list of all events is built.
template <typename Visit>
void walk_merged(const smf::File& file, Visit&& visit) {
    // Earliest first: the heap's comparison says which cursor comes later.
    const auto later = [](const Cursor& a, const Cursor& b) {
        return a.tick != b.tick ? a.tick > b.tick : a.track > b.track;
    };
    std::vector<Cursor> heap;
    heap.reserve(file.tracks.size());
    for (std::size_t t = 0; t < file.tracks.size(); ++t)
        if (!file.tracks[t].events.empty())
            heap.push_back({file.tracks[t].events[0].delta, static_cast<std::uint32_t>(t), 0});
    std::ranges::make_heap(heap, later);
    while (!heap.empty()) {
        std::ranges::pop_heap(heap, later);
        Cursor& c = heap.back();
        const auto& events = file.tracks[c.track].events;
        visit(c.tick, file.tracks[c.track], events[c.index]);
        if (++c.index < events.size()) {
            c.tick += events[c.index].delta;
            std::ranges::push_heap(heap, later);
        } else {
            heap.pop_back();
        }
    }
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

    // Every note-on gets the next slot of the note list; its note-off fills it in. Times never
    // fall along the walk, so the slots are already in the order of start times with equal
    // starts in note-on order: no sort is needed, only the removal of notes that never ended.
    std::vector<Note> slots;
    std::vector<std::array<Held, 128>> held(16);
    double time = 0.0;

    walk_merged(file, [&](std::uint64_t tick, const smf::Track& track, const smf::TrackEvent& e) {
        time = static_cast<double>(tick - tempo_tick) * tempo_us / 1'000'000.0 / ticks_per_quarter + tempo_seconds;
        const bool on = e.kind == smf::Kind::NoteOn && e.b > 0;
        const bool off = e.kind == smf::Kind::NoteOff || (e.kind == smf::Kind::NoteOn && e.b == 0);
        if (on) {
            Held& h = held[e.channel & 15][e.a & 127];
            if (h.held) slots[h.slot].velocity = 0;  // restarted: the earlier note yields nothing
            h = {slots.size(), true};
            slots.push_back({time, time, e.a, e.channel, e.b});
        } else if (off) {
            Held& h = held[e.channel & 15][e.a & 127];
            if (h.held) slots[h.slot].end = time;
            h.held = false;
        } else if (const auto us = track.tempo(e)) {
            tempo_tick = tick;
            tempo_us = *us;
            tempo_seconds = time;
        }
    });
    // Notes still held when the events run out are dropped.
    for (const auto& keys : held)
        for (const Held& h : keys)
            if (h.held) slots[h.slot].velocity = 0;
    std::erase_if(slots, [](const Note& n) { return n.velocity == 0; });

    Song song;
    song.notes = std::move(slots);
    song.upper_channels = std::ranges::any_of(song.notes, [](const Note& n) { return n.channel >= 10 && n.channel <= 12; });
    song.seconds = time;
    return song;
}

}  // namespace korvane::video::song
