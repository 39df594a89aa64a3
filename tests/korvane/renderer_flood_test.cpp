// The renderer over the real string engine while one client floods it with notes for one key,
// all timed a little ahead: the audio side neither allocates nor lets the voices grow.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "korvane/chan/channel.hpp"
#include "korvane/player/renderer.hpp"
#include "korvane/sound/engine_build.hpp"
#include "korvane_core/stream/strings/engine.hpp"
#include "support/alloc_counter.hpp"
#include "support/default_sound.hpp"
#include "support/cache_home.hpp"
#include "support/temp_folder.hpp"

namespace {

using korvane_core::midi::EventKind;
using korvane_core::stream::strings::StringEngine;

TEST(RendererFlood, AClientsFloodNeitherAllocatesNorGrowsTheVoices) {
    korvane_test::TempFolder cache("renderer-flood");
    const korvane_test::CacheHome home(cache.path());
    constexpr double RATE = 48000.0;
    auto stats = std::make_shared<korvane::player::Stats>();
    auto [events, event_rx] = korvane::chan::channel<korvane::player::LiveEvent>();
    auto [commands, command_rx] = korvane::chan::channel<korvane::player::Cmd>();
    auto [reports, report_rx] = korvane::player::report_channel(RATE);
    korvane_core::params::Params sound;
    sound.values = korvane_test::default_sound();
    korvane::player::Renderer renderer(std::make_unique<StringEngine>(sound, RATE, 7), std::move(event_rx),
                                       std::move(command_rx), RATE, stats, std::make_shared<korvane::player::Keys>(),
                                       korvane::player::Recorder(std::move(reports), RATE, stats), true,
                                       std::make_shared<korvane::player::Disposal>());

    // 100000 notes on and off for one key, all due within one 128-frame piece 0.1 s ahead.
    constexpr std::uint64_t AHEAD = 4800;
    for (int i = 0; i < 50000; ++i) {
        events.send({AHEAD, 0, EventKind::NoteOn(60, 100)});
        events.send({AHEAD, 0, EventKind::NoteOff(60)});
    }
    korvane_test::CountAllocations count;
    std::uint64_t most_voices = 0;
    for (int piece = 0; piece < 60; ++piece) {
        renderer.take();
        renderer.render(128);
        renderer.done(128);
        most_voices = std::max(most_voices, stats->active_voices.load());
    }
    const auto seen = count.tally();
    EXPECT_EQ(seen.allocations, 0u);
    EXPECT_EQ(seen.frees, 0u);
    EXPECT_EQ(stats->dropped_events.load(), 100000u - 65536u);
    EXPECT_GT(most_voices, 0u);
    EXPECT_LE(most_voices, StringEngine::kVoices);
    EXPECT_EQ(renderer.rendered(), 60u * 128u);
}

// The engine thread's side with a piano preset (the default sound on the piano engine): a phrase
// with the pedals, chords and "All notes off", each note announced as it is scheduled, as the
// live player renders it in 128-frame pieces.
TEST(RendererFlood, APianoPresetAllocatesFreesAndLocksNothing) {
    korvane_test::TempFolder cache("renderer-piano");
    const korvane_test::CacheHome home(cache.path());
    constexpr double RATE = 48000.0;
    auto stats = std::make_shared<korvane::player::Stats>();
    auto [events, event_rx] = korvane::chan::channel<korvane::player::LiveEvent>();
    auto [commands, command_rx] = korvane::chan::channel<korvane::player::Cmd>();
    auto [reports, report_rx] = korvane::player::report_channel(RATE);
    korvane_core::params::Params sound;
    sound.values = korvane_test::default_sound();
    sound.values[*korvane_core::params::Params::index("engine")] = 1;
    auto piano = korvane::EngineSpec{}.build(sound, RATE);
    ASSERT_TRUE(piano.has_value());
    korvane::player::Renderer renderer(std::move(*piano), std::move(event_rx), std::move(command_rx), RATE, stats,
                                       std::make_shared<korvane::player::Keys>(),
                                       korvane::player::Recorder(std::move(reports), RATE, stats), true,
                                       std::make_shared<korvane::player::Disposal>());

    // Two seconds: a note every 50 ms over four octaves, a chord under the sustain pedal, the soft
    // pedal, and every key released with the pedal up twice.
    for (std::uint64_t i = 0; i < 40; ++i) {
        const auto key = static_cast<std::uint8_t>(36 + (i * 7) % 48);
        events.send({2400 * i, 0, EventKind::NoteOn(key, static_cast<std::uint8_t>(20 + (i * 13) % 107))});
        events.send({2400 * i + 1800, 0, EventKind::NoteOff(key)});
    }
    events.send({20000, 0, EventKind::Sustain(127)});
    for (std::uint8_t key : {48, 55, 60, 64, 67}) events.send({20100, 0, EventKind::NoteOn(key, 100)});
    events.send({40000, 0, EventKind::Soft(100)});
    for (std::uint64_t at : {60000, 80000}) {
        for (std::uint8_t key = 21; key <= 108; ++key) events.send({at, 0, EventKind::NoteOff(key)});
        events.send({at, 0, EventKind::Sustain(0)});
    }
    korvane_test::CountAllocations count;
    std::uint64_t most_voices = 0;
    for (int piece = 0; piece < 750; ++piece) {
        renderer.take();
        renderer.render(128);
        renderer.done(128);
        most_voices = std::max(most_voices, stats->active_voices.load());
    }
    EXPECT_EQ(count.tally(), korvane_test::Tally{});
    EXPECT_GT(most_voices, 4u) << "the phrase and the chord must sound";
}

}  // namespace
