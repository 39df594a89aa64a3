#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "../live/app_fixture.hpp"
#include "window_fixture.hpp"
#include "korvane/live/gui/gui.hpp"
#include "korvane/live/gui/run.hpp"
#include "korvane/live/label.hpp"
#include "korvane/player/stats.hpp"
#include "korvane_core/params/table.hpp"
#include "support/temp_folder.hpp"

namespace {

using korvane::live::App;
using korvane::live::Dialog;
namespace gui = korvane::live::gui;
namespace kit = korvane::live::gui::kit;
using namespace std::chrono_literals;

// The main window around a silent application, its repaint left to the rule.
class MainWindow : public korvane_gui_test::SilentWindow {
protected:
    void SetUp() override {
        unsetenv("KORVANE_TEST_NO_REDRAW");
        SilentWindow::SetUp();
    }
    void TearDown() override { unsetenv("KORVANE_TEST_NO_REDRAW"); }

    template <class C>
    static int count(const kit::FrameOutput& out) {
        int n = 0;
        for (const auto& c : out.commands) n += std::holds_alternative<C>(c) ? 1 : 0;
        return n;
    }

    // Selects the slider of `knob` in a view that shows it.
    void select(std::string_view knob) {
        for (std::uint8_t view = 1; view <= 3; ++view) {
            const auto names = App::visible(view);
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (names[i] == knob) {
                    app().sliders = view;
                    app().selected = i;
                    return;
                }
            }
        }
        FAIL() << knob << " shows in no view";
    }

    static kit::Event press(kit::Key key, korvane::live::Modifiers mods = {}) { return kit::KeyEvent{key, 0, true, false, mods}; }
};

// A message given before the window's first frame (the settings kept aside at start) holds the
// status line for six seconds of frames from the first frame that shows it on the screen,
// however long that first frame took to come and to be drawn; what was said meanwhile shows
// afterwards.
TEST_F(MainWindow, AHeldMessageCountsFromItsFirstFrameOnTheScreen) {
    window.reset();
    std::ofstream(dir.path() / "settings.json") << "{\"delay\": ";
    start(world.services());
    const std::string kept = app().status;
    ASSERT_TRUE(kept.starts_with("The settings could not be read")) << kept;
    world.clock += 10s;  // no frame yet
    drawn_only();
    world.clock += 150ms;  // the first frame's drawing reaches the screen
    window->presented();
    app().status = "Delay 30 ms.";
    for (int tenths = 5; tenths < 60; tenths += 5) {
        world.clock += 500ms;
        frame();
        EXPECT_EQ(app().status, kept) << tenths / 10.0 << " s after the first frame was shown";
    }
    world.clock += 499ms;
    frame();
    EXPECT_EQ(app().status, kept) << "a millisecond before six seconds on the screen";
    world.clock += 1ms;
    frame();
    EXPECT_EQ(app().status, "Delay 30 ms.");
}

TEST_F(MainWindow, FirstFrameMaximizesAndTitlesOnce) {
    const auto first = frame();
    EXPECT_EQ(count<kit::Maximize>(first), 1);
    ASSERT_EQ(count<kit::SetTitle>(first), 1);
    EXPECT_EQ(std::get<kit::SetTitle>(first.commands[1]).title, "Korvane");
    EXPECT_TRUE(first.commands.size() == 2);
    EXPECT_TRUE(frame().commands.empty());
}

// The diagnostics line works out the window's drawing rate from the frames drawn since its last
// sample: every frame the window draws counts once.
TEST_F(MainWindow, CountsTheFramesItDraws) {
    const std::uint64_t before = app().frames;
    for (int i = 0; i < 7; ++i) frame();
    EXPECT_EQ(app().frames - before, 7u);
}

TEST_F(MainWindow, RepaintsSlowlyOnlyWhenNothingMoves) {
    EXPECT_EQ(frame().repaint_after, 200ms);
    ASSERT_TRUE(app().player);
    // The running player writes its voice count every block, so sounding voices are asked of
    // the rule at once rather than across a whole frame.
    app().player->stats()->active_voices = 1;
    EXPECT_FALSE(gui::idle(app()));
    app().player->stats()->active_voices = 0;
    app().rebuild_at = world.clock + 1s;
    for (const auto& [value, wish] : {std::pair{"1", 200ms}, std::pair{"yes", 33ms}, std::pair{"11", 33ms}}) {
        setenv("KORVANE_TEST_NO_REDRAW", value, 1);
        EXPECT_EQ(frame().repaint_after, wish) << value;
    }
    unsetenv("KORVANE_TEST_NO_REDRAW");
    app().rebuild_at.reset();
    app().meter[1] = 0.001f;
    EXPECT_EQ(frame().repaint_after, 33ms);
    app().meter[1] = 0.0f;
    app().player->stats()->recording = 1;  // armed
    EXPECT_EQ(frame().repaint_after, 33ms);
    app().player->stats()->recording = 0;
    app().rebuild_at = world.clock + 1s;
    EXPECT_EQ(frame().repaint_after, 33ms);
}

TEST_F(MainWindow, CloseAsksFirstOnlyWhenSomethingIsUnsaved) {
    auto out = frame({kit::CloseRequest{}});
    EXPECT_EQ(count<kit::CancelClose>(out), 0);
    EXPECT_FALSE(app().dialog);

    const auto& spec = *korvane_core::params::find_spec("gain");
    app().set_knob_to("gain", spec.max, false);
    ASSERT_TRUE(app().unsaved());
    out = frame({kit::CloseRequest{}});
    EXPECT_EQ(count<kit::CancelClose>(out), 1);
    EXPECT_EQ(count<kit::Close>(out), 0);
    ASSERT_TRUE(app().dialog);
    const auto* question = app().dialog->as<Dialog::Question>();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->text, "There are unsaved changes. Exit without saving?");
    EXPECT_EQ(question->button, "Discard and exit");

    // Once the quit flag is set ("Discard and exit", Ctrl+Esc) the window closes.
    app().dialog.reset();
    out = frame({press(kit::Key::Escape, {.ctrl = true})});
    EXPECT_TRUE(app().quit);
    EXPECT_EQ(count<kit::Close>(out), 1);
}

TEST_F(MainWindow, ArrowsMoveAndChooseTheSelectedSlider) {
    select("gain");
    const auto& spec = *korvane_core::params::find_spec("gain");
    app().set_knob_to("gain", 0.0, false);  // on the knob's grid of thousandths of its range
    // Two presses in one frame (a held key's repeats) move twice by 5 % of the range.
    frame({press(kit::Key::Left), press(kit::Key::Left)});
    EXPECT_NEAR(app().sound.get("gain"), -0.1 * (spec.max - spec.min), 1e-9);
    EXPECT_TRUE(app().unsaved());

    app().selected = 0;
    frame({press(kit::Key::Up)});
    EXPECT_EQ(app().selected, 0u);
    const std::size_t last = App::visible(app().sliders).size() - 1;
    app().selected = last;
    frame({press(kit::Key::Down)});
    EXPECT_EQ(app().selected, last);
}

// Keys reach the application's actions, and with a dialog open its own keys instead.
TEST_F(MainWindow, KeysRunActionsAndDialogKeys) {
    frame({kit::KeyEvent{kit::Key::Function, 1, true, false, {}}});
    ASSERT_TRUE(app().dialog);
    const auto* help = app().dialog->as<Dialog::List>();
    ASSERT_TRUE(help);
    EXPECT_EQ(help->kind, korvane::live::ListKind::KeyHelp);
    // Esc goes to the dialog and closes it; on the bare main window it does nothing.
    frame({press(kit::Key::Escape)});
    EXPECT_FALSE(app().dialog);
    frame({press(kit::Key::Escape)});
    EXPECT_FALSE(app().quit);

    // Ctrl+Q asks first when something is unsaved; confirming "Discard and exit" closes.
    app().set_knob_to("gain", 3.0, false);
    frame({kit::KeyEvent{kit::Key::Letter, 'q', true, false, {.ctrl = true}}});
    ASSERT_TRUE(app().dialog);
    ASSERT_TRUE(app().dialog->as<Dialog::Question>());
    EXPECT_FALSE(app().quit);
    app().confirm_dialog();
    const auto out = frame();
    EXPECT_EQ(count<kit::Close>(out), 1);
}

TEST_F(MainWindow, CurveKeyOnASliderWithoutOneNamesThoseThatTakeOne) {
    select("gain");
    frame({kit::TextEvent{"~"}});
    EXPECT_EQ(app().status, "This slider takes no curve along the keyboard. Those that do: " +
                                korvane::live::label("string_sustain") + ", " + korvane::live::label("string_hf") +
                                ", " + korvane::live::label("pluck_soft") + ", " +
                                korvane::live::label("pluck_point") + ".");
    select("string_hf");
    app().status.clear();
    frame({kit::TextEvent{"~"}});
    ASSERT_TRUE(app().dialog);
    EXPECT_TRUE(app().dialog->as<Dialog::KeyCurve>());
    EXPECT_TRUE(window->keyboard_live);
}

TEST_F(MainWindow, PasteGoesIntoTheNameEntryOnly) {
    frame({kit::PasteEvent{"Warm"}});
    EXPECT_FALSE(app().dialog);

    Dialog::SaveName save;
    save.cursor = 2;
    save.name = "Añb";
    app().dialog = Dialog{save};
    frame({kit::PasteEvent{"  Wärm pad\r\n"}});
    auto* entry = app().dialog->as<Dialog::SaveName>();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "AñWärm padb");
    EXPECT_EQ(entry->cursor, 10u);

    // Not while the overwrite question shows.
    entry->pending = "Warm";
    frame({kit::PasteEvent{"x"}});
    EXPECT_EQ(app().dialog->as<Dialog::SaveName>()->name, "AñWärm padb");
}

TEST_F(MainWindow, WheelStepsAndPointerOfTheFrame) {
    frame({kit::WheelEvent{0, 2, kit::WheelUnit::Lines}, kit::PointerMove{10, 10}});
    EXPECT_EQ(window->wheel_steps, 2);
    EXPECT_TRUE(window->pointer_active);
    frame({kit::PointerMove{10, 10}});
    EXPECT_EQ(window->wheel_steps, 0);
    EXPECT_FALSE(window->pointer_active);
    frame({kit::PointerButton{0, true}});
    EXPECT_TRUE(window->pointer_active);
    window->list_memory = 4;
    frame();
    EXPECT_FALSE(window->list_memory);
}

}  // namespace

namespace {

// A take writer that fails while the window goes: its error is not lost silently.
TEST(MainWindowShutDown, WaitsForTakeWritersAndReportsTheirErrors) {
    korvane_test::TempFolder dir{"gui-shut-down"};
    korvane_live_test::World world;
    auto made = App::create(korvane_live_test::silent_args(dir.path() / "settings.json"), world.services());
    ASSERT_TRUE(made) << made.error();
    using Result = std::expected<std::string, std::string>;
    auto [ok_tx, ok_rx] = korvane::chan::oneshot<Result>();
    auto [bad_tx, bad_rx] = korvane::chan::oneshot<Result>();
    (*made)->jobs.push_back(std::move(ok_rx));
    (*made)->jobs.push_back(std::move(bad_rx));
    std::optional<gui::Gui> window(std::in_place, std::move(*made));
    std::jthread writers([ok = std::move(ok_tx), bad = std::move(bad_tx)]() mutable {
        std::this_thread::sleep_for(50ms);
        ok.send(Result("Saved take-1.flac."));
        bad.send(std::unexpected(std::string("the disk is full")));
    });
    testing::internal::CaptureStderr();
    window.reset();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "record: the disk is full\n");
}

}  // namespace
