// The note overview of a loaded MIDI file: computed once per load on the window's thread, so a
// long, dense file must not keep the window waiting.
#include <benchmark/benchmark.h>

#include <vector>

#include "korvane/live/file_play.hpp"

namespace {

using korvane_core::midi::Event;
using korvane_core::midi::EventKind;

// `notes` notes of a quarter second, four a second, with the sustain pedal down every other bar:
// the overview's walk sees every kind of event it acts on.
std::vector<Event> song(std::size_t notes) {
    std::vector<Event> events;
    events.reserve(notes * 3);
    for (std::size_t i = 0; i < notes; ++i) {
        const double t = static_cast<double>(i) * 0.25;
        if (i % 8 == 0) events.push_back({EventKind::Sustain(i % 16 == 0 ? 127 : 0), t, 0});
        const auto key = static_cast<std::uint8_t>(36 + (i * 7) % 48);
        events.push_back({EventKind::NoteOn(key, static_cast<std::uint8_t>(40 + i % 80)), t, 0});
        events.push_back({EventKind::NoteOff(key), t + 0.2, 0});
    }
    return events;
}

void NoteOverview(benchmark::State& state) {
    const auto events = song(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(korvane::live::note_overview(events));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(events.size()));
}
// A three-minute song, and an hour of dense playing.
BENCHMARK(NoteOverview)->Arg(720)->Arg(14400);

}  // namespace
