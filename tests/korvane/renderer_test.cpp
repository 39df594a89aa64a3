#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "korvane/player/host_render.hpp"
#include "korvane/player/in_blocks.hpp"
#include "korvane_core/stream/layers.hpp"
#include "renderer_rig.hpp"
#include "support/alloc_counter.hpp"
#include "support/eventually.hpp"

namespace {

using korvane::player::Cmd;
using korvane_core::midi::EventKind;
using korvane_test::constant_engine;
using korvane_test::RendererRig;
using korvane_test::TestEngine;

std::vector<EventKind> kinds(const TestEngine& e) {
    std::vector<EventKind> out;
    for (const auto& a : e.applied()) out.push_back(a.kind);
    return out;
}

TEST(Renderer, EventsLandAtTheirFrame) {
    RendererRig rig;
    rig.block(128);  // frames 0..127
    rig.events->send({28, 2, EventKind::NoteOn(60, 90)});    // 100 frames late
    rig.events->send({200, 3, EventKind::NoteOn(62, 90)});   // in this block
    rig.events->send({200, 1, EventKind::NoteOff(62)});       // same time, scheduled after
    rig.events->send({300, 0, EventKind::NoteOn(64, 90)});   // a later block
    rig.block(128);  // frames 128..255
    const auto& applied = rig.first->applied();
    ASSERT_EQ(applied.size(), 3u);
    EXPECT_EQ(applied[0].absolute_frame, 128u);
    EXPECT_EQ(applied[0].channel, 2);
    EXPECT_EQ(applied[1].absolute_frame, 200u);
    EXPECT_EQ(applied[1].kind, EventKind::NoteOn(62, 90));
    EXPECT_EQ(applied[2].kind, EventKind::NoteOff(62));
    EXPECT_EQ(rig.stats->late_events.load(), 1u);
    rig.block(128);
    EXPECT_EQ(rig.first->applied().back().absolute_frame, 300u);
    EXPECT_EQ(rig.stats->late_events.load(), 1u);
    EXPECT_EQ(rig.first->last_prefetch(), (std::pair<std::uint8_t, std::uint8_t>{64, 90}));
}

// A client that sends far more events ahead than anyone plays: the store keeps 65536 without
// growing on the audio path, the rest are counted as dropped, and the kept ones still sound.
TEST(Renderer, EventsPastTheStoreAreDroppedAndCounted) {
    RendererRig rig;
    {
        korvane_test::CountAllocations count;
        for (std::uint64_t i = 0; i < 65536 + 1000; ++i) rig.renderer->schedule(1024 + i, 0, EventKind::NoteOff(60));
        EXPECT_EQ(count.tally(), korvane_test::Tally{});
    }
    EXPECT_EQ(rig.stats->dropped_events.load(), 1000u);
    rig.block(1024);
    rig.block(1024);
    EXPECT_EQ(rig.first->applied().size(), 1024u);
    EXPECT_EQ(rig.stats->late_events.load(), 0u);
}

// A flood of events due seconds ahead holds its places until it falls due: it may take half the
// store, and the other half stays for what is played now. The kept ones sound at their frame and
// give their places back as they do; a panic gives back all of them.
TEST(Renderer, EventsDueAheadLeaveHalfTheStoreForTheNotesPlayedNow) {
    RendererRig rig;  // 48000 Hz
    constexpr std::uint64_t TEN_SECONDS = 480000;
    for (int i = 0; i < 40000; ++i) rig.renderer->schedule(TEN_SECONDS, 0, EventKind::NoteOff(60));
    EXPECT_EQ(rig.stats->dropped_events.load(), 40000u - 32768u);
    // A second ahead is still soon: these and a note due now find the other half.
    for (int i = 0; i < 32767; ++i) rig.renderer->schedule(48000, 0, EventKind::NoteOff(61));
    rig.renderer->schedule(0, 0, EventKind::NoteOn(62, 90));
    EXPECT_EQ(rig.stats->dropped_events.load(), 40000u - 32768u);
    rig.renderer->schedule(0, 0, EventKind::NoteOn(63, 90));  // the store is full now
    EXPECT_EQ(rig.stats->dropped_events.load(), 40000u - 32768u + 1);

    rig.block(128);
    ASSERT_EQ(rig.first->applied().size(), 1u);
    EXPECT_EQ(rig.first->applied()[0].kind, EventKind::NoteOn(62, 90));
    while (rig.renderer->rendered() <= TEN_SECONDS) rig.block(128);
    const auto& applied = rig.first->applied();
    ASSERT_EQ(applied.size(), 1u + 32767u + 32768u);
    EXPECT_EQ(applied.back().absolute_frame, TEN_SECONDS);
    EXPECT_EQ(applied.back().kind, EventKind::NoteOff(60));
    EXPECT_EQ(rig.stats->late_events.load(), 0u);

    // Their places are free again, and a panic frees the places of those still waiting.
    const auto dropped = rig.stats->dropped_events.load();
    const std::uint64_t later = rig.renderer->rendered() + TEN_SECONDS;
    for (int i = 0; i < 32768; ++i) rig.renderer->schedule(later, 0, EventKind::NoteOff(60));
    rig.commands->send({Cmd::Panic{}});
    rig.block(128);
    for (int i = 0; i < 32768; ++i) rig.renderer->schedule(later, 0, EventKind::NoteOff(60));
    EXPECT_EQ(rig.stats->dropped_events.load(), dropped);
}

TEST(Renderer, CommandsComeBeforeTheEventsOfTheSamePass) {
    RendererRig rig;
    rig.renderer->schedule(500, 0, EventKind::NoteOn(50, 90));  // dropped by the panic
    rig.commands->send({Cmd::Panic{}});
    rig.events->send({10, 0, EventKind::NoteOn(52, 90)});
    auto* next = rig.sound();
    rig.events->send({20, 0, EventKind::NoteOn(55, 90)});
    for (int i = 0; i < 8; ++i) rig.block(128);
    // The panic released everything in the first engine and dropped what it had waiting; the
    // new sound got both note-ons, since a pass handles its commands before its events.
    EXPECT_EQ(rig.first->calls().forgets, 1u);
    EXPECT_EQ(rig.first->calls().events, 16u * 91u);
    const auto first = kinds(*rig.first);
    EXPECT_EQ(std::count(first.begin(), first.end(), EventKind::NoteOn(50, 90)), 0);
    EXPECT_EQ(kinds(*next), (std::vector<EventKind>{EventKind::NoteOn(52, 90), EventKind::NoteOn(55, 90)}));
    EXPECT_FALSE(rig.keys->at(1024).lit[50]);
}

TEST(Renderer, NoteOffsReachFadingEnginesNoteOnsOnlyTheCurrent) {
    RendererRig rig;
    rig.block(128);
    auto* next = rig.sound();
    rig.events->send({128, 4, EventKind::NoteOn(60, 90)});
    rig.events->send({129, 4, EventKind::NoteOff(60)});
    rig.events->send({130, 4, EventKind::Sustain(127)});
    rig.block(128);
    EXPECT_EQ(kinds(*rig.first), (std::vector<EventKind>{EventKind::NoteOff(60), EventKind::Sustain(127)}));
    EXPECT_EQ(kinds(*next), (std::vector<EventKind>{EventKind::NoteOn(60, 90), EventKind::NoteOff(60), EventKind::Sustain(127)}));
    // A later sound hears the held pedal first.
    auto* third = rig.sound();
    rig.block(128);
    EXPECT_EQ(kinds(*third), (std::vector<EventKind>{EventKind::Sustain(127)}));
}

TEST(Renderer, FadingEnginesSoundTwoSecondsFadeFourAndHurryFromTheThird) {
    // At 1000 Hz with volume −6 dB the output gain is exactly 1, and the quiet levels are never
    // limited: the output is the mix, delayed by the limiter's 5 ms.
    RendererRig rig(constant_engine(0.001f), true, 1000.0, -6.0f);
    const auto frame = [&] {
        rig.block(1);
        return rig.renderer->left(1)[0];
    };
    rig.sound(constant_engine(0.002f));  // the first fades from frame 0: end 6000, length 4000
    std::vector<float> out;
    for (int f = 0; f < 4006; ++f) out.push_back(frame());
    const auto mix = [](int f) { return 0.001 * std::min((6000.0 - f) / 4000.0, 1.0) + 0.002; };
    for (const int f : {0, 1000, 2000, 2500, 3000, 4000}) EXPECT_NEAR(out[static_cast<std::size_t>(f + 5)], mix(f), 1e-7) << f;

    rig.sound(constant_engine(0.004f));  // at 4006: two fading engines keep their fades
    frame();
    rig.sound(constant_engine(0.008f));  // at 4007: three; the oldest ends at 4007 + ⌊(1993/4000) × 250⌋
    for (int f = 4007; f < 4131; ++f) frame();
    EXPECT_EQ(rig.renderer->engines(), 4u);
    frame();  // frame 4131: its end is reached
    EXPECT_EQ(rig.renderer->engines(), 3u);
    EXPECT_EQ(rig.stats->fading_engines.load(), 2u);
    for (int f = 4132; f < 10006; ++f) frame();
    EXPECT_EQ(rig.renderer->engines(), 3u);
    frame();  // 10006: the second's 2 s + 4 s are over
    EXPECT_EQ(rig.renderer->engines(), 2u);
    EXPECT_TRUE(korvane_test::eventually([&] { return rig.disposal->destroyed() >= 2; }));
    EXPECT_EQ(rig.disposal->destroyed(), 2u);
}

TEST(Renderer, LayerOperationsRunOnTheMixOrAreDroppedUnrun) {
    RendererRig rig;
    int ran = 0;
    rig.commands->send({Cmd::Layers{[&ran](korvane_core::stream::layers::LayerMix&) { ++ran; }}});
    rig.block(128);
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(korvane_test::eventually([&] { return rig.disposal->destroyed() > 0; }));
    EXPECT_EQ(rig.disposal->destroyed(), 1u);

    auto mix = std::make_unique<korvane_core::stream::layers::LayerMix>(RendererRig::RATE);
    mix->set(1, std::make_unique<TestEngine>(constant_engine()), {0.0f, 0.0f, 0x0004, 0});
    EXPECT_TRUE(mix->pieces());
    rig.commands->send({Cmd::Sound{std::move(mix)}});
    rig.commands->send({Cmd::Layers{[&ran](korvane_core::stream::layers::LayerMix& m) { ran += m.slot(1) ? 1 : 0; }}});
    rig.block(128);
    EXPECT_EQ(ran, 1);
}

// Strikes waiting in the renderer when a new engine takes over are struck by that engine: it
// hears of them at once, in the order it will strike them, so that its look-ahead prepares them
// while they wait (the earliest 128, as many as a look-ahead keeps); a layer set into a running
// mix hears of them alone, the layers already there having heard of them when they came.
TEST(Renderer, ANewEngineHearsOfTheStrikesAlreadyWaiting) {
    using Heard = std::vector<std::pair<std::uint8_t, std::uint8_t>>;
    const auto heard = [](const TestEngine& e) { return Heard(e.prefetched().begin(), e.prefetched().end()); };
    const auto strikes = [](RendererRig& rig) {
        rig.renderer->schedule(2000, 0, EventKind::NoteOn(60, 90));
        rig.renderer->schedule(1500, 0, EventKind::NoteOn(64, 80));
        rig.renderer->schedule(1500, 0, EventKind::NoteOff(50));
        rig.renderer->schedule(1500, 0, EventKind::NoteOn(62, 85));
        rig.renderer->schedule(3000, 0, EventKind::NoteOn(67, 70));
    };
    const Heard in_order{{64, 80}, {62, 85}, {60, 90}, {67, 70}};
    const Heard as_sent{{60, 90}, {64, 80}, {62, 85}, {67, 70}};
    {
        RendererRig rig;
        strikes(rig);
        TestEngine* next = rig.sound();
        rig.block(128);
        EXPECT_EQ(heard(*next), in_order);
        EXPECT_EQ(rig.first->calls().prefetches, 4u);
        // Still struck where they were due, by the new engine.
        for (int i = 0; i < 24; ++i) rig.block(128);
        std::vector<std::uint64_t> frames;
        for (const auto& a : next->applied())
            if (a.kind.tag() == EventKind::Tag::NoteOn) frames.push_back(a.absolute_frame);
        EXPECT_EQ(frames, (std::vector<std::uint64_t>{1500, 1500, 2000, 3000}));
    }
    {
        RendererRig rig;
        auto mix = std::make_unique<korvane_core::stream::layers::LayerMix>(RendererRig::RATE);
        auto first = std::make_unique<TestEngine>(constant_engine());
        TestEngine* there = first.get();
        mix->set(0, std::move(first), {0.0f, 0.0f, 0xffff, 0});
        mix->pieces();
        rig.commands->send({Cmd::Sound{std::move(mix)}});
        rig.block(128);
        strikes(rig);
        EXPECT_EQ(heard(*there), as_sent);
        auto second = std::make_unique<TestEngine>(constant_engine());
        TestEngine* added = second.get();
        auto holder = std::make_shared<std::unique_ptr<korvane_core::stream::Engine>>(std::move(second));
        rig.commands->send({Cmd::Layers{[holder](korvane_core::stream::layers::LayerMix& m) {
            m.set(1, std::move(*holder), {0.0f, 0.0f, 0xffff, 0});
        }}});
        rig.block(128);
        EXPECT_EQ(heard(*added), in_order);
        EXPECT_EQ(heard(*there), as_sent);
    }
    {
        // More than a look-ahead keeps, sent latest first: the new engine hears of the earliest
        // 128 alone, earliest first.
        RendererRig rig;
        for (std::uint8_t i = 200; i > 0; --i) rig.renderer->schedule(2000 + i, 0, EventKind::NoteOn(i % 88 + 21, i));
        TestEngine* next = rig.sound();
        rig.block(128);
        EXPECT_EQ(next->calls().prefetches, 128u);
        Heard earliest;
        for (std::uint8_t i = 1; i <= 64; ++i) earliest.emplace_back(static_cast<std::uint8_t>(i % 88 + 21), i);
        EXPECT_EQ(heard(*next), earliest);
    }
}

TEST(Renderer, AFloodOfLayerOperationsIsNeverFreedOnTheAudioThread) {
    // More operations at once than the disposal thread and the pending list hold (256 + 64), each
    // holding memory of its own: the ones without a place wait in the channel for later blocks.
    RendererRig rig;
    auto mix = std::make_unique<korvane_core::stream::layers::LayerMix>(RendererRig::RATE);
    mix->set(0, std::make_unique<TestEngine>(constant_engine()), {0.0f, 0.0f, 0xffff, 0});
    EXPECT_TRUE(mix->pieces());
    rig.commands->send({Cmd::Sound{std::move(mix)}});
    rig.block(128);
    constexpr int SENT = 1000;
    int ran = 0;
    for (int i = 0; i < SENT; ++i) {
        rig.commands->send({Cmd::Layers{[&ran, held = std::vector<float>(64)](korvane_core::stream::layers::LayerMix&) {
            ran += held.size() == 64 ? 1 : 0;
        }}});
    }
    // Blocks until every operation has run: each block runs those the disposal thread has made
    // room for, which a loaded machine gives it later.
    korvane_test::Tally audio;
    EXPECT_TRUE(korvane_test::eventually([&] {
        korvane_test::CountAllocations counting;
        rig.block(128);
        const korvane_test::Tally block = counting.tally();
        audio.allocations += block.allocations;
        audio.frees += block.frees;
        audio.locks += block.locks;
        return ran >= SENT;
    }));
    EXPECT_EQ(ran, SENT);
    EXPECT_EQ(audio, korvane_test::Tally{});
}

TEST(Renderer, KeysLightOnlyForChannelsALayerListensTo) {
    RendererRig rig;
    auto mix = std::make_unique<korvane_core::stream::layers::LayerMix>(RendererRig::RATE);
    mix->set(2, std::make_unique<TestEngine>(constant_engine()), {0.0f, 0.0f, 0x0002, 0});
    mix->pieces();
    rig.commands->send({Cmd::Sound{std::move(mix)}});
    rig.events->send({0, 1, EventKind::NoteOn(60, 90)});
    rig.events->send({0, 5, EventKind::NoteOn(62, 90)});   // nobody listens on channel 5
    rig.events->send({0, 5, EventKind::Sustain(100)});
    rig.events->send({10, 1, EventKind::Sustain(90)});
    rig.block(128);
    const auto shown = rig.keys->at(128);
    EXPECT_TRUE(shown.lit[60]);
    EXPECT_FALSE(shown.lit[62]);
    EXPECT_EQ(shown.pedals[0], 90);
    EXPECT_EQ(shown.layers[2], (korvane::player::LayerHeard{true, 0}));
    EXPECT_FALSE(shown.layers[1].present);
}

TEST(Renderer, VolumeRampsAndTheLimiterHoldsTheCeiling) {
    // A quiet constant through the gain: −18 dB plays at 10^(−12/20).
    RendererRig quiet(constant_engine(0.01f), true, RendererRig::RATE, -18.0f);
    for (int i = 0; i < 8; ++i) quiet.block(128);
    EXPECT_NEAR(quiet.renderer->left(128)[127], 0.01 * std::pow(10.0, -12.0 / 20.0), 1e-7);
    quiet.stats->volume_db = 18.0f;
    for (int i = 0; i < 8; ++i) quiet.block(128);
    EXPECT_NEAR(quiet.renderer->left(128)[127], 0.01 * std::pow(10.0, 24.0 / 20.0), 1e-6);

    // A full-scale sine at +18 dB stays at or under the ceiling.
    TestEngine::Options sine;
    sine.level = 1.0f;
    sine.renders_pieces = true;
    RendererRig loud(sine, true, RendererRig::RATE, 18.0f);
    loud.events->send({0, 0, EventKind::NoteOn(60, 127)});
    float peak = 0.0f;
    for (int i = 0; i < 400; ++i) {
        loud.block(128);
        for (const float v : loud.renderer->left(128)) peak = std::max(peak, std::fabs(v));
    }
    EXPECT_GT(peak, 0.85f);
    EXPECT_LE(peak, 0.891f);
    EXPECT_GT(loud.stats->take_window_limiting(), 10.0f);
}

TEST(Renderer, PeriodRecordCarriesLoadAndLimitingWithoutMeasuring) {
    RendererRig rig(constant_engine(0.5f), true, RendererRig::RATE, 18.0f);
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1100)) rig.block(128);
    const auto record = rig.stats->record();
    EXPECT_EQ(record.measured, 0);
    EXPECT_GT(record.audio_seconds, 0.0);
    EXPECT_GT(record.largest_limiting_db, 1.0f);
    EXPECT_GE(record.largest_voices, 1u);
    EXPECT_EQ(record.sums, korvane_core::stream::StageCosts{});
}

TEST(HostRender, RendersPiecesOnTheGridAndKeepsWhatTheHostDidNotTake) {
    RendererRig rig;
    auto clock = std::make_shared<korvane::player::OutputClock>(RendererRig::RATE, true);
    auto* engine = rig.first;
    korvane::player::HostRender host(std::move(rig.renderer), clock, std::make_shared<korvane::player::VelocityTable>(), 441);
    std::vector<float> l(2500), r(2500);
    host.render(l, r, 2500);
    // 1024 + 1024 + 512: the last piece ends on the grid, 60 frames past what the host took.
    EXPECT_EQ(engine->calls().process_pieces, 3u);
    EXPECT_EQ(engine->frames_rendered(), 2560u);
    EXPECT_EQ(host.delivered(), 2500u);
    EXPECT_EQ(clock->now(), 2500u);
    EXPECT_EQ(rig.stats->fill_calls.load(), 1u);
    // The 60 waiting frames cover a call of 37 without a piece, and the next one takes one more.
    host.render(l, r, 37);
    EXPECT_EQ(engine->calls().process_pieces, 3u);
    host.render(l, r, 37);
    EXPECT_EQ(engine->calls().process_pieces, 4u);
    EXPECT_EQ(engine->frames_rendered(), 2624u);
    EXPECT_EQ(host.delivered(), 2574u);
    // Muted: the gain falls to 0 within 5 ms (240 frames).
    rig.stats->mute = 1;
    host.render(l, r, 1000);
    EXPECT_NE(l[0], 0.0f);
    EXPECT_EQ(l[240], 0.0f);
}

TEST(HostRender, WithoutARenderAheadRendersWhatTheHostAsks) {
    RendererRig rig;
    auto clock = std::make_shared<korvane::player::OutputClock>(RendererRig::RATE, true);
    auto* engine = rig.first;
    korvane::player::HostRender host(std::move(rig.renderer), clock, std::make_shared<korvane::player::VelocityTable>(), 0);
    std::vector<float> l(2500), r(2500);
    host.render(l, r, 2500);
    EXPECT_EQ(engine->calls().process_pieces, 3u);
    EXPECT_EQ(engine->frames_rendered(), 2500u);
    EXPECT_EQ(host.delivered(), 2500u);
}

TEST(Renderer, BlockOnlyEnginesAreWrappedForPieces) {
    auto wrapped = korvane::player::ready_for_renderer(std::make_unique<TestEngine>(constant_engine(0.1f, false)), true);
    EXPECT_TRUE(wrapped->pieces());
    auto kept = korvane::player::ready_for_renderer(std::make_unique<TestEngine>(constant_engine(0.1f, false)), false);
    EXPECT_FALSE(kept->pieces());
}

}  // namespace
