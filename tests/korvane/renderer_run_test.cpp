#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "korvane/player/engine_thread.hpp"
#include "korvane/player/host_render.hpp"
#include "renderer_rig.hpp"
#include "support/alloc_counter.hpp"
#include "support/eventually.hpp"

namespace {

using korvane::player::Cmd;
using korvane::player::Rec;
using korvane_core::midi::EventKind;
using korvane_test::constant_engine;
using korvane_test::RendererRig;
using korvane_test::TestEngine;

TEST(Renderer, AudioSideAllocatesAndFreesNothing) {
    TestEngine::Options impulses;
    impulses.source = TestEngine::Source::Impulse;
    impulses.renders_pieces = true;
    RendererRig rig(impulses);
    // A thousand events over the coming blocks, a recording armed and a sound change waiting:
    // the first engine (impulses) is idle at once, so it is retired in the first block.
    for (std::uint64_t i = 0; i < 1000; ++i) rig.events->send({i * 8, static_cast<std::uint8_t>(i % 16), EventKind::NoteOn(static_cast<std::uint8_t>(21 + i % 88), 90)});
    rig.commands->send({Cmd::Record{std::nullopt, true}});
    rig.sound(constant_engine(0.1f));
    auto clock = std::make_shared<korvane::player::OutputClock>(RendererRig::RATE, true);
    korvane::player::HostRender host(std::move(rig.renderer), clock, std::make_shared<korvane::player::VelocityTable>(), 441);
    auto& renderer = host.renderer();
    std::vector<float> l(2500), r(2500);

    korvane_test::CountAllocations count;
    renderer.take();
    for (int i = 0; i < 8; ++i) {
        renderer.render(128);
        renderer.done(128);
    }
    renderer.render(1024);
    renderer.done(1024);
    host.render(l, r, 2500);
    EXPECT_EQ(count.count(), 0u);
    EXPECT_EQ(renderer.engines(), 1u);
    EXPECT_EQ(rig.stats->recording.load(), 2);
}

// Ten seconds through the host render with notes, a sound change and a recording.
struct Take {
    std::vector<float> left, right;
    std::vector<Rec> reports;
};

Take ten_seconds() {
    TestEngine::Options sine;
    sine.renders_pieces = true;
    RendererRig rig(sine);
    auto clock = std::make_shared<korvane::player::OutputClock>(RendererRig::RATE, true);
    auto commands = *rig.commands;
    auto events = *rig.events;
    korvane::player::HostRender host(std::move(rig.renderer), clock, std::make_shared<korvane::player::VelocityTable>(), 441);
    Take take;
    std::vector<float> l(480), r(480);
    for (int call = 0; call < 1000; ++call) {
        const std::uint64_t now = static_cast<std::uint64_t>(call) * 480;
        if (call == 50) commands.send({Cmd::Record{std::nullopt, true}});
        if (call % 40 == 0) events.send({now + 441, 0, EventKind::NoteOn(static_cast<std::uint8_t>(48 + call % 24), 100)});
        if (call % 40 == 20) events.send({now + 441, 0, EventKind::NoteOff(static_cast<std::uint8_t>(48 + (call - 20) % 24))});
        if (call == 300) {
            TestEngine::Options other = sine;
            other.frequency = 440.0;
            commands.send({Cmd::Sound{std::make_unique<TestEngine>(other)}});
        }
        host.render(l, r, 480);
        take.left.insert(take.left.end(), l.begin(), l.end());
        take.right.insert(take.right.end(), r.begin(), r.end());
        while (auto rec = rig.reports->try_receive()) take.reports.push_back(std::move(*rec));
    }
    return take;
}

TEST(Renderer, TheSameEventsGiveTheSameOutputBitForBit) {
    const Take a = ten_seconds();
    const Take b = ten_seconds();
    ASSERT_EQ(a.left.size(), 480'000u);
    EXPECT_TRUE(std::equal(a.left.begin(), a.left.end(), b.left.begin(), [](float x, float y) {
        return std::bit_cast<std::uint32_t>(x) == std::bit_cast<std::uint32_t>(y);
    }));
    EXPECT_EQ(a.right, b.right);
    EXPECT_EQ(a.reports, b.reports);
    EXPECT_GT(a.reports.size(), 100u);
    EXPECT_TRUE(std::holds_alternative<Rec::Started>(a.reports.front().what));
}

TEST(EngineThread, StaysWithinTheLeadAndTheRing) {
    RendererRig rig(constant_engine(0.1f));
    auto stats = rig.stats;
    korvane::player::OutputClock clock(RendererRig::RATE, false);
    korvane::player::WakeCounter wake;
    std::atomic<bool> stop{false};
    constexpr std::uint64_t DELAY = 960;
    korvane::player::SpscRing<float> ring(korvane::player::ring_capacity(DELAY));
    std::thread engine(korvane::player::engine_thread, std::move(rig.renderer), std::ref(ring), std::cref(clock),
                       std::cref(stop), std::cref(wake), DELAY);

    // Right after the start the engine renders up to max(lead, block) = 832 frames ahead, once a
    // loaded machine runs it, and no further however long it is given.
    EXPECT_TRUE(korvane_test::eventually([&] { return stats->frames_rendered.load() >= 768u; }));
    for (int i = 0; i < 200; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(stats->frames_rendered.load(), 768u);  // whole pieces of 128 up to 832

    // A test output takes 256 frames at a time, publishes the clock and wakes the engine.
    std::vector<float> buffer(512);
    std::uint64_t taken = 0;
    bool within = true;
    // Three hundred calls, and more until the output has taken ten thousand frames: what the
    // engine rendered meanwhile depends on how soon a loaded machine ran it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int call = 0; call < 300 || (taken <= 10'000 && std::chrono::steady_clock::now() < until); ++call) {
        const std::size_t got = ring.pop(buffer) / 2;
        taken = clock.take(got);
        clock.publish_now();
        stats->fill_calls.fetch_add(1);
        wake.bump();
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        const std::uint64_t rendered = stats->frames_rendered.load();
        within = within && rendered <= std::max<std::uint64_t>(clock.frames_taken() + (DELAY - 128), 128);
        within = within && 2 * (rendered - clock.frames_taken()) <= ring.capacity();
    }
    stop = true;
    engine.join();
    EXPECT_TRUE(within);
    EXPECT_GT(taken, 10'000u);
    EXPECT_EQ(stats->counting.load(), 1);
}

}  // namespace
