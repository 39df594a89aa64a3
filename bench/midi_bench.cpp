/*
 * Times the MIDI parser and the song reader on one synthetic file held in memory. Both benchmarks
 * build it through large_file() before their timed loop, and its fixed seed gives them the same
 * bytes, so their times can be compared. Each pass starts again from those bytes, and a read that
 * fails ends the run with its error text.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "korvane/video/song/song.hpp"
#include "korvane_core/midi/parse.hpp"
#include "korvane_base/splitmix.hpp"
#include "support/midi_writer.hpp"

namespace {

// About a million events over 16 tracks: notes with running status, pedals, other controllers
// and a tempo map, so every path of the reader and the merge is taken.
std::vector<std::uint8_t> large_file() {
    korvane_base::SplitMix64 rng(7);
    std::vector<korvane_test::MidiTrack> tracks(16);
    tracks[0].tempo(0, 500000);
    // One change every 480 ticks, a quarter note at the division of 480 used below, each from
    // 300000 to 699999 microseconds per quarter.
    for (int i = 0; i < 2000; ++i) tracks[0].tempo(480, static_cast<std::uint32_t>(300000 + rng.next() % 400000));
    tracks[0].end();
    for (std::size_t t = 1; t < tracks.size(); ++t) {
        auto& track = tracks[t];
        track.running_status = true;
        const auto ch = static_cast<std::uint8_t>(t - 1);
        for (int i = 0; i < 31000; ++i) {
            const auto key = static_cast<std::uint8_t>(24 + rng.next() % 80);
            // Velocity stays within 1 to 127 because a note-on with velocity 0 is a release, which
            // the next call relies on. Sending both as note-ons lets them share a running status
            // byte.
            track.note_on(static_cast<std::uint32_t>(rng.next() % 60), ch, key, static_cast<std::uint8_t>(1 + rng.next() % 127));
            track.note_on(static_cast<std::uint32_t>(rng.next() % 60), ch, key, 0);
            // The different status byte interrupts the running status. Controllers alternate: 64
            // at i = 0, 7 at i = 8, 64 again at i = 16.
            if (i % 8 == 0) track.controller(0, ch, (i % 16 == 0) ? 64 : 7, static_cast<std::uint8_t>(rng.next() % 128));
        }
        track.end();
    }
    return korvane_test::midi_file(1, 480, tracks);
}

void BM_ParseLargeFile(benchmark::State& state) {
    const auto bytes = large_file();
    std::size_t events = 0;
    for (auto _ : state) {
        auto parsed = korvane_core::midi::parse(bytes);
        if (!parsed) {
            state.SkipWithError(parsed.error().c_str());
            break;
        }
        // Ignored events count as work too. One pass's total serves for all, since every pass
        // parses the same bytes.
        events = parsed->events.size() + parsed->ignored;
        benchmark::DoNotOptimize(parsed);
    }
    state.counters["events"] = static_cast<double>(events);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * events));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ParseLargeFile)->Unit(benchmark::kMillisecond);

// The same file read as a video draws it: the merge, the tempo walk and the pairing of notes.
void BM_SongReadLargeFile(benchmark::State& state) {
    const auto bytes = large_file();
    std::size_t notes = 0;
    for (auto _ : state) {
        auto song = korvane::video::song::Song::read(bytes);
        if (!song) {
            state.SkipWithError(song.error().c_str());
            break;
        }
        notes = song->notes.size();
        benchmark::DoNotOptimize(song);
    }
    state.counters["notes"] = static_cast<double>(notes);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_SongReadLargeFile)->Unit(benchmark::kMillisecond);

}  // namespace
