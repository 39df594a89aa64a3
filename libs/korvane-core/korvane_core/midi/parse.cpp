/*
 * Turns the tracks that `smf::read` returns into one list of events timed in seconds. A heap holds
 * at most one cursor per track; each turn takes the earliest, pushes that track's next event and
 * moves a shared clock on by the ticks passed. Tempo events change the clock's rate from their own
 * tick on, so the result depends on handling events strictly in merged order.
 */
#include "korvane_core/midi/parse.hpp"

#include <algorithm>
#include <queue>

#include "korvane_core/midi/smf.hpp"

namespace korvane_core::midi {
namespace {

constexpr std::uint8_t LOWEST_KEY = 21;    // A0
constexpr std::uint8_t HIGHEST_KEY = 108;  // C8

bool on_piano(std::uint8_t key) noexcept { return key >= LOWEST_KEY && key <= HIGHEST_KEY; }

double frames_per_second(smf::SmpteRate rate) noexcept {
    switch (rate) {
        case smf::SmpteRate::Fps24: return 24.0;
        case smf::SmpteRate::Fps25: return 25.0;
        // The 29.97 code stands for the single-precision value, as the renders have always used.
        case smf::SmpteRate::Fps29_97: return 29.970027923583984;
        case smf::SmpteRate::Fps30: return 30.0;
    }
    return 30.0;
}

// Where the merge stands in one track: the next event and the absolute tick it falls on.
struct Cursor {
    std::uint64_t tick;
    std::size_t running;  // position of the event in the file-wide numbering, track after track
    std::size_t track;
    std::size_t index;
};

// `std::priority_queue` keeps its greatest element on top, so the order is reversed here to bring
// out the earliest event.
struct Later {
    bool operator()(const Cursor& x, const Cursor& y) const noexcept {
        return x.tick != y.tick ? x.tick > y.tick : x.running > y.running;
    }
};

}  // namespace

std::expected<Parsed, std::string> parse(std::span<const std::uint8_t> bytes, std::optional<std::uint8_t> channel) {
    auto file = smf::read(bytes);
    if (!file) return std::unexpected("invalid MIDI file: " + file.error());

    const smf::Timing& timing = file->timing;
    const double q = static_cast<double>(timing.ticks_per_quarter);
    // Until a tempo event arrives a quarter note lasts 0.5 s: at 480 ticks per quarter, about 1.04
    // ms per tick. With SMPTE, 25 frames of 40 ticks give 1 ms, fixed for the whole file.
    double seconds_per_tick = timing.smpte ? 1.0 / (frames_per_second(timing.frame_rate) *
                                                    static_cast<double>(timing.ticks_per_frame))
                                           : 0.5 / q;

    // Every track is already in tick order, so a k-way merge on (tick, running number) gives the
    // order of a full sort by those keys: same-tick events keep track order, then file order.
    std::priority_queue<Cursor, std::vector<Cursor>, Later> heads;
    std::size_t total = 0;
    for (std::size_t t = 0; t < file->tracks.size(); ++t) {
        const auto& events = file->tracks[t].events;
        // `total` still counts only the earlier tracks here, so it is the running number of this
        // track's first event.
        if (!events.empty()) heads.push(Cursor{events[0].delta, total, t, 0});
        total += events.size();
    }

    Parsed out;
    out.events.reserve(total);
    std::uint64_t previous_tick = 0;
    double time = 0.0;
    while (!heads.empty()) {
        // A copy, because `pop` ends the life of the element that `top` refers to.
        const Cursor c = heads.top();
        heads.pop();
        const smf::Track& track = file->tracks[c.track];
        const smf::TrackEvent& e = track.events[c.index];
        if (c.index + 1 < track.events.size()) {
            heads.push(Cursor{c.tick + track.events[c.index + 1].delta, c.running + 1, c.track, c.index + 1});
        }

        // The elapsed ticks are charged at the old rate before a tempo event below can change it.
        // At 480 ticks per quarter, a tempo of 250000 at tick 960 leaves that event at 1.0 s and
        // puts tick 1440 at 1.25 s.
        time += static_cast<double>(c.tick - previous_tick) * seconds_per_tick;
        previous_tick = c.tick;

        auto emit = [&](EventKind kind) { out.events.push_back(Event{kind, time, e.channel}); };
        const bool channel_message = e.kind != smf::Kind::Meta && e.kind != smf::Kind::SysEx && e.kind != smf::Kind::Escape;
        // Skipping only after the clock has moved keeps the ticks of other channels' events in the
        // time.
        if (channel_message && channel && e.channel != *channel) continue;
        switch (e.kind) {
            case smf::Kind::Meta:
                if (!timing.smpte) {
                    if (auto us = track.tempo(e)) seconds_per_tick = static_cast<double>(*us) / 1000000.0 / q;
                }
                break;
            case smf::Kind::SysEx:
            case smf::Kind::Escape:
                break;
            case smf::Kind::NoteOn:
                if (on_piano(e.a)) {
                    // A note-on with velocity 0 is a release in MIDI, so it becomes a NoteOff and,
                    // off the piano, is not counted as dropped.
                    emit(e.b != 0 ? EventKind::NoteOn(e.a, e.b) : EventKind::NoteOff(e.a));
                } else if (e.b != 0) {
                    ++out.dropped;
                }
                break;
            case smf::Kind::NoteOff:
                if (on_piano(e.a)) emit(EventKind::NoteOff(e.a));
                break;
            case smf::Kind::Controller:
                if (e.a == 64) {
                    emit(EventKind::Sustain(e.b));
                } else if (e.a == 66) {
                    emit(EventKind::Sostenuto(e.b));
                } else if (e.a == 67) {
                    emit(EventKind::Soft(e.b));
                } else {
                    ++out.ignored;
                }
                break;
            case smf::Kind::KeyPressure:
            case smf::Kind::ProgramChange:
            case smf::Kind::ChannelPressure:
            case smf::Kind::PitchBend:
                ++out.ignored;
                break;
        }
    }
    return out;
}

}  // namespace korvane_core::midi
