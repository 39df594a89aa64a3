#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "korvane/sound/sound_args.hpp"
#include "korvane_core/midi/event.hpp"
#include "korvane_core/stream/offline.hpp"

namespace {

using korvane_core::midi::Event;
using korvane_core::midi::EventKind;

constexpr double RATE = 48000;

// A strummed chord, a short melody over it and a pedal: enough to reach every voice path. A
// render that strays from another does so from the block where its cause lies, so the phrase
// is played close together rather than at length.
std::vector<Event> phrase() {
    std::vector<Event> events;
    events.push_back({EventKind::Sustain(127), 0.0, 0});
    const int chord[] = {40, 47, 52, 56, 59, 64};
    for (int i = 0; i < 6; ++i)
        events.push_back({EventKind::NoteOn(static_cast<std::uint8_t>(chord[i]), 90), 0.01 * i, 0});
    const int melody[] = {71, 69, 68, 66};
    for (int i = 0; i < 4; ++i) {
        const auto key = static_cast<std::uint8_t>(melody[i]);
        events.push_back({EventKind::NoteOn(key, static_cast<std::uint8_t>(70 + 10 * i)), 0.3 + 0.15 * i, 0});
        events.push_back({EventKind::NoteOff(key), 0.4 + 0.15 * i, 0});
    }
    events.push_back({EventKind::Sustain(0), 1.0, 0});
    for (const int key : chord) events.push_back({EventKind::NoteOff(static_cast<std::uint8_t>(key)), 1.0, 0});
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.time < b.time; });
    return events;
}

korvane_core::stream::Channels render(std::string_view preset) {
    const korvane::SoundArgs args{.preset = std::string(preset)};
    const auto values = args.player_params();
    if (!values) throw std::runtime_error(values.error());
    auto engine = args.engine(*values, RATE);
    if (!engine) throw std::runtime_error(engine.error());
    const auto events = phrase();
    // 1.3 s in all: the last event at 1 s and the releases and the room 0.3 s after it.
    return korvane_core::stream::render_offline_watched(**engine, events, RATE, 0.3, [](double) { return true; });
}

TEST(Determinism, SameOptionsAndSeedRenderBitIdentical) {
    for (const std::string_view preset : {"default", "Doubled Steel"}) {
        const auto first = render(preset);
        const auto second = render(preset);
        ASSERT_GE(first.first.size(), static_cast<std::size_t>(1.3 * RATE)) << preset;
        double energy = 0;
        for (const double x : first.first) energy += x * x;
        EXPECT_GT(energy, 1.0) << preset << ": the phrase should sound";
        // Exact equality, sample by sample, on both channels.
        EXPECT_TRUE(first.first == second.first) << preset;
        EXPECT_TRUE(first.second == second.second) << preset;
    }
}

}  // namespace
