/*
 * Exercises the sound pop-ups at three depths: helpers called directly with numbers, widgets drawn
 * on a bare `Frames` canvas with made-up pointer events, and requests applied to a whole
 * application in the `SoundPopups` fixture. A drawing function returns what the user asked for in
 * that frame (`LayerEdit`, `CurveAsk`, an action), and the `apply_` functions turn such a request
 * into changes of the sound, the undo list, the dialog and the rebuild time. The two halves are
 * mostly tested apart, so a request can be filled in by hand without drawing anything. The toolkit
 * redraws everything on each frame, so a click takes a move, a press and a release, each with the
 * same draw callable, and results are carried out of it through captured locals.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "window_fixture.hpp"
#include "korvane/live/gui/compare_popup.hpp"
#include "korvane/live/gui/curve_step.hpp"
#include "korvane/live/gui/gui.hpp"
#include "korvane/live/gui/key_curve.hpp"
#include "korvane/live/gui/popup_colours.hpp"
#include "korvane/live/gui/slot_layers.hpp"
#include "korvane/live/gui/tick_box.hpp"
#include "korvane/live/label.hpp"
#include "korvane_core/params/table.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace korvane_gui_test;
using korvane::live::App;
using korvane::live::Compare;
using korvane::live::Dialog;
using korvane::live::LayerEdit;
using korvane_core::params::Params;
namespace gui = korvane::live::gui;
using namespace std::chrono_literals;

// Packs the colour as the toolkit's draw data holds it, so `Frames::shows` can look for it. Alpha
// goes in too: colours written below with three numbers match only with the alpha `Colour` has by
// default.
ImU32 rgb(gui::Colour c) { return IM_COL32(c.r, c.g, c.b, c.a); }

// ---- tick boxes

TEST(TickMark, FillAndCheckMarkFollowOnAndHover) {
    struct Case {
        bool on, hovered;
        gui::Colour fill;
    };
    // Hovering lightens either fill by 22 in each channel, (50, 60, 80) to (72, 82, 102) and (30,
    // 92, 50) to (52, 114, 72). The check mark depends on `on` alone.
    for (const Case& c : {Case{false, false, {50, 60, 80}}, Case{false, true, {72, 82, 102}},
                          Case{true, false, {30, 92, 50}}, Case{true, true, {52, 114, 72}}}) {
        Frames frames;
        frames.frame({}, [&] { gui::tick_mark(gui::painter(), {100, 100, 114, 114}, c.on, c.hovered); });
        EXPECT_TRUE(frames.shows(rgb(c.fill))) << c.on << c.hovered;
        EXPECT_EQ(frames.shows(rgb(gui::CHECK_COLOUR)), c.on) << c.on << c.hovered;
    }
}

TEST(Tick, SizedByItsTextAndClickedOnItsWordsToo) {
    Frames frames;
    int clicks = 0;
    ImVec2 size{};
    const auto draw = [&] {
        ImGui::SetCursorScreenPos(ImVec2(100, 100));
        // Counts over every frame drawn, so a click reported on both press and release would show
        // up as 2. The state passed in stays false throughout: `tick` only reports the click, and
        // this caller never flips it.
        clicks += gui::tick("Channels", false) ? 1 : 0;
        size = ImGui::GetItemRectSize();
    };
    frames.frame({}, draw);
    // The first frame had no input and was needed to fill `size`, which places the pointer below.
    // Text width plus 20 points is the whole clickable width, and starting at y 100 it ends at
    // 120, so 122 further down is a miss.
    EXPECT_FLOAT_EQ(size.x, gui::width("Channels", {12.5f, gui::Family::Proportional}) + 20.0f);
    EXPECT_FLOAT_EQ(size.y, 20.0f);
    // Pressed and released on the text, right of the box.
    frames.frame({move(100 + size.x - 2, 110)}, draw);
    // The pointer is two points inside the right edge, on the words, yet the box takes its hovered
    // fill: box and text are one item.
    EXPECT_TRUE(frames.shows(rgb(gui::tick_fill(false, true))));
    frames.frame({press()}, draw);
    frames.frame({release()}, draw);
    EXPECT_EQ(clicks, 1);
    // Below its 20 points: nothing.
    frames.frame({move(105, 122), press()}, draw);
    frames.frame({release()}, draw);
    EXPECT_EQ(clicks, 1);
}

// ---- slot layers

TEST(SlotLayers, StepperTextsAndPresses) {
    struct Case {
        korvane_core::stream::layers::LayerSettings mix;
        std::array<std::string, 3> texts;
    };
    // The settings hold level, delay, channel mask and a whole-number shift in that order, but the
    // rows run level, shift, delay. So {12, 250, 1, 3} reads "+12 dB", "+3", "250 ms". Zero level
    // and zero shift still carry a plus sign.
    for (const Case& c : {Case{{0.0f, 0.0f, 0xFFFF, 0}, {"+0 dB", "+0", "0 ms"}},
                          Case{{12.0f, 250.0f, 1, 3}, {"+12 dB", "+3", "250 ms"}},
                          Case{{-40.0f, 5.0f, 1, -3}, {"-40 dB", "-3", "5 ms"}}}) {
        const auto rows = gui::layer_steppers(c.mix);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(rows[i].value, c.texts[i]);
            // Ties the row order to the numeric order of `LayerEdit::Kind`: rows 0, 1 and 2 must
            // have kinds 1, 2 and 3, so reordering either one breaks this.
            EXPECT_EQ(static_cast<int>(rows[i].minus.kind), static_cast<int>(i) + 1);
            // The buttons carry a direction, one step down or up, and not the new setting.
            EXPECT_EQ(rows[i].minus.value, -1);
            EXPECT_EQ(rows[i].plus.kind, rows[i].minus.kind);
            EXPECT_EQ(rows[i].plus.value, 1);
        }
        EXPECT_EQ(rows[0].label, "Level");
        EXPECT_EQ(rows[2].label, "Delay");
    }
    // Slots count from zero, so index 2 is lettered C.
    EXPECT_EQ(gui::slot_layers_title(2, "Warm nylon"), "Slot C: Warm nylon");
}

TEST(SlotLayers, ChannelTicksShowOnlyWhileAllIsNotTicked) {
    struct Case {
        std::uint16_t mask;
        bool all;
        std::vector<std::size_t> ticked;
    };
    // A full mask ticks "all" and leaves the sixteen single ticks empty, although every bit is
    // set. Clearing one bit turns this round: 0x7FFF lacks only bit 15, so channels 0 to 14 are
    // ticked one by one. 0x8001 checks both ends of the mask.
    for (const Case& c :
         {Case{0xFFFF, true, {}}, Case{1u << 2, false, {2}},
          Case{0x7FFF, false, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}}, Case{0x8001, false, {0, 15}}}) {
        EXPECT_EQ(gui::all_channels_ticked(c.mask), c.all) << c.mask;
        std::vector<std::size_t> shown;
        for (std::size_t ch = 0; ch < 16; ++ch)
            if (gui::channel_ticked(c.mask, ch)) shown.push_back(ch);
        EXPECT_EQ(shown, c.ticked) << c.mask;
    }
}

// The grid laid out at the canvas's top-left corner: its second column starts 16 points after the
// widest label, its rows are 20 (ticks) or 26 (steppers) high with 10 between them.
TEST(SlotLayers, GridPressesGiveTheirEdits) {
    Frames frames;
    // Written only when a frame yields an edit, so the frames of a click that yield none cannot
    // wipe it.
    std::optional<LayerEdit> press_seen;
    const korvane_core::stream::layers::LayerSettings mix{0.0f, 0.0f, 0xFFFF, 0};
    const auto draw = [&] {
        ImGui::SetCursorScreenPos(ImVec2(0, 0));
        if (auto p = gui::slot_layers(mix, false)) press_seen = p;
    };
    const float x2 = gui::width("MIDI channels", gui::BODY) + 16.0f;
    const auto click = [&](float x, float y) {
        // Without this reset, the edit of an earlier click would pass for an answer to this one,
        // and the gap check at the end could not fail properly.
        press_seen.reset();
        frames.frame({move(x, y)}, draw);
        frames.frame({press()}, draw);
        frames.frame({release()}, draw);
        return press_seen;
    };
    // One frame without input comes first because the toolkit finds the window under the pointer
    // from the windows of the frame before.
    frames.frame({}, draw);
    struct Case {
        float x, y;
        LayerEdit::Kind kind;
        int value;
    };
    const float minus_centre = x2 + 10.0f;
    // Row tops add up from the sizes above: the first tick row at 0, steppers at 30, 66 and 102,
    // the all-channels tick at 138, then channel rows at 168 and 198. Adding 10 or 13 hits a row's
    // middle. The second channel row starts with channel 8, so a row holds eight. The closing
    // check at y 25 falls in the gap from 20 to 30.
    for (const Case& c :
         {Case{x2 + 7, 10, LayerEdit::Kind::On, 0}, Case{minus_centre, 30 + 13, LayerEdit::Kind::Level, -1},
          Case{minus_centre, 30 + 36 * 2 + 13, LayerEdit::Kind::Delay, -1},
          Case{x2 + 7, 138 + 10, LayerEdit::Kind::AllChannels, 0}, Case{x2 + 7, 168 + 10, LayerEdit::Kind::Channel, 0},
          Case{x2 + 7, 198 + 10, LayerEdit::Kind::Channel, 8}}) {
        const auto got = click(c.x, c.y);
        ASSERT_TRUE(got) << c.x << "," << c.y;
        EXPECT_EQ(got->kind, c.kind) << c.y;
        EXPECT_EQ(got->value, c.value) << c.y;
    }
    // Between two rows nothing answers.
    EXPECT_FALSE(click(x2 + 7, 25));
}

// ---- key curve

TEST(KeyCurve, StepsDecimalsAndValueTexts) {
    struct Case {
        std::string_view knob;
        double q;
        int d;
    };
    // The decimals follow from the step alone: as many as it takes to write it, 2 for 0.01 and 1
    // for 0.1, and none once the step is 1 or more.
    for (const Case& c : {Case{"pluck_soft", 0.01, 2}, Case{"string_sustain", 0.1, 1}, Case{"string_hf", 10.0, 0},
                          Case{"pluck_point", 0.01, 2}}) {
        EXPECT_DOUBLE_EQ(gui::curve_step(c.knob), c.q) << c.knob;
        EXPECT_EQ(gui::curve_decimals(c.q), c.d) << c.knob;
    }
    EXPECT_EQ(gui::curve_decimals(1.0), 0);
    EXPECT_EQ(gui::curve_decimals(0.0001), 4);
    // A negative number that rounds to zero loses its sign, so "-0.00" and "-0" never reach the
    // screen here; -0.25 survives rounding and keeps it.
    EXPECT_EQ(gui::fixed_text(-0.001, 2), "0.00");
    EXPECT_EQ(gui::fixed_text(-0.25, 2), "-0.25");
    EXPECT_EQ(gui::fixed_text(-0.4, 0), "0");
    EXPECT_EQ(gui::fixed_text(3875.0, 0), "3875");
    // On the step exactly, halves away from zero.
    EXPECT_EQ(gui::on_step(0.3875, 0.01), 0.39);
    // -0.005 is half a step below zero and goes to -1 step, not to 0. 0.3875 is 38.75 steps and
    // becomes 39, and 1234 is 123.4 steps of 10 and becomes 1230. The comparison is exact, so the
    // result must be the very double the literal gives.
    EXPECT_EQ(gui::on_step(-0.005, 0.01), -0.01);
    EXPECT_EQ(gui::on_step(1234.0, 10.0), 1230.0);
    EXPECT_EQ(gui::key_curve_title("pluck_soft"), korvane::live::label("pluck_soft") + " along the keyboard");
}

TEST(KeyCurve, PlotMapsPointsToBarsAndValues) {
    const auto plot = gui::CurvePlot::in_area(100, 50);
    // The plot is inset 62 points from the area's left and 12 from its top, and measures 560 by
    // 210. Eight bars share the width, hence 70 each.
    EXPECT_FLOAT_EQ(plot.left, 162);
    EXPECT_FLOAT_EQ(plot.right, 722);
    EXPECT_FLOAT_EQ(plot.top, 62);
    EXPECT_FLOAT_EQ(plot.bottom, 272);
    EXPECT_FLOAT_EQ(plot.bar_width(), 70);
    EXPECT_EQ(plot.bar_at(100), 0u);  // left of the plot
    // Bar 3 begins at 162 + 210 = 372, so 373 is just inside it. Points off either side are given
    // to the nearest end bar, not refused.
    EXPECT_EQ(plot.bar_at(162 + 70 * 3 + 1), 3u);
    EXPECT_EQ(plot.bar_at(900), 7u);
    EXPECT_DOUBLE_EQ(plot.value_at(0, 0.03, 0.5), 0.5);  // above the plot
    EXPECT_DOUBLE_EQ(plot.value_at(400, 0.03, 0.5), 0.03);
    // Height runs linearly from the maximum at y 62 to the minimum at 272; 167 is 105 points down,
    // exactly half. Above and below the plot the value stays at the range's ends.
    EXPECT_DOUBLE_EQ(plot.value_at(167, 0.0, 1.0), 0.5);
    // A value out of range is drawn at the plot's edge.
    EXPECT_FLOAT_EQ(plot.height(2.0, 0.0, 1.0), 62);
    EXPECT_FLOAT_EQ(plot.height(-1.0, 0.0, 1.0), 272);
}

TEST(KeyCurve, WheelStepsTheBarUnderThePointer) {
    Frames frames;
    gui::CurveView view;
    view.row = korvane_core::params::find_spec("pluck_soft");
    view.values = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8};
    gui::CurveAsk ask;
    const auto draw = [&] {
        ImGui::SetCursorScreenPos(ImVec2(0, 0));
        ask = gui::key_curve(view);
    };
    // Bar 5's middle, well inside the plot's height whatever the line above it takes.
    const float x = 62 + 70 * 5 + 35;
    // Places the pointer for the frames that follow, which send no new move. With no wheel and no
    // button held the request must equal an empty one.
    frames.frame({move(x, 150)}, draw);
    EXPECT_EQ(ask, gui::CurveAsk{});
    // The wheel reaches the widget through the view, not as an event, so it keeps stepping on
    // every frame drawn until it is set back to 0.
    view.wheel = -2;
    frames.frame({}, draw);
    ASSERT_TRUE(ask.bar);
    EXPECT_EQ(ask.bar->first, 5u);
    // A notch is five steps of 0.01, so two down take 0.6 to 0.5. With `fine` a notch is one step
    // and the result is 0.58. Both start from 0.6, since the widget only asks and leaves
    // `view.values` alone.
    EXPECT_NEAR(ask.bar->second, 0.6 - 2 * 0.05, 1e-12);
    view.fine = true;
    frames.frame({}, draw);
    EXPECT_NEAR(ask.bar->second, 0.6 - 2 * 0.01, 1e-12);
    // Left of the plot the wheel steps nothing.
    frames.frame({move(30, 150)}, draw);
    // `bar_at` would give this point to bar 0, so the wheel needs its own test that the pointer is
    // really on the plot.
    EXPECT_FALSE(ask.bar);

    // Drawing: held on the bars and moved; above the area it draws the maximum.
    view.wheel = 0;
    // Set by hand, since the widget takes from the view whether the pointer has moved.
    view.moved = true;
    frames.frame({move(62 + 70 * 2 + 5, 150)}, draw);
    frames.frame({press()}, draw);
    // x is 207, in bar 2, which spans 202 to 272. The press began on the plot, so the drag goes on
    // above it and the value stops at the range's top, 1.0.
    frames.frame({move(62 + 70 * 2 + 5, -40)}, draw);
    ASSERT_TRUE(ask.bar);
    EXPECT_EQ(ask.bar->first, 2u);
    EXPECT_EQ(ask.bar->second, 1.0);
    frames.frame({release()}, draw);
}

// The window around a silent application, with a compare to show.
class SoundPopups : public SilentWindow {
protected:
    // A compare whose other sound differs from the user's in `knobs` (moved to their maximum) and
    // in the first setting no slider shows.
    void compare_with(std::vector<std::pair<std::string_view, std::string_view>> knobs) {
        // Both sounds start as copies of the application's, so they differ only in what is changed
        // below. The names in `knobs` are kept as views and must outlive the compare; the tests
        // pass literals. Each knob must be one `find_spec` knows, because its result is
        // dereferenced at once.
        Compare c;
        c.name = "Other";
        c.your_name = "Mine";
        c.yours = app().sound;
        c.theirs = app().sound;
        for (const auto& [group, knob] : knobs)
            (void)c.theirs.set(knob, korvane_core::params::find_spec(knob)->max);
        // Backs up the `hidden_differ` flag set next with a real difference. `unseen_index` picks
        // a setting with room for this extra 1.
        c.theirs.values[unseen_index()] += 1.0;
        c.hidden_differ = true;
        c.differences = std::move(knobs);
        app().compare = std::move(c);
        app().show_compare_dialog();
    }
    static std::size_t unseen_index() {
        // Finds the first setting off the panels that can go up by 1 from its default without
        // passing its maximum. A range of 0 to 1 qualifies with a default of 0 but not with 0.5,
        // which would land on 1.5.
        for (std::size_t i = 0; i < korvane_core::params::COUNT; ++i)
            if (Compare::unseen(korvane_core::params::spec(i).name) &&
                korvane_core::params::spec(i).max >= korvane_core::params::spec(i).min + 1.0 &&
                Params().values[i] + 1.0 <= korvane_core::params::spec(i).max)
                return i;
        // Marks the test as failed and carries on with index 0; the fatal assertions cannot be
        // used in a function that returns a value.
        ADD_FAILURE() << "no setting off the panels";
        return 0;
    }
};

TEST_F(SoundPopups, FlatTakesTheMeanOnTheStepAndDropsTheCurve) {
    app().open_curve("pluck_soft");
    // Counted after the opening, so the opening's own entry is not taken for one made by the edit.
    const std::size_t undo = app().undo.size();
    // The mean is (0.3 + 7 × 0.4) / 8 = 0.3875, deliberately between two steps; on the step of
    // 0.01 it becomes 0.39. A result of 0.44 would mean the shift had been added as well.
    app().put_curve_values("pluck_soft", {0.3, 0.4, 0.4, 0.4, 0.4, 0.4, 0.4, 0.4});
    gui::CurveAsk ask;
    ask.flat = true;
    ask.shift = 0.05;  // Flat wins over a shift of the same frame
    gui::apply_curve_shape(app(), "pluck_soft", ask);
    EXPECT_EQ(app().sound.get("pluck_soft"), 0.39);
    EXPECT_TRUE(app().sound.named_curves().empty());
    EXPECT_EQ(app().status, korvane::live::label("pluck_soft") + ": no curve. It is the same on every key.");
    EXPECT_EQ(app().undo.size(), undo);  // the opening's undo entry takes the whole edit back
}

TEST_F(SoundPopups, ShiftKeepsTheShapeInsideTheRange) {
    app().open_curve("pluck_soft");
    // One bar is already at the maximum of 1.0, so a shift up has no room at all. The shift is
    // limited for the curve as a whole: stopping each bar on its own would raise the others and
    // flatten the peak.
    const std::array<double, 8> top{0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 0.9, 0.8};
    app().put_curve_values("pluck_soft", top);
    gui::CurveAsk up;
    up.shift = 0.05;
    gui::apply_curve_shape(app(), "pluck_soft", up);
    EXPECT_EQ(app().curve_values("pluck_soft"), top);

    // Lowered by 0.02 the peak is 0.98, so of the 0.05 asked only 0.02 fits, and every bar moves
    // by that and returns to `top`.
    std::array<double, 8> below = top;
    for (double& v : below)
        v -= 0.02;
    app().put_curve_values("pluck_soft", below);
    gui::apply_curve_shape(app(), "pluck_soft", up);
    const auto moved = app().curve_values("pluck_soft");
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_NEAR(moved[i], top[i], 1e-12) << i;

    // Starts from what the previous shift left, which is `top` again. Nothing is near the lower
    // end, so the full 0.05 is taken off.
    gui::CurveAsk down;
    down.shift = -0.05;
    gui::apply_curve_shape(app(), "pluck_soft", down);
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_NEAR(app().curve_values("pluck_soft")[i], top[i] - 0.05, 1e-12) << i;
}

TEST_F(SoundPopups, BarEditLandsOnTheStepAndSelectsTheBar) {
    app().open_curve("string_sustain");  // step 0.1
    const auto& row = *korvane_core::params::find_spec("string_sustain");
    const auto before = app().curve_values("string_sustain");
    // 7.349 is 73.49 steps of 0.1 and lands on 73, which is 7.3.
    gui::apply_curve_bar(app(), "string_sustain", 6, 7.349);
    auto after = app().curve_values("string_sustain");
    EXPECT_NEAR(after[6], 7.3, 1e-12);
    // Editing one bar must leave the other seven where they were.
    for (std::size_t i = 0; i < 8; ++i) {
        if (i != 6) {
            EXPECT_NEAR(after[i], before[i], 1e-12) << i;
        }
    }
    EXPECT_EQ(app().dialog->as<Dialog::KeyCurve>()->bar, 6u);
    // Far past the range, the value is held at the maximum exactly.
    gui::apply_curve_bar(app(), "string_sustain", 0, row.max + 50.0);
    EXPECT_EQ(app().curve_values("string_sustain")[0], row.max);

    // Once the pop-up is closed an edit still lands but selects nothing.
    app().dialog.reset();
    gui::apply_curve_bar(app(), "string_sustain", 2, row.min);
    EXPECT_EQ(app().curve_values("string_sustain")[2], row.min);
    EXPECT_FALSE(app().dialog);
}

// ---- compare

TEST(CompareRows, FractionIsTakenWhereTheTwoDifferMost) {
    const std::size_t knob = *Params::index("pluck_soft");
    // Builds a sound from a slider value and, if given, a curve. Bars left out of the braces are
    // zero.
    const auto with = [&](double value, std::optional<korvane_core::params::Bars> bars) {
        Params p;
        p.values[knob] = value;
        if (bars) (void)p.set_curve("pluck_soft", *bars);
        return p;
    };
    struct Case {
        const char* what;
        Params yours, theirs, current;
        double fraction;
    };
    // The fraction is (current - yours) / (theirs - yours), held within 0 and 1, and 0 when
    // nothing differs. It is taken from the value or the one bar with the largest gap. In the
    // fifth case the value differs by 0.1 but a bar by 0.5, and 0.1 / 0.5 is 0.2. In a tie a bar
    // beats the value: 0.1 / 0.2 gives 0.5 where the value would say 1. Among tied bars the last
    // counts: -0.1 / -0.4 is 0.25.
    const Case cases[] = {
        {"half way", with(0.2, {}), with(0.6, {}), with(0.4, {}), 0.5},
        {"past theirs", with(0.2, {}), with(0.6, {}), with(0.9, {}), 1.0},
        {"short of yours", with(0.6, {}), with(0.2, {}), with(0.9, {}), 0.0},
        {"the same", with(0.2, {}), with(0.2, {}), with(0.4, {}), 0.0},
        {"a curve bar moves further than the value", with(0.2, {}),
         with(0.3, korvane_core::params::Bars{0, 0, 0, 0, 0.5}), with(0.3, korvane_core::params::Bars{0, 0, 0, 0, 0.1}),
         0.2},
        {"a bar as far as the value: the bar decides", with(0.2, {}), with(0.4, korvane_core::params::Bars{0.2}),
         with(0.4, korvane_core::params::Bars{0.1}), 0.5},
        {"two bars as far: the later decides", with(0.2, {}), with(0.2, korvane_core::params::Bars{0.4, 0, -0.4}),
         with(0.2, korvane_core::params::Bars{0.4, 0, -0.1}), 0.25},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(gui::compare_fraction(c.yours, c.theirs, c.current, knob), c.fraction, 1e-12) << c.what;
}

TEST(CompareRows, TextsAndHeights) {
    EXPECT_EQ(gui::compare_count_line(0, "Other"), "No slider differs: the two are the same sound.");
    EXPECT_EQ(gui::compare_count_line(1, "Other"),
              "1 slider differs. Each row goes from yours on the left to Other's on the right: drag it, or turn the "
              "wheel over it.");
    EXPECT_TRUE(gui::compare_count_line(2, "Other").starts_with("2 sliders differ. "));

    // A single bar off zero is enough for the text to say "curve" in place of a number.
    Params curved;
    (void)curved.set_curve("pluck_soft", {0.1});
    const std::size_t knob = *Params::index("pluck_soft");
    EXPECT_EQ(gui::compare_value_text(curved, knob), "curve");
    const std::string plain = gui::compare_value_text(Params(), knob);
    EXPECT_NE(plain, "curve");
    EXPECT_FALSE(plain.empty());
    EXPECT_NE(plain.front(), ' ');
    EXPECT_NE(plain.back(), ' ');

    // Rows take what they need up to what the window leaves, never less than 72 or more than 480.
    EXPECT_FLOAT_EQ(gui::compare_rows_height(992, 1, 2), 24 + 52);
    // The first case needs 24 + 52 = 76, which fits. Here the window leaves 992 - 48 - 150 = 794,
    // so the cap of 480 decides. A window of 400 leaves 202, and one of 100 would leave less than
    // nothing, so the floor of 72 holds.
    EXPECT_FLOAT_EQ(gui::compare_rows_height(992, 5, 40), 480);
    EXPECT_FLOAT_EQ(gui::compare_rows_height(400, 5, 40), 400 - 48 - 150);
    EXPECT_FLOAT_EQ(gui::compare_rows_height(100, 5, 40), 72);
}

TEST_F(SoundPopups, AllAtOnceIsClampedAndPassesLockedSliders) {
    compare_with({{"Pluck", "pluck_soft"}, {"Pluck", "pluck_point"}, {"Strings", "string_sustain"}});
    const Params start = app().sound;
    gui::CompareAsk lock;
    lock.lock = "pluck_point";
    gui::apply_compare_ask(app(), lock);
    EXPECT_EQ(app().compare->held_back, std::vector<std::string_view>{"pluck_point"});

    gui::CompareAsk all;
    // Past the end on purpose: the share stops at 1.0, and the unlocked sliders arrive at exactly
    // the other sound's values.
    all.all = 1.3;
    gui::apply_compare_ask(app(), all);
    EXPECT_EQ(app().compare->share, 1.0);
    EXPECT_EQ(app().sound.get("pluck_soft"), app().compare->theirs.get("pluck_soft"));
    EXPECT_EQ(app().sound.get("string_sustain"), app().compare->theirs.get("string_sustain"));
    EXPECT_EQ(app().sound.get("pluck_point"), start.get("pluck_point"));
    // The lock and the move together leave one undo entry, and the second move below adds none.
    EXPECT_EQ(app().undo.size(), 1u);

    // Locking twice unlocks, and the next move takes the slider along.
    gui::apply_compare_ask(app(), lock);
    EXPECT_TRUE(app().compare->held_back.empty());
    all.all = -0.5;
    gui::apply_compare_ask(app(), all);
    EXPECT_EQ(app().compare->share, 0.0);
    EXPECT_EQ(app().sound.get("pluck_point"), start.get("pluck_point"));
    EXPECT_EQ(app().sound.get("pluck_soft"), start.get("pluck_soft"));
    EXPECT_EQ(app().undo.size(), 1u);
}

TEST_F(SoundPopups, PutAllBackTwicePushesOneUndo) {
    compare_with({{"Pluck", "pluck_soft"}});
    const Params start = app().sound;
    gui::CompareAsk row;
    row.row = std::pair{std::string_view("pluck_soft"), 1.0};
    row.all = 0.4;  // the row first, then every unlocked slider
    gui::apply_compare_ask(app(), row);
    EXPECT_NE(app().sound, start);
    ASSERT_EQ(app().undo.size(), 1u);

    gui::CompareAsk back;
    back.put_back = true;
    // Moves time on so that a rebuild time set by the earlier drag cannot equal the present clock.
    // Putting back asks for a rebuild at once.
    world.clock += 1s;
    gui::apply_compare_ask(app(), back);
    EXPECT_EQ(app().sound, start);
    EXPECT_EQ(app().compare->share, 0.0);
    EXPECT_EQ(app().rebuild_at, world.clock);
    EXPECT_EQ(app().undo.size(), 1u);

    // Sets a state by hand where the share is off but the sound is already the user's own. Putting
    // back then only resets the share; with the rebuild time cleared first, a needless rebuild
    // would show.
    app().compare->share = 0.7;
    app().rebuild_at.reset();
    gui::apply_compare_ask(app(), back);
    EXPECT_EQ(app().compare->share, 0.0);
    EXPECT_FALSE(app().rebuild_at);
    EXPECT_EQ(app().undo.size(), 1u);

    // A fresh compare that only puts back pushes nothing at all.
    compare_with({{"Pluck", "pluck_soft"}});
    // Emptied so that any entry found afterwards must come from the put-back itself, which here
    // finds the sound unchanged.
    app().undo.clear();
    gui::apply_compare_ask(app(), back);
    EXPECT_TRUE(app().undo.empty());
}

TEST_F(SoundPopups, SettingsOffThePanelsComeWholeFromOneSide) {
    compare_with({{"Pluck", "pluck_soft"}});
    const std::size_t hidden = unseen_index();
    const Params start = app().sound;
    EXPECT_FALSE(gui::unseen_taken(*app().compare, app().sound));
    gui::CompareAsk theirs;
    theirs.unseen_theirs = true;
    gui::apply_compare_ask(app(), theirs);
    EXPECT_EQ(app().sound.values[hidden], app().compare->theirs.values[hidden]);
    EXPECT_EQ(app().sound.get("pluck_soft"), start.get("pluck_soft"));  // a panel's slider stays
    EXPECT_TRUE(gui::unseen_taken(*app().compare, app().sound));
    // Unlike putting everything back, this choice waits 100 ms before the rebuild.
    EXPECT_EQ(app().rebuild_at, world.clock + 100ms);
    EXPECT_EQ(app().undo.size(), 1u);

    gui::CompareAsk yours;
    // Goes back to the user's side for the hidden settings, which restores the whole sound, as
    // nothing else was touched. Both choices share one undo entry.
    yours.unseen_theirs = false;
    gui::apply_compare_ask(app(), yours);
    EXPECT_EQ(app().sound, start);
    EXPECT_EQ(app().undo.size(), 1u);
}

TEST_F(SoundPopups, SaveAsNewEndsTheCompareAndAsksForAName) {
    compare_with({{"Pluck", "pluck_soft"}});
    gui::CompareAsk save;
    save.save_new = true;
    gui::apply_compare_ask(app(), save);
    EXPECT_FALSE(app().compare);
    // Fatal, because the next line dereferences the dialog. Saving replaces the compare's pop-up
    // with the one asking for a name.
    ASSERT_TRUE(app().dialog);
    EXPECT_TRUE(app().dialog->as<Dialog::SaveName>());
}

// The compare pop-up drawn at the canvas's top-left corner, its hear row first.
TEST(CompareBody, HearRowAndAllAtOnceRow) {
    Compare c;
    c.name = "Other";
    c.your_name = "Mine";
    (void)c.theirs.set("pluck_soft", 1.0);
    c.differences = {{"Pluck", "pluck_soft"}};
    const Params current;
    gui::CompareView view;
    // The view only points at `c` and `current`, so later changes to `c` show in the next frame
    // without refilling it, and both must outlive every draw.
    view.compare = &c;
    view.current = &current;
    gui::CompareAsk ask;
    Frames frames;
    const auto draw = [&] {
        ImGui::SetCursorScreenPos(ImVec2(0, 0));
        const auto got = gui::compare_body(view);
        // Copied only when present: a click is three frames, and a frame without an action would
        // otherwise erase the one just given.
        if (got.action) ask.action = got.action;
    };
    const auto click = [&](float x, float y) {
        ask = {};
        frames.frame({move(x, y)}, draw);
        frames.frame({press()}, draw);
        frames.frame({release()}, draw);
        return ask.action;
    };
    const gui::Colour all_row{44, 40, 58};
    frames.frame({}, draw);
    EXPECT_TRUE(frames.shows(rgb(all_row)));

    // Yours is heard: its own button does nothing, the other's switches.
    EXPECT_FALSE(click(150, 16));
    // The first button is 300 wide, or its text plus 28 if that is more; one item spacing later
    // the second begins. Clicking 150 points in keeps well inside either.
    const float second = std::max(300.0f, gui::width("Hear yours: Mine", {14.0f, gui::Family::Strong}) + 28.0f) +
                         ImGui::GetStyle().ItemSpacing.x;
    EXPECT_EQ(click(second + 150, 16), korvane::live::Action::Tag::CompareHear);
    // With the other sound heard, the two buttons swap roles.
    c.hearing_theirs = true;
    EXPECT_FALSE(click(second + 150, 16));
    EXPECT_EQ(click(150, 16), korvane::live::Action::Tag::CompareHear);

    // The file button follows both buttons, 8 points on, only with a file loaded.
    const float file_x = second * 2 + 8 - ImGui::GetStyle().ItemSpacing.x + 60;
    // `second * 2` counts one spacing too many, hence the subtraction; 60 reaches inside the
    // button. With 300-wide buttons and a spacing of 8, the file button starts at 616 and the
    // click lands at 676.
    EXPECT_FALSE(click(file_x, 16));
    view.file = gui::FileState::Stopped;
    EXPECT_EQ(click(file_x, 16), korvane::live::Action::Tag::PlayFile);
    // Parks the pointer far from the buttons so that hovering cannot alter the colour looked for,
    // which must appear only while the file plays.
    frames.frame({move(5, 900)}, draw);
    EXPECT_FALSE(frames.shows(rgb({120, 30, 20})));
    view.file = gui::FileState::Playing;
    frames.frame({}, draw);
    EXPECT_TRUE(frames.shows(rgb({120, 30, 20})));

    // Nothing left to move all at once: no such row.
    c.held_back = {"pluck_soft"};
    frames.frame({}, draw);
    EXPECT_FALSE(frames.shows(rgb(all_row)));
    c.held_back.clear();
    // The row goes away by either road to nothing movable: the only difference locked, or no
    // difference at all.
    c.differences.clear();
    frames.frame({}, draw);
    EXPECT_FALSE(frames.shows(rgb(all_row)));
}

// Each pop-up drawn through the window, frame after frame: the toolkit's own checks (balanced
// identities, styles and windows) run on every frame.
TEST_F(SoundPopups, EachPopUpDrawsAndItsBackdropClosesTheSlotPopUp) {
    app().run_action(korvane::live::Action::with_index(korvane::live::Action::Tag::SlotLayers, 1));
    frame();
    // Only moves over the backdrop; the pop-up must still be open until the press and release that
    // follow.
    frame({move(5, 5)});
    ASSERT_TRUE(app().dialog);
    frame({press()});
    frame({release()});
    EXPECT_FALSE(app().dialog);

    app().open_curve("pluck_point");
    for (int i = 0; i < 3; ++i)
        frame({move(5, 5 + i)});
    ASSERT_TRUE(app().dialog);  // no backdrop: a click beside it leaves it open
    frame({press()});
    frame({release()});
    EXPECT_TRUE(app().dialog->as<Dialog::KeyCurve>());

    compare_with({{"Pluck", "pluck_soft"}, {"Strings", "string_sustain"}});
    // Has one row drawn locked and one free, so both forms pass the toolkit's checks.
    app().compare->held_back = {"string_sustain"};
    for (int i = 0; i < 3; ++i)
        frame({move(5, 5 + i)});
    // The toolkit hashes a window's name from "###" on, so this finds it by that part alone. The
    // name holds both sounds, the user's first, and a null result means no such window was drawn.
    ImGuiWindow* shown = ImGui::FindWindowByName("###over the sheet/Compare Mine with Other");
    ASSERT_TRUE(shown);
    EXPECT_FLOAT_EQ(shown->Pos.y, 84.0f);
    EXPECT_TRUE(app().dialog->as<Dialog::Comparing>());
}

// The compare pop-up's key map takes Tab (which sound is heard), so Tab focuses no button there
// and Enter still ends the compare.
TEST_F(SoundPopups, CompareKeepsTabForWhichSoundIsHeard) {
    compare_with({{"Pluck", "pluck_soft"}});
    // The pop-up is drawn before any key is sent to it.
    frame();
    frame();
    const auto key_of = [](kit::Key key) {
        kit::KeyEvent e;
        e.key = key;
        return kit::Event(e);
    };
    frame({key_of(kit::Key::Tab)});
    ASSERT_TRUE(app().compare);
    EXPECT_TRUE(app().compare->hearing_theirs);
    frame({key_of(kit::Key::Tab)});
    EXPECT_FALSE(app().compare->hearing_theirs);
    // Had a Tab put the focus on a button, this Enter would press that button instead of ending
    // the compare.
    frame({key_of(kit::Key::Enter)});
    EXPECT_FALSE(app().compare);
    EXPECT_FALSE(app().dialog);
}

}  // namespace
