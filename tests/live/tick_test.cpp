#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "korvane/live/settings.hpp"
#include "korvane/live/status_hold.hpp"
#include "korvane/product/product.hpp"
#include "support/temp_folder.hpp"

namespace {

using korvane::live::App;
using korvane_live_test::World;
using namespace std::chrono_literals;

class Ticks : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = App::create(korvane_live_test::silent_args(dir.path() / "settings.json"), world.services());
        ASSERT_TRUE(made) << made.error();
        app = std::move(*made);
    }
    korvane_test::TempFolder dir{"tick-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
    World world;
    std::unique_ptr<App> app;
};

TEST_F(Ticks, TheFileDialogsAnswer) {
    auto [tx, rx] = korvane::chan::oneshot<std::optional<std::filesystem::path>>();
    app->midi_file_rx.emplace(std::move(rx));
    app->tick();
    EXPECT_TRUE(app->midi_file_rx);  // nothing yet
    tx.send(std::filesystem::path("/songs/bad \xff/tune.mid"));
    app->tick();
    EXPECT_FALSE(app->midi_file_rx);
    EXPECT_EQ(korvane::live::setting(*app->settings_path, "midi_folder"), "/songs/bad \xEF\xBF\xBD");

    for (bool cancelled : {true, false}) {
        auto [tx2, rx2] = korvane::chan::oneshot<std::optional<std::filesystem::path>>();
        app->midi_file_rx.emplace(std::move(rx2));
        if (cancelled) {
            tx2.send(std::nullopt);
        } else {
            auto gone = std::move(tx2);  // the dialog's worker ends without an answer
        }
        app->status.clear();
        app->tick();
        EXPECT_FALSE(app->midi_file_rx);
        EXPECT_EQ(app->status, "No file chosen.");
    }
}

TEST_F(Ticks, WritersAnswerTheLastOneWins) {
    using Result = std::expected<std::string, std::string>;
    auto [a_tx, a_rx] = korvane::chan::oneshot<Result>();
    auto [b_tx, b_rx] = korvane::chan::oneshot<Result>();
    auto [c_tx, c_rx] = korvane::chan::oneshot<Result>();
    app->jobs.push_back(std::move(a_rx));
    app->jobs.push_back(std::move(b_rx));
    app->jobs.push_back(std::move(c_rx));
    app->status = "before";
    app->tick();
    EXPECT_EQ(app->status, "before");
    a_tx.send(Result("Saved take 1."));
    b_tx.send(Result(std::unexpect, "disk full"));
    app->tick();
    EXPECT_EQ(app->status, "record: disk full");
    EXPECT_EQ(app->jobs.size(), 1u);
    { auto gone = std::move(c_tx); }
    app->tick();
    EXPECT_TRUE(app->jobs.empty());
    EXPECT_EQ(app->status, "record: disk full");
}

TEST_F(Ticks, AMissingMidiOutIsReportedOnceASecondAtMost) {
    app->midi_out_name = "Synth";
    app->midi_out_on = true;
    app->tick();
    EXPECT_TRUE(app->midi_out_lost);
    EXPECT_EQ(app->status, "The MIDI out port “Synth” is disconnected. " + std::string(korvane::product::current().name) +
                               " sends to it again as soon as it's back.");
    app->status.clear();
    world.clock += 999ms;
    app->tick();
    EXPECT_EQ(app->status, "");
    // Switched off, the lost flag goes at once.
    app->midi_out_on = false;
    app->tick();
    EXPECT_FALSE(app->midi_out_lost);
}

TEST_F(Ticks, MetersDecayAndHoldTheirPeaks) {
    auto& stats = *app->player->stats();
    // The silent output renders the test engine in the background; peaks come from it too, so
    // only what the test raises above them is checked.
    stats.raise_peaks(2.0f, 3.0f);
    app->tick();
    EXPECT_GE(app->meter[0], 2.0f);
    EXPECT_GE(app->meter_hold[1], 3.0f);
    const auto held_at = app->meter_hold_at;
    EXPECT_EQ(held_at, world.clock);
    const float meter = app->meter[0];
    world.clock += 16ms;
    app->tick();
    EXPECT_LE(app->meter[0], meter * 0.85f + 1.0f);
    EXPECT_GE(app->meter_hold[1], 3.0f);  // still held
    EXPECT_EQ(app->meter_hold_at, held_at);
    world.clock += 1500ms;  // 1.516 s after the hold: it ends with the peaks of the moment
    app->tick();
    EXPECT_LT(app->meter_hold[1], 3.0f);
    EXPECT_EQ(app->meter_hold_at, world.clock);
}

// A render and a take writer finishing in the same frame: the writer's message goes first, so
// the render's outcome is what the line is left with.
TEST_F(Ticks, ARenderFinishingWithATakeLeavesTheRendersMessage) {
    using Take = std::expected<std::string, std::string>;
    auto [take_tx, take_rx] = korvane::chan::oneshot<Take>();
    app->jobs.push_back(std::move(take_rx));
    auto [render_tx, render_rx] = korvane::chan::oneshot<korvane::live::Rendering::Result>();
    app->rendering.emplace(std::move(render_rx), std::make_shared<std::atomic<std::uint32_t>>(1000),
                           std::make_shared<std::atomic<bool>>(false),
                           std::make_shared<std::atomic<korvane::live::RenderStage>>(korvane::live::RenderStage::Writing),
                           std::jthread());
    take_tx.send(Take("Saved take_001.flac in the recordings folder."));
    render_tx.send(std::pair{std::string("Rendered song_001.flac in the recordings folder."),
                             std::filesystem::path("/r/song_001.flac")});
    app->tick();
    EXPECT_EQ(app->status, "Rendered song_001.flac in the recordings folder.");
    EXPECT_FALSE(app->rendering);
    EXPECT_TRUE(app->jobs.empty());
}

// A message that must be read holds the line against every other writer for a while, counted
// from the first frame that draws it.
TEST(StatusHold, NoticesHoldTheLineInTurn) {
    using korvane::live::NOTICE_HOLD;
    korvane::live::StatusHold hold;
    const korvane::live::Instant t0{std::chrono::steady_clock::time_point{} + 100s};
    std::string status = "Ready.";

    hold.add(status, "The settings can't be saved.");
    EXPECT_EQ(status, "The settings can't be saved.");
    hold.settle(status, t0 + 30s);  // no frame has drawn it yet: it stays however long that takes
    EXPECT_EQ(status, "The settings can't be saved.");
    hold.drawn(t0, status);
    status = "Delay 30 ms.";  // replaced at once: it comes back, and the delay waits
    hold.settle(status, t0 + 1s);
    EXPECT_EQ(status, "The settings can't be saved.");
    hold.add(status, "OSC is off.");
    hold.add(status, "The settings can't be saved.");  // shown now: not queued again
    hold.add(status, "OSC is off.");                   // waiting: not queued again
    status = "Output: shared.";
    hold.settle(status, t0 - 5s);  // a clock gone backwards ends nothing
    EXPECT_EQ(status, "The settings can't be saved.");
    hold.drawn(t0 + 2s, status);  // drawn again: its time still runs from the first frame
    hold.settle(status, t0 + NOTICE_HOLD);
    EXPECT_EQ(status, "OSC is off.");
    // The next notice's time starts with the frame that shows it, not when the last one ended.
    hold.settle(status, t0 + 3 * NOTICE_HOLD);
    EXPECT_EQ(status, "OSC is off.");
    hold.drawn(t0 + 3 * NOTICE_HOLD, status);
    status += " Listening to Keys again.";  // said after it: read with it
    hold.settle(status, t0 + 4 * NOTICE_HOLD - 1s);
    EXPECT_EQ(status, "OSC is off. Listening to Keys again.");
    hold.settle(status, t0 + 4 * NOTICE_HOLD);
    EXPECT_EQ(status, "Output: shared.");  // the last thing written meanwhile
    EXPECT_FALSE(hold.holding());
    status = "Free.";
    hold.drawn(t0 + 5 * NOTICE_HOLD, status);
    hold.settle(status, t0 + 6 * NOTICE_HOLD);
    EXPECT_EQ(status, "Free.");

    // A notice nothing replaced simply stays once its time is up.
    hold.add(status, "The take could not be saved.");
    hold.drawn(t0, status);
    hold.settle(status, t0 + NOTICE_HOLD);
    EXPECT_EQ(status, "The take could not be saved.");
    EXPECT_FALSE(hold.holding());

    // A frame that was drawn before the notice came (or with the line replaced under it) is
    // presented without it: the notice's time waits for a frame that shows it.
    hold.add(status, "OSC is off.");
    hold.drawn(t0, "The take could not be saved.");
    hold.settle(status, t0 + 2 * NOTICE_HOLD);
    EXPECT_EQ(status, "OSC is off.");
    hold.drawn(t0 + 2 * NOTICE_HOLD, "OSC is off. Listening to Keys again.");
    hold.settle(status, t0 + 3 * NOTICE_HOLD - 1s);
    EXPECT_TRUE(hold.holding());
    hold.settle(status, t0 + 3 * NOTICE_HOLD);
    EXPECT_FALSE(hold.holding());
}

}  // namespace
