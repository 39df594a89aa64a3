// Starting and dropping the live player: the render-ahead arithmetic, silent and host mode,
// and a note sent through the feed reaching the engine at its stamp.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <thread>
#include <vector>

#include "korvane/player/player.hpp"
#include "korvane_core/stream/engine.hpp"
#include "support/tasks.hpp"
#include "support/temp_folder.hpp"
#include "support/test_engine.hpp"

namespace {

using namespace korvane::player;
using korvane_core::midi::EventKind;
using korvane_test::TestEngine;

std::unique_ptr<TestEngine> engine(bool pieces, double rate = 48000.0) {
    TestEngine::Options o;
    o.rate = rate;
    o.renders_pieces = pieces;
    return std::make_unique<TestEngine>(o);
}

using korvane_test::settled_tasks;
using korvane_test::tasks;
using korvane_test::tasks_back_to;

TEST(RenderAhead, FloorsAndPiecesByModeAndEngine) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double delay;
        Mode mode;
        bool engine_pieces;
        double rate;
        std::uint64_t want_delay, want_floor;
        bool want_pieces;
    };
    const Case cases[] = {
        {0.01, Mode::Exclusive, true, 48000, 720, 720, true},
        {0.06, Mode::Exclusive, true, 48000, 2880, 2160, false},
        {0.01, Mode::Shared, true, 48000, 960, 960, true},
        {0.01, Mode::Silent, true, 48000, 960, 960, true},
        {0.03, Mode::Silent, true, 48000, 1440, 960, true},
        {0.01, Mode::Shared, false, 48000, 2160, 2160, false},
        {0.01, Mode::Exclusive, false, 48000, 2160, 2160, false},
        {0.01, Mode::Silent, false, 48000, 2160, 2160, false},
        {0.01, Mode::Exclusive, true, 44100, 661, 661, true},
        {-1.0, Mode::Silent, true, 48000, 960, 960, true},
        {nan, Mode::Silent, true, 48000, 2160, 2160, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.delay << " s, mode " << int(c.mode) << ", pieces " << c.engine_pieces);
        const Ahead a = render_ahead(c.delay, c.mode, c.engine_pieces, c.rate);
        EXPECT_EQ(a.delay, c.want_delay);
        EXPECT_EQ(a.floor, c.want_floor);
        EXPECT_EQ(a.pieces, c.want_pieces);
    }
}

TEST(RaiseDelay, CoversALongDevicePeriodUpTo8192Frames) {
    constexpr auto MAX = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::uint64_t d, p, t, f, want;
    };
    const Case cases[] = {
        {960, 2048, 480, 960, 2528},      // R = 2048 + 480
        {960, 12000, 480, 960, 9152},     // capped at D + 8192
        {960, 480, 480, 960, 960},        // a 10 ms device is covered by the floor
        {960, 481, 480, 960, 961},
        {3000, 2048, 480, 960, 3000},     // already longer than needed
        {300, 1000, 480, 300, 1000},      // a floor under 10 ms adds nothing
        {MAX - 10, MAX, 480, 960, MAX},   // saturates
    };
    for (const auto& c : cases) EXPECT_EQ(raise_delay(c.d, c.p, c.t, c.f), c.want) << c.d << " " << c.p;
}

TEST(OutputRate, SilentAndHostNeedNoDevice) {
    EXPECT_EQ(output_rate(Mode::Silent, 0), 48000.0);
    EXPECT_EQ(output_rate(Mode::Host, 44100), 44100.0);
}

TEST(PlayerStart, SilentMode) {
    struct Case {
        double delay;
        bool engine_pieces;
        std::uint64_t want_delay;
        bool want_pieces;
    };
    const Case cases[] = {
        {0.01, true, 960, true},
        {0.06, true, 2880, false},
        {0.01, false, 2160, false},
        {std::numeric_limits<double>::quiet_NaN(), true, 2160, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.delay << " s, pieces " << c.engine_pieces);
        auto player = Player::start(engine(c.engine_pieces), c.delay, Mode::Silent, 0);
        ASSERT_TRUE(player) << player.error();
        EXPECT_EQ(player->name(), "silent output");
        EXPECT_EQ(player->rate(), 48000.0);
        EXPECT_EQ(player->delay(), c.want_delay);
        EXPECT_EQ(player->asked_delay(), c.want_delay);
        EXPECT_EQ(player->pieces(), c.want_pieces);
        // The pacer's fills of 480 frames are exactly 10 ms: nothing to raise.
        EXPECT_FALSE(player->raised());
        EXPECT_EQ(player->device_period(), 480u);
        EXPECT_GE(player->stats()->fill_calls.load(), 6u);
        EXPECT_EQ(player->take_host_render(), nullptr);
    }
}

TEST(PlayerStart, HostMode) {
    struct Case {
        double delay;
        std::uint32_t rate;
        bool engine_pieces;
        std::uint64_t want_delay;
    };
    const Case cases[] = {
        {-1.0, 48000, true, 0},
        {0.01, 44100, true, 441},
        {0.01, 44100, false, 441},
        {0.0000113, 44100, true, 0},  // 0.498 frames
        {0.0000114, 44100, true, 1},  // 0.503 frames
        {std::numeric_limits<double>::quiet_NaN(), 48000, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.delay << " s at " << c.rate);
        const std::size_t before = settled_tasks();
        auto player = Player::start(engine(c.engine_pieces, c.rate), c.delay, Mode::Host, c.rate);
        ASSERT_TRUE(player) << player.error();
        EXPECT_EQ(player->name(), "the host");
        EXPECT_EQ(player->rate(), double(c.rate));
        EXPECT_EQ(player->delay(), c.want_delay);
        EXPECT_TRUE(player->pieces());
        EXPECT_FALSE(player->raised());
        EXPECT_EQ(player->device_period(), 0u);
        EXPECT_TRUE(player->clock()->host());
        // No engine thread and no output: only the disposal thread runs.
        EXPECT_EQ(tasks(), before + 1);

        auto host = player->take_host_render();
        ASSERT_NE(host, nullptr);
        EXPECT_EQ(player->take_host_render(), nullptr);
        EXPECT_EQ(host->delay(), c.want_delay);
        std::vector<float> left(2500), right(2500);
        host->render(left, right, 2500);
        host->render(left, right, 7);
        EXPECT_EQ(player->clock()->frames_taken(), 2507u);
        EXPECT_EQ(player->clock()->now(), 2507u);
        EXPECT_EQ(host->delivered(), 2507u);
        // A render-ahead as long as the piece grid lets the renderer end its pieces on it.
        const bool on_grid = c.want_delay >= korvane_core::stream::PIECE_GRID;
        EXPECT_EQ(player->stats()->frames_rendered.load(), on_grid ? 2560u : 2507u);
    }
}

TEST(PlayerStart, NoTapWithoutADevice) {
    korvane_test::TempFolder folder("no-tap");
    const auto path = folder.path() / "tap.wav";
    ::setenv("KORVANE_TAP_WAV", path.c_str(), 1);
    for (const Mode mode : {Mode::Silent, Mode::Host}) {
        auto player = Player::start(engine(true), 0.01, mode, 48000);
        ASSERT_TRUE(player) << player.error();
    }
    ::unsetenv("KORVANE_TAP_WAV");
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Lends a test engine to a player, so the test can read what the engine was given after the
// player (and the engine thread with it) is gone.
class Lent final : public korvane_core::stream::Engine {
public:
    explicit Lent(TestEngine& e) : e_(e) {}
    void event(std::size_t offset, EventKind kind) noexcept override { e_.event(offset, kind); }
    void process(std::span<float> l, std::span<float> r) noexcept override { e_.process(l, r); }
    bool pieces() override { return e_.pieces(); }
    void process_piece(std::span<float> l, std::span<float> r) noexcept override { e_.process_piece(l, r); }
    bool idle() noexcept override { return e_.idle(); }
    std::size_t active_voices() noexcept override { return e_.active_voices(); }
    void event_on(std::size_t offset, std::uint8_t channel, EventKind kind) noexcept override {
        e_.event_on(offset, channel, kind);
    }

private:
    TestEngine& e_;
};

TEST(PlayerStart, SilentPlayerPlaysAFedNoteAtItsStampAndLeavesNoThreadBehind) {
    TestEngine::Options o;
    o.renders_pieces = true;
    o.source = TestEngine::Source::Impulse;
    TestEngine lent(o);
    const std::size_t before = settled_tasks();
    std::uint64_t stamp = 0;
    {
        // A delay well above the floor (and below 0.06 s, so the engine still renders in pieces).
        // The stamp is taken on this thread and must still lie ahead of the engine when the event
        // arrives: a producer stamps one delay ahead, and this one a second delay more, as a busy
        // machine may hold this thread back between reading the clock and sending.
        auto player = Player::start(std::make_unique<Lent>(lent), 0.05, Mode::Silent, 0);
        ASSERT_TRUE(player) << player.error();
        // The pacer, the engine thread and the disposal thread.
        EXPECT_EQ(tasks(), before + 3);
        const Feed feed = player->feed();
        EXPECT_EQ(feed.delay, player->delay());
        EXPECT_EQ(feed.clock, player->clock());
        EXPECT_EQ(feed.velocities, player->velocity());
        EXPECT_EQ(feed.key_take, player->key_take());
        stamp = feed.clock->now() + 2 * feed.delay;
        ASSERT_TRUE(feed.events.send({stamp, 3, EventKind::NoteOn(60, 100)}));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (player->stats()->frames_rendered.load() < stamp + 1024 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_GE(player->stats()->frames_rendered.load(), stamp + 1024);
        EXPECT_EQ(player->stats()->late_events.load(), 0u);
    }
    EXPECT_TRUE(tasks_back_to(before)) << tasks() << " threads, " << before << " before";
    ASSERT_EQ(lent.applied().size(), 1u);
    EXPECT_EQ(lent.applied()[0].absolute_frame, stamp);
    EXPECT_EQ(lent.applied()[0].channel, 3);
    EXPECT_EQ(lent.applied()[0].kind, EventKind::NoteOn(60, 100));
}

}  // namespace
