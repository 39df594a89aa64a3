// The shared output over a fake sound server: the build's texts, the keeper's losses and
// reopenings, and a player in shared mode with its delay raised for long device periods and its
// output tap.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "korvane/player/player.hpp"
#include "korvane/shared_out/shared_out.hpp"
#include "korvane_core/audio/decode.hpp"
#include "platform/audio/fake_shared.hpp"
#include "support/alloc_counter.hpp"
#include "support/eventually.hpp"
#include "support/temp_folder.hpp"
#include "support/test_engine.hpp"

namespace {

using namespace std::chrono_literals;
using korvane_test::eventually;
using korvane::shared_out::Built;
using platform::audio::FakeShared;
using platform::audio::SharedDevice;

class SharedOutput : public testing::Test {
protected:
    void SetUp() override { platform::audio::install_shared(fake); }
    void TearDown() override { platform::audio::install_shared(nullptr); }

    std::shared_ptr<FakeShared> fake = std::make_shared<FakeShared>();
};

std::expected<Built, std::string> build_now(double rate) {
    return korvane::shared_out::build(rate, [](std::span<float>, std::size_t) {}, std::make_shared<std::atomic<bool>>(false));
}

TEST_F(SharedOutput, BuildTexts) {
    EXPECT_EQ(build_now(48000).error(), "no audio output device");
    EXPECT_EQ(korvane::player::output_rate(korvane::player::Mode::Shared, 0).error(), "no audio output device");

    fake->plug({"Speakers", 44100, 2});
    EXPECT_EQ(build_now(48000).error(), "Speakers plays at 44100 Hz, not 48000");
    EXPECT_EQ(korvane::player::output_rate(korvane::player::Mode::Shared, 0), 44100.0);
    fake->fail_config("the configuration could not be read");
    EXPECT_EQ(build_now(44100).error(), "the configuration could not be read");
    fake->fail_config(std::nullopt);
    fake->fail_open("A backend-specific error has occurred: busy");
    EXPECT_EQ(build_now(44100).error(), "A backend-specific error has occurred: busy");
    fake->fail_open(std::nullopt);

    const auto built = build_now(44100);
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ(built->name, "Speakers");
    EXPECT_EQ(fake->asked_frames(), 441u);
    EXPECT_TRUE(fake->running());
}

// A fill over an empty ring whose statistics and clock the test reads.
struct Keeper {
    std::shared_ptr<korvane::player::Stats> stats = std::make_shared<korvane::player::Stats>();
    std::shared_ptr<korvane::player::OutputClock> clock = std::make_shared<korvane::player::OutputClock>(48000, false);
    std::optional<korvane::shared_out::SharedOut> out;
    korvane::shared_out::Started started;

    void keep() {
        auto fill = std::make_unique<korvane::player::OutputFill>(std::make_shared<korvane::player::SpscRing<float>>(4096), stats,
                                                                  clock, std::make_shared<korvane::player::WakeCounter>(), 48000);
        std::promise<korvane::shared_out::Started> promise;
        auto answer = promise.get_future();
        out.emplace(korvane::shared_out::keep(&korvane::shared_out::build, std::move(fill), 48000, std::move(promise)));
        started = answer.get();
    }
};

TEST_F(SharedOutput, FirstBuildFailureIsTheAnswerAndEndsTheKeeper) {
    Keeper k;
    k.keep();
    ASSERT_FALSE(k.started);
    EXPECT_EQ(k.started.error(), "no audio output device");
    k.out.reset();  // joins at once: the thread has ended
}

TEST_F(SharedOutput, StreamErrorLosesTheDeviceAndTheKeeperReopensSilently) {
    fake->plug({"Speakers", 48000, 2});
    Keeper k;
    k.keep();
    ASSERT_TRUE(k.started);
    EXPECT_EQ(*k.started, "Speakers");
    ASSERT_TRUE(fake->period(480));
    EXPECT_EQ(k.stats->fill_calls.load(), 1u);

    testing::internal::CaptureStderr();
    ASSERT_TRUE(fake->stream_error("device unplugged"));
    // Dropped within a watch of 50 ms; then 10 ms of audio leave every 10 ms.
    ASSERT_TRUE(eventually([&] { return !fake->running(); }));
    const auto lost_at = k.stats->frames_asked.load();
    ASSERT_TRUE(eventually([&] { return k.stats->frames_asked.load() >= lost_at + 10 * 480; }));
    // A rebuild every half second: back without a message, counted. The card reports itself
    // running from inside the open, a moment before the output counts the reopening.
    ASSERT_TRUE(eventually([&] { return fake->running() && k.out->reopens() >= 1u; }));
    EXPECT_EQ(k.out->reopens(), 1u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "audio error: device unplugged\n");
}

TEST_F(SharedOutput, CallsStoppingForASecondLoseTheDeviceAndRebuildsFailSilently) {
    fake->plug({"Speakers", 48000, 2});
    Keeper k;
    // The keeper counts its second of no calls from the moment it opened the stream, which may
    // come before this thread sees the start: the lower bound is taken before the start.
    const auto started = std::chrono::steady_clock::now();
    k.keep();
    ASSERT_TRUE(k.started);
    // The rate changed behind the player's back: every rebuild fails with the plays-at text,
    // which nobody is told; the clock runs on through the keeper's fills.
    fake->plug({"Speakers", 44100, 2});
    testing::internal::CaptureStderr();
    // Generous limits: under a sanitizer and beside other tests the keeper's thread runs slowly.
    ASSERT_TRUE(eventually([&] { return !fake->running(); }, 60s));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
    ASSERT_TRUE(eventually([&] { return k.stats->frames_asked.load() >= 150 * 480; }, 60s));
    EXPECT_FALSE(fake->running());
    EXPECT_EQ(k.out->reopens(), 0u);
    EXPECT_EQ(fake->opens(), 1u);
    k.out.reset();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(SharedOutput, DataCallbackAllocatesAndFreesNothing) {
    fake->plug({"Speakers", 48000, 2});
    Keeper k;
    k.keep();
    ASSERT_TRUE(k.started);
    std::vector<float> buffer(2 * 480);
    ASSERT_TRUE(fake->period_into(buffer));
    korvane_test::CountAllocations count;
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(fake->period_into(buffer));
    const auto tally = count.tally();
    EXPECT_EQ(tally.allocations, 0u);
    EXPECT_EQ(tally.frees, 0u);
    EXPECT_EQ(k.stats->fill_calls.load(), 101u);
}

// Starts a player in shared mode while a device thread takes `period` frames every 10 ms.
struct Device {
    std::shared_ptr<FakeShared> fake;
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::vector<float> played;  // the first two channels of everything the device was given
    std::thread thread;

    Device(std::shared_ptr<FakeShared> f, std::size_t period) : fake(std::move(f)) {
        thread = std::thread([this, period] {
            while (!stop) {
                if (auto got = fake->period(period)) {
                    std::lock_guard l(lock);
                    played.insert(played.end(), got->begin(), got->end());
                }
                std::this_thread::sleep_for(10ms);
            }
        });
    }
    void finish() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
    ~Device() { finish(); }
};

std::unique_ptr<korvane_test::TestEngine> engine() {
    korvane_test::TestEngine::Options o;
    o.renders_pieces = true;
    o.source = korvane_test::TestEngine::Source::Constant;
    o.level = 0.25f;
    return std::make_unique<korvane_test::TestEngine>(o);
}

TEST_F(SharedOutput, LongDevicePeriodsRaiseThePlayersDelay) {
    struct Case {
        std::size_t period;
        std::uint64_t want;
    };
    for (const Case c : {Case{2048, 2528}, Case{12000, 9152}, Case{480, 960}}) {
        SCOPED_TRACE(c.period);
        fake->plug({"Speakers", 48000, 2});
        Device device(fake, c.period);
        auto player = korvane::player::Player::start(engine(), 0.01, korvane::player::Mode::Shared, 0);
        // The player watches the device's first fills for 400 ms. A machine busy enough to hold the
        // device thread back that long leaves it no fill to see (a period of 0): start it again.
        for (int again = 0; player && player->device_period() == 0 && again < 4; ++again) {
            player = std::unexpected(std::string("started again"));
            player = korvane::player::Player::start(engine(), 0.01, korvane::player::Mode::Shared, 0);
        }
        ASSERT_TRUE(player) << player.error();
        EXPECT_EQ(player->name(), "Speakers");
        EXPECT_EQ(player->asked_delay(), 960u);
        EXPECT_EQ(player->delay(), c.want);
        EXPECT_EQ(player->raised(), c.want != 960);
        EXPECT_EQ(player->device_period(), c.period);
    }
}

TEST_F(SharedOutput, PlayerStartErrorsAreTheKeepersAnswer) {
    EXPECT_EQ(korvane::player::Player::start(engine(), 0.01, korvane::player::Mode::Shared, 0).error(), "no audio output device");
    fake->plug({"Speakers", 48000, 2});
    fake->fail_open("A backend-specific error has occurred: busy");
    EXPECT_EQ(korvane::player::Player::start(engine(), 0.01, korvane::player::Mode::Shared, 0).error(),
              "A backend-specific error has occurred: busy");
}

TEST_F(SharedOutput, TapWritesWhatTheDeviceWasGiven) {
    korvane_test::TempFolder folder("shared-tap");
    const auto path = folder.path() / "tap.wav";
    ::setenv("KORVANE_TAP_WAV", path.c_str(), 1);
    fake->plug({"Speakers", 48000, 2});
    std::vector<float> played;
    {
        Device device(fake, 480);
        {
            auto player = korvane::player::Player::start(engine(), 0.01, korvane::player::Mode::Shared, 0);
            ASSERT_TRUE(player) << player.error();
            ASSERT_TRUE(eventually([&] { return player->stats()->frames_rendered.load() > 20000; }));
        }
        device.finish();
        played = device.played;
    }
    ::unsetenv("KORVANE_TAP_WAV");
    const auto decoded = korvane_core::audio::decode(path);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->rate, 48000u);
    // Every period the device took went to the tap, sound and silence alike.
    ASSERT_EQ(decoded->samples.size(), played.size());
    EXPECT_EQ(decoded->samples, played);
    EXPECT_GT(std::count_if(played.begin(), played.end(), [](float v) { return v != 0.0f; }), 0);
}

}  // namespace
