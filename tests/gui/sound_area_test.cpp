#include <gtest/gtest.h>
#include <imgui.h>
#include <png.h>

#include <cmath>
#include <cstdlib>

#include "window_fixture.hpp"
#include "korvane/live/gui/gui.hpp"
#include "korvane/live/gui/screen_geometry.hpp"
#include "korvane/live/gui/sound_geometry.hpp"
#include "korvane/live/gui/sound_picture.hpp"
#include "korvane/live/panels.hpp"
#include "korvane/presets/built_ins.hpp"
#include "korvane/product/product.hpp"
#include "korvane_core/params/table.hpp"
#include "platform/picture/decode.hpp"
#include "platform/picture/png_write.hpp"
#include "support/temp_folder.hpp"

namespace {

using korvane::live::App;
namespace gui = korvane::live::gui;
namespace kit = korvane::live::gui::kit;
namespace touch = korvane::touch;
using korvane_gui_test::move;
using korvane_gui_test::press;
using korvane_gui_test::release;

TEST(SoundGeometry, PanelGridRowsAndCells) {
    EXPECT_EQ(gui::panel_grid(600, 15, 3).rows, 5u);
    EXPECT_EQ(gui::panel_grid(300, 7, 1).rows, 7u);
    EXPECT_EQ(gui::panel_grid(300, 0, 1).rows, 1u);
    // Three columns share what the margins and two 16-point gaps leave.
    EXPECT_FLOAT_EQ(gui::panel_grid(600, 15, 3).column_width, (600.0f - 12 - 32) / 3);

    // A panel 176 high shows eight rows: the ninth would end at top + 186.
    const gui::Rect panel{100, 200, 400, 376};
    const auto grid = gui::panel_grid(panel.width(), 9, 1);
    const auto eighth = gui::panel_cell(panel, grid, 7);
    ASSERT_TRUE(eighth);
    EXPECT_FLOAT_EQ(eighth->y0, 200 + 24 + 7 * 18);
    EXPECT_FLOAT_EQ(eighth->x0, 106);
    EXPECT_FALSE(gui::panel_cell(panel, grid, 8));
    // Columns fill top to bottom first: the sixth of fifteen knobs starts the second column.
    const auto three = gui::panel_grid(600, 15, 3);
    const auto sixth = gui::panel_cell({0, 0, 600, 200}, three, 5);
    ASSERT_TRUE(sixth);
    EXPECT_FLOAT_EQ(sixth->x0, 6 + three.column_width + 16);
    EXPECT_FLOAT_EQ(sixth->y0, 24);

    const gui::Track plain = gui::slider_track({0, 0, 378, 18}, false);
    EXPECT_FLOAT_EQ(plain.a, 126);
    EXPECT_FLOAT_EQ(plain.b, 292);
    EXPECT_FLOAT_EQ(gui::slider_track({0, 0, 378, 18}, true).b, 250);
    EXPECT_EQ(gui::value_on_track(plain, -50, 2, 8), 2);
    EXPECT_EQ(gui::value_on_track(plain, 900, 2, 8), 8);
    EXPECT_DOUBLE_EQ(gui::value_on_track(plain, 209, 2, 8), 5);
}

TEST(SoundGeometry, EngineGroupsAndTheirWidths) {
    const auto strings = korvane::live::engine_groups(0.49);
    const auto piano = korvane::live::engine_groups(0.5);
    EXPECT_EQ(strings.tag, "Strings & body");
    EXPECT_EQ(std::vector<std::string_view>(strings.panels.begin(), strings.panels.end()),
              (std::vector<std::string_view>{"Pluck", "String", "String ring", "Pickup", "Body", "Body tone"}));
    EXPECT_EQ(piano.tag, "Piano");
    EXPECT_EQ(std::vector<std::string_view>(piano.panels.begin(), piano.panels.end()),
              (std::vector<std::string_view>{"Pluck", "Piano tone", "Piano ring", "Pick & body"}));
    EXPECT_NEAR(gui::group_width(1600, 6), 257.3, 0.05);
    EXPECT_FLOAT_EQ(gui::group_width(1600, 4), 390);

    // Every knob of every group is in the knob table; a title outside the table has none.
    for (const auto& panel : korvane::live::slider_panels())
        for (const auto knob : korvane::live::panel_knobs(panel.name))
            EXPECT_NE(korvane_core::params::find_spec(knob), nullptr) << knob;
    EXPECT_TRUE(korvane::live::panel_knobs("Strings").empty());
    EXPECT_EQ(korvane::live::panel_knobs("Amp").size(), 15u);

    const auto lists = gui::choice_lists();
    EXPECT_EQ(lists[0].name, "Amplifier");
    EXPECT_EQ(lists[0].index, 1u);
    EXPECT_EQ(std::vector<std::string_view>(lists[0].groups.begin(), lists[0].groups.end()),
              (std::vector<std::string_view>{"Amp", "Cabinet"}));
    EXPECT_EQ(lists[1].name, "Space");
    EXPECT_EQ(lists[1].key, 'a');
}

TEST(SoundGeometry, EqualiserBandsLevelsAndNames) {
    const auto e = gui::eq_bars({0, 0, 400, 176}, 8);
    EXPECT_FLOAT_EQ(e.area.x0, 34);
    EXPECT_FLOAT_EQ(e.pitch, (386.0f - 34) / 8);
    EXPECT_FLOAT_EQ(e.mid, (28 + 126) / 2.0f);
    EXPECT_EQ(gui::eq_band_at(e, 10, 8), 0u);
    EXPECT_EQ(gui::eq_band_at(e, 34 + 3.5f * e.pitch, 8), 3u);
    EXPECT_EQ(gui::eq_band_at(e, 900, 8), 7u);
    EXPECT_DOUBLE_EQ(gui::eq_level_at(e, e.mid), 0);
    EXPECT_DOUBLE_EQ(gui::eq_level_at(e, e.mid - e.half / 2), 6);
    EXPECT_DOUBLE_EQ(gui::eq_level_at(e, -100), 12);
    EXPECT_DOUBLE_EQ(gui::eq_level_at(e, 500), -12);
    EXPECT_EQ(gui::eq_frequency("eq_1k"), "1 kHz");
    EXPECT_EQ(gui::eq_frequency("eq_500"), "500 Hz");
    EXPECT_EQ(gui::eq_frequency("eq_63"), "63 Hz");
    EXPECT_EQ(gui::eq_frequency("eq_8k"), "8 kHz");
}

TEST(SoundGeometry, PictureCoversItsArea) {
    // The banner's shape fills the whole area of views 1 and 3 at the canvas's own size.
    const auto whole = gui::picture_cover(1584, 576, 2079, 756);
    EXPECT_NEAR(whole.u0, 0, 1e-4);
    EXPECT_NEAR(whole.v0, 0, 1e-4);
    EXPECT_NEAR(whole.u1, 1, 1e-4);
    EXPECT_NEAR(whole.v1, 1, 1e-4);
    // Above the bottom row it is cut top and bottom, a fifth of the cut above.
    const auto cut = gui::picture_cover(1584, 378, 2079, 756);
    const float f = 378.0f / 576.0f;
    EXPECT_NEAR(cut.u0, 0, 1e-4);
    EXPECT_NEAR(cut.v0, (1 - f) * 0.2f, 1e-4);
    EXPECT_NEAR(cut.v1, (1 - f) * 0.2f + f, 1e-4);
}

TEST(SoundGeometry, TitleCardWords) {
    const auto& product = korvane::product::current();
    using Opened = std::optional<std::pair<std::string, std::string>>;
    const auto& built = korvane::built_ins();
    ASSERT_FALSE(built.empty());
    const auto& first = built.front();

    auto a = gui::card_words(first.name, Opened{{"set:0", first.name}});
    EXPECT_EQ(a.kicker, first.family);
    EXPECT_EQ(a.description, first.description);
    a = gui::card_words("Mine", Opened{{"file:/home/me/presets/Mine.json", "Mine"}});
    EXPECT_EQ(a.kicker, "Your presets");
    EXPECT_EQ(a.description, "");
    // The record of another preset says nothing of this one.
    a = gui::card_words("Mine", Opened{{"set:0", first.name}});
    EXPECT_EQ(a.kicker, "");
    a = gui::card_words(product.default_sound_name, std::nullopt);
    EXPECT_EQ(a.kicker, "Session");
    EXPECT_EQ(a.description, product.default_sound_description);
    // An index past the built-ins is no built-in.
    a = gui::card_words("Odd", Opened{{"set:99999", "Odd"}});
    EXPECT_EQ(a.kicker, "");
}

TEST(VelocityCurve, HandlesDragAndTheirLimits) {
    touch::Touch fixed;
    fixed.shape = touch::Shape::Fixed;
    fixed.loudest = 100;
    for (int v : {1, 64, 127}) EXPECT_EQ(gui::curve_out(fixed, v), 100) << v;
    // A drawn handle on Fixed starts a Custom curve with every point at the top.
    gui::drag_handle(fixed, 3, 50);
    EXPECT_EQ(fixed.shape, touch::Shape::Custom);
    EXPECT_EQ(fixed.points[0], 1.0);
    EXPECT_NEAR(fixed.points[2], 49.0 / 99.0, 1e-12);
    EXPECT_EQ(fixed.points[7], 1.0);

    touch::Touch c;
    c.softest = 20;
    c.loudest = 90;
    gui::drag_handle(c, 0, 120);
    EXPECT_EQ(c.softest, 90);  // stops at the loudest
    gui::drag_handle(c, 8, 5);
    EXPECT_EQ(c.loudest, 90);  // and the loudest stops at the softest
    // Softest and loudest equal: a drawn point goes to the top.
    gui::drag_handle(c, 4, 30);
    EXPECT_EQ(c.points[3], 1.0);

    const gui::CurveGraph g = gui::curve_graph({0, 0, 390, 176});
    EXPECT_FLOAT_EQ(g.side, 142);  // H − 34 is less than 0.45 q here
    EXPECT_EQ(gui::velocity_at(g, g.top), 127);
    EXPECT_EQ(gui::velocity_at(g, g.top + g.side), 1);
    EXPECT_EQ(gui::velocity_at(g, g.top + g.side * 2), 1);
    EXPECT_EQ(gui::velocity_at(g, g.top + g.side / 2), 64);
    EXPECT_EQ(gui::handle_input(0), 1);
    EXPECT_EQ(gui::handle_input(1), 17);  // 16.75 rounds up
    EXPECT_EQ(gui::handle_input(8), 127);

    touch::Touch plain;
    plain.all_notes = true;
    EXPECT_TRUE(gui::is_default(plain));
    plain.amount = 0.6;
    EXPECT_FALSE(gui::is_default(plain));

    EXPECT_FALSE(gui::last_note(0));
    EXPECT_FALSE(gui::last_note(0xFFFF));
    const auto last = gui::last_note(0x0001'5A3C);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->input, 0x5A);
    EXPECT_EQ(last->output, 0x3C);
}

std::vector<std::uint8_t> png_of(std::uint32_t w, std::uint32_t h, std::uint32_t format,
                                 const std::vector<std::uint8_t>& pixels) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = format;
    png_alloc_size_t size = 0;
    EXPECT_TRUE(png_image_write_get_memory_size(image, size, 0, pixels.data(), 0, nullptr));
    std::vector<std::uint8_t> out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr));
    out.resize(size);
    return out;
}

TEST(SoundPicture, TakesEightBitColourOnlyAndShrinksToFit) {
    // 600 × 4 RGB: columns of 0, 30, 60 … so each mean of three is the middle one.
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 600; ++x) rgb.insert(rgb.end(), {static_cast<std::uint8_t>(x % 3 * 30), 7, 200});
    const auto png = platform::picture::encode_png(600, 4, 3, rgb);
    const auto taken = gui::sound_picture(png, 100);  // a painter this small counts as 256
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->width, 200u);
    EXPECT_EQ(taken->height, 1u);
    EXPECT_EQ(taken->pixels[0], 30);
    EXPECT_EQ(taken->pixels[1], 7);
    EXPECT_EQ(taken->pixels[3], 255);  // RGB is opaque
    EXPECT_EQ(gui::sound_picture(png, 4096)->width, 600u);

    const std::vector<std::uint16_t> wide(4 * 4 * 3, 40000);
    const std::vector<std::uint8_t> wide_bytes(reinterpret_cast<const std::uint8_t*>(wide.data()),
                                               reinterpret_cast<const std::uint8_t*>(wide.data()) + wide.size() * 2);
    const auto deep = png_of(4, 4, PNG_FORMAT_LINEAR_RGB, wide_bytes);
    ASSERT_TRUE(platform::picture::decode_png(deep));  // it decodes, but is not taken
    EXPECT_FALSE(gui::sound_picture(deep, 4096));
    EXPECT_FALSE(gui::sound_picture(png_of(4, 4, PNG_FORMAT_GRAY, std::vector<std::uint8_t>(16, 9)), 4096));
    EXPECT_FALSE(gui::sound_picture({png.data(), 40}, 4096));  // cut short

    EXPECT_EQ(gui::shrink_factor(2079, 756, 4096), 1u);
    EXPECT_EQ(gui::shrink_factor(2079, 756, 1024), 3u);
    EXPECT_EQ(gui::shrink_factor(2048, 100, 1024), 2u);
    EXPECT_EQ(gui::shrink_factor(70000, 5, 0xFFFFFFFFu), 1u);
}

// The sound area drawn by the main window over a silent application, the player's keys unlit.
class SoundArea : public korvane_gui_test::SilentWindow {
protected:
    void SetUp() override {
        setenv("KORVANE_TEST_NO_KEYS", "1", 1);
        SilentWindow::SetUp();
    }
    void wheel(float x, float y, float steps, kit::Modifiers mods = {}) {
        frame({move(x, y)});
        frame({kit::WheelEvent{0, steps, kit::WheelUnit::Lines}}, mods);
    }
    double knob(std::string_view name) { return app().sound.get(name); }
    static double range(std::string_view name) {
        const auto* row = korvane_core::params::find_spec(name);
        return row->max - row->min;
    }
};

// View 2 at 1600 × 992: the bottom row from (8, 674) to (1592, 850), panels 390 wide. Its first
// panel holds reverb_amount in the cell (14, 698)–(392, 716), track 140 to 306.
constexpr float ROW_Y = 707;

TEST_F(SoundArea, SliderPressSetsAndDragsHoldAtTheEnds) {
    app().sliders = 2;
    const auto* row = korvane_core::params::find_spec("reverb_amount");
    frame({move(223, ROW_Y)});
    frame({press()});
    EXPECT_NEAR(knob("reverb_amount"), row->min + 0.5 * (row->max - row->min), range("reverb_amount") / 1000);
    EXPECT_EQ(app().selected_knob(), "reverb_amount");
    frame({move(0, ROW_Y)});
    EXPECT_EQ(knob("reverb_amount"), row->min);
    frame({move(1000, 300)});
    EXPECT_EQ(knob("reverb_amount"), row->max);
    // Held still, the slider leaves a change made meanwhile alone.
    app().set_knob_to("reverb_amount", row->min, false);
    frame();
    EXPECT_EQ(knob("reverb_amount"), row->min);
    frame({release()});
}

// Under an open pop-up the panels neither take the pointer nor the wheel.
TEST_F(SoundArea, NothingMovesUnderAPopUp) {
    app().sliders = 2;
    app().run_action(korvane::live::Action::of(korvane::live::Action::Tag::Help));
    ASSERT_TRUE(app().dialog);
    const double before = knob("reverb_amount");
    frame({move(300, ROW_Y)});
    frame({press()});
    frame({move(100, ROW_Y)});
    frame({release()});
    wheel(300, ROW_Y, 3);
    const auto bars = gui::eq_bars({806, 674, 1196, 850}, 8);
    wheel(bars.area.x0 + 5, bars.mid, 3);
    EXPECT_EQ(knob("reverb_amount"), before);
    EXPECT_EQ(knob("eq_63"), 0);
}

TEST_F(SoundArea, WheelAdjustsOrNudgesTheRowsKnob) {
    app().sliders = 2;
    app().set_knob_to("reverb_decay", 2.0, false);
    const double before = knob("reverb_decay");
    wheel(60, ROW_Y + 18, 3);  // over the label of reverb_decay
    EXPECT_EQ(app().selected_knob(), "reverb_decay");
    EXPECT_NEAR(knob("reverb_decay"), before + 3 * 0.02 * range("reverb_decay"), 1e-9);

    // Fine mode, or a modifier key, steps by the last shown decimal instead: one step of 0.01
    // on a range of 0.1 to 12 s.
    const auto fine_step = [&] {
        return std::pow(10.0, std::floor(std::log10(range("reverb_decay") / 100.0)));
    };
    const double m = fine_step();
    const double at = knob("reverb_decay");
    wheel(60, ROW_Y + 18, -2, {.shift = true});
    EXPECT_NEAR(knob("reverb_decay"), (std::round(at / m) - 2) * m, 1e-9);
    app().fine = true;
    wheel(60, ROW_Y + 18, 1);
    EXPECT_NEAR(knob("reverb_decay"), (std::round(at / m) - 1) * m, 1e-9);
}

// In view 3 with the piano engine its groups show knobs the view cannot select: the wheel
// changes that knob and leaves the selected slider where it was.
TEST_F(SoundArea, KnobOutsideTheViewTakesTheWheelItself) {
    app().sliders = 3;
    app().set_knob_to("engine", 1.0, false);
    app().selected = 2;
    const auto kept = app().selected_knob();
    const double other = knob(*kept);
    // Piano tone is the second of four groups, 390 wide from x 406; its first row at y 294.
    const auto* row = korvane_core::params::find_spec("pe_voicing");
    app().set_knob_to("pe_voicing", row->min + 0.5 * (row->max - row->min), false);
    const double before = knob("pe_voicing");
    wheel(430, 303, 2);
    EXPECT_NEAR(knob("pe_voicing"), before + 2 * 0.02 * (row->max - row->min), 1e-9);
    EXPECT_EQ(app().selected_knob(), kept);
    EXPECT_EQ(knob(*kept), other);
}

// A knob with a key curve shows its preview: dragging and the wheel change nothing, a click
// opens the key-curve pop-up. In view 3 the Pluck group's first row is pluck_point.
TEST_F(SoundArea, KeyCurveRowOpensItsPopUp) {
    app().sliders = 3;
    ASSERT_TRUE(app().sound.set_curve("pluck_point", {0.01, 0, 0, 0, 0, 0, 0, 0.02}));
    const double before = knob("pluck_point");
    frame({move(150, 303)});
    frame({press()});
    frame({move(250, 303)});
    EXPECT_EQ(knob("pluck_point"), before);
    frame({release()});
    ASSERT_TRUE(app().dialog);
    EXPECT_TRUE(app().dialog->as<korvane::live::Dialog::KeyCurve>());
    app().dialog.reset();
    frame();
    wheel(150, 303, 3);
    EXPECT_EQ(knob("pluck_point"), before);
    EXPECT_FALSE(app().dialog);
    // Without a curve the same knob's little button opens the pop-up too.
    app().sound.curves.clear();
    const float end = 8 + gui::group_width(1600, 6) - 6;
    click(end - 13, 303);
    ASSERT_TRUE(app().dialog);
}

// The equaliser of view 2, in the third panel of the bottom row: (806, 674) to (1196, 850).
TEST_F(SoundArea, EqualiserDragIsOneUndoEntryAndTheWheelStepsHalfADecibel) {
    app().sliders = 2;
    const auto bars = gui::eq_bars({806, 674, 1196, 850}, 8);
    const auto x_of = [&](int band) { return bars.area.x0 + bars.pitch * (band + 0.5f); };
    const std::size_t undo = app().undo.size();
    frame({move(x_of(0), bars.mid - bars.half)});
    frame({press()});
    frame({move(x_of(3), bars.mid - bars.half / 2)});
    frame({move(x_of(5), bars.mid + bars.half * 2)});
    frame({release()});
    EXPECT_EQ(app().undo.size(), undo + 1);
    EXPECT_EQ(knob("eq_63"), 12);
    EXPECT_EQ(knob("eq_500"), 6);
    EXPECT_EQ(knob("eq_2k"), -12);
    EXPECT_EQ(knob("eq_125"), 0);  // passed over between two frames
    EXPECT_EQ(app().selected_knob(), "eq_2k");
    // A second drag is a second entry.
    frame({move(x_of(6), bars.mid)});
    frame({press()});
    frame({move(x_of(7), bars.mid)});
    frame({release()});
    EXPECT_EQ(app().undo.size(), undo + 2);

    wheel(x_of(4), bars.mid, 3);
    EXPECT_EQ(knob("eq_1k"), 1.5);
    EXPECT_EQ(app().selected_knob(), "eq_1k");
    wheel(x_of(4), bars.mid, -1, {.ctrl = true});
    EXPECT_NEAR(knob("eq_1k"), 1.4, 1e-9);
    EXPECT_EQ(app().undo.size(), undo + 2);

    // Flat is dim only while every band is at 0 dB.
    frame();
    const gui::Rect flat{1196 - 62, 850 - 26, 1196 - 10, 850 - 6};
    EXPECT_TRUE(ink(flat, gui::TEXT));
    click(1196 - 36, 850 - 16);
    for (const auto band : korvane::live::panel_knobs("EQ")) EXPECT_EQ(knob(band), 0) << band;
    frame();
    EXPECT_FALSE(ink(flat, gui::TEXT));
    EXPECT_TRUE(ink(flat, gui::DIM));
}

// The velocity curve panel, second in the bottom row of view 2: (404, 674) to (794, 850); its
// graph 142 points a side from (414, 700), its column from x 566.
TEST_F(SoundArea, VelocityCurvePanel) {
    app().sliders = 2;
    const float c = 414 + 142 + 10;
    const gui::Rect reset{c, 674 + 136, c + 64, 674 + 156};
    const gui::Rect note{c, 674 + 114, 794 - 8, 674 + 134};
    const auto graph = gui::curve_graph({404, 674, 794, 850});
    const gui::Rect dot{graph.x_of(90) - 6, graph.y_of(90) - 6, graph.x_of(90) + 6, graph.y_of(90) + 6};
    frame();
    EXPECT_FALSE(ink(reset, gui::BUTTON));  // the default curve has no Reset
    // Before the first note through the curve: the dim invitation and no dot. A key of the
    // screen's keyboard does not pass through it while All notes is off.
    EXPECT_TRUE(ink(note, gui::DIM));
    frame({move(15, 946)});
    frame({press()});
    frame({release()});
    EXPECT_FALSE(ink(note, gui::BLUE));
    EXPECT_FALSE(ink(dot, gui::BLUE));
    app().player->velocity()->map_note_on(90);
    frame();
    EXPECT_TRUE(ink(note, gui::BLUE));
    EXPECT_FALSE(ink(note, gui::DIM));
    EXPECT_TRUE(ink(dot, gui::BLUE));
    // Dragging the loudest handle down to the middle of the graph.
    frame({move(414 + 142, 700)});
    frame({press()});
    frame({move(414 + 142, 700 + 71)});
    frame({release()});
    EXPECT_EQ(app().touch.loudest, 64);
    EXPECT_EQ(app().touch.shape, touch::Shape::Linear);
    frame();
    EXPECT_TRUE(ink(reset, gui::BUTTON));
    click(c + 30, 674 + 146);
    EXPECT_TRUE(gui::is_default(app().touch));

    // The switch: on, then a sentence; Reset stays hidden, the switch does not count.
    click(c + 100, 674 + 146);
    EXPECT_TRUE(app().touch.all_notes);
    EXPECT_EQ(app().status, "Velocity curve: for all notes.");
    frame();
    EXPECT_FALSE(ink(reset, gui::BUTTON));
    click(c + 100, 674 + 146);
    EXPECT_EQ(app().status, "Velocity curve: for this keyboard only.");

    // Fixed: no softest handle at the left end, Softest disabled.
    app().touch.shape = touch::Shape::Fixed;
    frame({move(414, 700 + 142)});
    frame({press()});
    frame({move(414, 700)});
    frame({release()});
    EXPECT_EQ(app().touch.softest, 1);
}

TEST_F(SoundArea, NotesAboveTheBottomRow) {
    app().sliders = 2;
    frame();
    // One slot on: nothing over the row's left end.
    EXPECT_FALSE(ink({8, 650, 300, 670}, gui::SPACE_COLOUR));
    app().slot_on = {true, true, false, false};
    app().room_slot = 1;
    frame();
    EXPECT_TRUE(ink({8, 650, 300, 670}, gui::SPACE_COLOUR));
    EXPECT_FALSE(ink({806, 650, 1000, 670}, gui::DIM));  // "not set by the lists" in view 3 only
    app().sliders = 3;
    frame();
    // View 3: the bottom row is 24 below the Space row, which starts at 246 + 220 + 184.
    const float top = 246 + 220 + 184 + 24;
    EXPECT_TRUE(ink({806, top - 20, 1000, top - 8}, gui::DIM));
    EXPECT_TRUE(ink({1204, top - 20, 1400, top - 8}, gui::DIM));
}

// Views 1 and 2 show the product's picture down to the bottom row, or without one a title card.
TEST_F(SoundArea, PictureOrTitleCard) {
    app().sliders = 1;
    frame();
    EXPECT_TRUE(ink({7, 273, 9, 851}, gui::PICTURE_EDGE));
    EXPECT_TRUE(ink({1591, 273, 1593, 851}, gui::PICTURE_EDGE));
    EXPECT_TRUE(ink({7, 849, 1593, 851}, gui::PICTURE_EDGE));
    app().sliders = 2;
    frame();
    EXPECT_TRUE(ink({7, 651, 1593, 653}, gui::PICTURE_EDGE));
    EXPECT_FALSE(ink({7, 700, 1593, 851}, gui::PICTURE_EDGE));

    // No picture: the preset's name in large letters above the middle, then its description.
    window->pictures = {std::optional<gui::SoundPicture>{}, std::optional<gui::SoundPicture>{}};
    app().sliders = 1;
    frame();
    EXPECT_FALSE(ink({0, 260, 1600, 860}, gui::PICTURE_EDGE));
    const float my = (274 + 850) / 2.0f;
    EXPECT_TRUE(ink({500, my - 52, 1100, my - 18}, gui::TEXT));
    EXPECT_TRUE(ink({300, my - 6, 1300, my + 40}, gui::DIM));  // the default preset's description
}

// Across 0.5 of the engine knob the next frame shows the piano's four groups for the six of the
// strings: the fifth group's title, at x 1079, is gone.
TEST_F(SoundArea, EngineKnobSwapsTheGroups) {
    app().sliders = 3;
    app().set_knob_to("engine", 0.4, false);
    frame();
    EXPECT_TRUE(ink({1075, 275, 1120, 290}, gui::ENGINE_ACCENT));
    app().set_knob_to("engine", 0.5, false);
    frame();
    EXPECT_FALSE(ink({1075, 275, 1120, 290}, gui::ENGINE_ACCENT));
    EXPECT_TRUE(ink({810, 275, 860, 290}, gui::ENGINE_ACCENT));  // "Piano ring" at 814
}

// In the plug-in the area starts 54 points higher; the picture still ends above the hint line.
TEST_F(SoundArea, HostModeMovesTheAreaUp) {
    app().sliders = 1;
    app().output_mode = gui::HOST_OUTPUT;
    frame();
    EXPECT_TRUE(ink({8, 192, 84, 212}, gui::AMPLIFIER_COLOUR));
    EXPECT_FALSE(ink({8, 246, 84, 266}, gui::AMPLIFIER_COLOUR));
    // (The outline's corners are where it has points: the whole width is looked at.)
    EXPECT_TRUE(ink({7, 219, 1593, 221}, gui::PICTURE_EDGE));
    EXPECT_FALSE(ink({7, 273, 1593, 275}, gui::PICTURE_EDGE));
    EXPECT_TRUE(ink({7, 849, 1593, 851}, gui::PICTURE_EDGE));
    app().sliders = 3;
    frame();
    EXPECT_TRUE(ink({8, 192, 120, 212}, gui::ENGINE_ACCENT));
}

TEST_F(SoundArea, ChoosersOpenTheirLists) {
    const auto opened = [&] {
        const auto* list = app().dialog ? app().dialog->as<korvane::live::Dialog::List>() : nullptr;
        std::string title = list ? list->title.substr(0, list->title.find('\n')) : "";
        app().dialog.reset();
        frame();
        return title;
    };
    app().sliders = 1;
    click(200, 256);
    EXPECT_EQ(opened(), "Amplifier");
    click(500, 256);
    EXPECT_EQ(opened(), "Space");
    app().sliders = 3;
    click(200, 246 + 220 + 10);
    EXPECT_EQ(opened(), "Amplifier");
    click(200, 246 + 220 + 184 + 10);
    EXPECT_EQ(opened(), "Space");
}

}  // namespace
