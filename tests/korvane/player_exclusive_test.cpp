// The exclusive output over a fake card: the description of each format, the start errors,
// losses and reopenings, late wakes and underruns, a player in exclusive mode with its tap, and
// ALSA's own "null" device.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <thread>

#include "korvane/exclusive_out/exclusive.hpp"
#include "korvane/player/player.hpp"
#include "korvane_core/audio/decode.hpp"
#include "platform/audio/fake_hw.hpp"
#include "support/alloc_counter.hpp"
#include "support/eventually.hpp"
#include "support/temp_folder.hpp"
#include "support/test_engine.hpp"

namespace {

using namespace std::chrono_literals;
using korvane_test::eventually;
using platform::audio::FakeHw;
using platform::audio::HwError;
namespace ex = korvane::exclusive_out;

// install_hw() is the seam through which ex::open() and a player reach the fake, since neither is
// handed a card. TearDown withdraws it, so the last test, which stands outside this fixture, does
// not meet this card.
class Exclusive : public testing::Test {
protected:
    void SetUp() override { platform::audio::install_hw(fake); }
    void TearDown() override { platform::audio::install_hw(nullptr); }
    std::shared_ptr<FakeHw> fake = std::make_shared<FakeHw>();
};

TEST_F(Exclusive, DescriptionNamesTheFormat) {
    struct Case {
        int code;
        const char* want;
    };
    // 144 frames at 48000 Hz last 144 / 48000 = 0.003 s, the 3 ms in every text. Codes 2 and 3 are
    // different formats that read alike.
    for (const Case c : {Case{0, "Card (exclusive: 3 ms at a time, 32-bit float)"}, Case{1, "Card (exclusive: 3 ms at a time, 32 bits)"},
                         Case{2, "Card (exclusive: 3 ms at a time, 24 bits)"}, Case{3, "Card (exclusive: 3 ms at a time, 24 bits)"},
                         Case{4, "Card (exclusive: 3 ms at a time, 16 bits, dithered)"}}) {
        fake->plug("Card", {{48000, c.code}}, 144);
        const auto stream = ex::open(48000);
        ASSERT_TRUE(stream) << stream.error();
        EXPECT_EQ(ex::describe(*stream, 48000), c.want);
    }
}

TEST_F(Exclusive, OpeningTexts) {
    EXPECT_EQ(ex::open(48000).error(), "no audio output device");
    EXPECT_EQ(ex::rate().error(), "no audio output device");
    fake->plug("Card", {{44100, 0}}, 132);
    EXPECT_EQ(ex::open(48000).error(), "Card: does not take 48000 Hz in exclusive mode");
    EXPECT_EQ(ex::rate(), 44100.0);
    fake->plug("Card", {{96000, 4}}, 288);
    EXPECT_EQ(ex::rate(), 96000.0);
    // The card does take a format, but only at 22050 Hz, and rate() answers with an error and not
    // with that rate.
    fake->plug("Card", {{22050, 4}}, 288);
    EXPECT_EQ(ex::rate().error(), "Card: no stereo format taken in exclusive mode");
    fake->plug("Card", {{48000, 0}}, 144);
    // EACCES and EPERM share one text. EIO gets the general text, which carries the system's
    // message in brackets; the others replace that message.
    const struct {
        HwError error;
        const char* want;
    } errors[] = {
        {{EBUSY, "Device or resource busy"}, "Card: in use by another program in exclusive mode"},
        {{EACCES, "Permission denied"}, "Card: this user may not open the device (its permissions)"},
        {{EPERM, "Operation not permitted"}, "Card: this user may not open the device (its permissions)"},
        {{EIO, "Input/output error"}, "Card: exclusive mode failed (Input/output error)"},
    };
    for (const auto& e : errors) {
        // One fail() has to last for both opens that follow, the direct one and the player's.
        fake->fail(e.error);
        EXPECT_EQ(ex::open(48000).error(), e.want);
        // As the player's start error, with the render thread ended.
        EXPECT_EQ(korvane::player::Player::start(std::make_unique<korvane_test::TestEngine>(), 0.01,
                                                 korvane::player::Mode::Exclusive, 0).error(),
                  e.want);
    }
}

// A fill over an empty ring, and the exclusive output started on it.
struct Rig {
    std::shared_ptr<korvane::player::Stats> stats = std::make_shared<korvane::player::Stats>();
    std::shared_ptr<korvane::player::OutputClock> clock = std::make_shared<korvane::player::OutputClock>(48000, false);
    std::shared_ptr<std::atomic<int>> late = std::make_shared<std::atomic<int>>(0);
    std::optional<ex::Exclusive> out;
    ex::Started started;

    // Nothing ever writes to the ring made here, so the fills find it empty and the card gets
    // silence. The result comes back through the promise: the future is taken before the promise
    // is moved away, and get() blocks until the open has succeeded or failed, so a test can look
    // at started at once.
    void start() {
        auto fill = std::make_unique<korvane::player::OutputFill>(std::make_shared<korvane::player::SpscRing<float>>(4096), stats,
                                                                  clock, std::make_shared<korvane::player::WakeCounter>(), 48000);
        std::promise<ex::Started> promise;
        auto answer = promise.get_future();
        out.emplace(ex::start({}, 48000, std::move(fill), [late = late] { ++*late; }, std::move(promise)));
        started = answer.get();
    }
};

TEST_F(Exclusive, WaitTimeOutGoesLostKeepsTheClockAndReopensSilently) {
    fake->plug("Card", {{48000, 0}}, 144);
    Rig rig;
    rig.start();
    ASSERT_TRUE(rig.started) << rig.started.error();
    fake->tick(3);
    // The fill counts its call before the frames it was asked for, and the output writes the
    // period to the card after the fill has returned.
    ASSERT_TRUE(eventually([&] {
        return rig.stats->fill_calls.load() == 3 && rig.stats->frames_asked.load() >= 3u * 144 && fake->periods_written() >= 2u + 3;
    }));
    EXPECT_EQ(rig.stats->frames_asked.load(), 3u * 144);
    EXPECT_EQ(fake->periods_written(), 2u + 3);  // the pre-roll's buffer, then one per period

    fake->time_out();
    ASSERT_TRUE(eventually([&] { return !fake->running(); }));
    // Lost: 10 ms of audio (960 floats) every 10 ms.
    const auto asked = rig.stats->frames_asked.load();
    ASSERT_TRUE(eventually([&] { return rig.stats->frames_asked.load() >= asked + 5 * 480; }));
    // 480 frames are 10 ms at 48000 Hz. The test gives no tick after the loss, so no 144-frame
    // period mixes into the count and it grows in whole blocks.
    EXPECT_EQ((rig.stats->frames_asked.load() - asked) % 480, 0u);
    ASSERT_TRUE(eventually([&] { return fake->running(); }));
    // The card reports itself running from inside the open, a moment before the output counts
    // the reopening.
    EXPECT_TRUE(eventually([&] { return rig.out->reopens() == 1u; })) << rig.out->reopens();
    EXPECT_EQ(fake->opens(), 2u);
}

TEST_F(Exclusive, StopDuringALossEndsPromptly) {
    fake->plug("Card", {{48000, 0}}, 144);
    Rig rig;
    rig.start();
    ASSERT_TRUE(rig.started);
    // The card stays unplugged, so the output cannot get out of the loss by reopening and has to
    // stop from within it.
    fake->unplug();
    ASSERT_TRUE(eventually([&] { return !fake->running(); }));
    const auto t = std::chrono::steady_clock::now();
    rig.out.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t, std::chrono::seconds(2));
}

TEST_F(Exclusive, LateWakesCountFromThe22ndAndUnderrunsAreRecovered) {
    fake->plug("Card", {{48000, 0}}, 144);
    Rig rig;
    rig.start();
    ASSERT_TRUE(rig.started);
    // Every wake comes 20 ms after the one before, far beyond two 3 ms periods.
    for (int i = 0; i < 25; ++i) {
        std::this_thread::sleep_for(20ms);
        fake->tick();
        // Waiting for each fill keeps the ticks from piling up, which would let one wake follow
        // another with no gap.
        ASSERT_TRUE(eventually([&] { return rig.stats->fill_calls.load() == std::uint64_t(i + 1); }));
    }
    // The first 21 wakes are let pass however late; the 22nd, 23rd, 24th and 25th count, which
    // makes 4.
    EXPECT_EQ(rig.late->load(), 4);
    fake->underrun_next();
    fake->tick();
    ASSERT_TRUE(eventually([&] { return rig.late->load() == 5 || rig.late->load() == 6; }));
    fake->tick();
    // 25 fills from the loop and one for each of the two ticks since, so the underrun cost no
    // fill.
    ASSERT_TRUE(eventually([&] { return rig.stats->fill_calls.load() == 27; }));
    // An underrun is put right on the open stream; a time-out, by contrast, leads to a second
    // open.
    EXPECT_EQ(fake->opens(), 1u);
}

TEST_F(Exclusive, PeriodPathAllocatesAndFreesNothing) {
    // Code 4 is the 16-bit format, the one that is dithered, so the conversion and the dither are
    // measured as well.
    fake->plug("Card", {{48000, 4}}, 144);
    Rig rig;
    rig.start();
    ASSERT_TRUE(rig.started);
    // One period goes by uncounted, so that work done just once at the start stays out of the
    // tally.
    fake->tick();
    ASSERT_TRUE(eventually([&] { return rig.stats->fill_calls.load() == 1; }));
    const auto before = korvane_test::tally_all_threads();
    {
        korvane_test::CountAllocations count;
        // i is the fill total to wait for: the period above made it 1, so the loop runs from 2 to
        // 49, 48 periods in all.
        for (std::uint64_t i = 2; i < 50; ++i) {
            fake->tick();
            while (rig.stats->fill_calls.load() < i) std::this_thread::yield();
        }
    }
    const auto used = korvane_test::tally_all_threads() - before;
    EXPECT_EQ(used.allocations, 0u);
    EXPECT_EQ(used.frees, 0u);
}

TEST_F(Exclusive, PlayerInExclusiveModeTapsWhatTheCardWasGiven) {
    korvane_test::TempFolder folder("exclusive-tap");
    const auto path = folder.path() / "tap.wav";
    ::setenv("KORVANE_TAP_WAV", path.c_str(), 1);
    fake->plug("Card", {{48000, 0}}, 144);
    {
        // This block ends the player before the file is read, so the tap is finished and the card
        // is given nothing more.
        korvane_test::TestEngine::Options o;
        o.renders_pieces = true;
        o.source = korvane_test::TestEngine::Source::Constant;
        o.level = 0.25f;
        auto player = korvane::player::Player::start(std::make_unique<korvane_test::TestEngine>(o), 0.01,
                                                     korvane::player::Mode::Exclusive, 0);
        ASSERT_TRUE(player) << player.error();
        EXPECT_EQ(player->name(), "Card (exclusive: 3 ms at a time, 32-bit float)");
        EXPECT_EQ(player->delay(), 720u);
        EXPECT_EQ(player->device_period(), 0u);
        EXPECT_FALSE(player->raised());
        for (int i = 0; i < 400; ++i) {
            fake->tick();
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(eventually([&] { return player->stats()->fill_calls.load() >= 400; }));
    }
    ::unsetenv("KORVANE_TAP_WAV");
    // The pre-roll's two periods of silence are the output's own, not the fill's.
    const auto written = fake->written();
    // 2 periods x 2 channels x 144 frames x 4 bytes = 2304 bytes.
    const std::size_t pre_roll = 2 * 2 * 144 * sizeof(float);
    // Has to hold before the subtraction below, which is unsigned and would wrap to a huge size.
    ASSERT_GE(written.size(), pre_roll);
    std::vector<float> given((written.size() - pre_roll) / sizeof(float));
    std::memcpy(given.data(), written.data() + pre_roll, given.size() * sizeof(float));
    const auto decoded = korvane_core::audio::decode(path);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->samples, given);
    // Without this, two equal stretches of silence would pass.
    EXPECT_GT(std::count_if(given.begin(), given.end(), [](float v) { return v != 0.0f; }), 0);
}

TEST(ExclusiveAlsa, NullDeviceOpensAt48kHz) {
    const auto stream = ex::open_device("null", 48000);
    // The null device depends on the machine's ALSA setup, so its absence skips the test and does
    // not fail it.
    if (!stream) GTEST_SKIP() << "no ALSA null device here: " << stream.error();
    EXPECT_EQ(ex::describe(*stream, 48000), "null (exclusive: 3 ms at a time, 32-bit float)");
}

}  // namespace
