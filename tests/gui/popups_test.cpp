#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <functional>
#include <fstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "window_fixture.hpp"
#include "korvane/live/gui/about_popup.hpp"
#include "korvane/live/gui/curve_step.hpp"
#include "korvane/live/gui/gui.hpp"
#include "korvane/live/gui/guide.hpp"
#include "korvane/live/gui/list_popup.hpp"
#include "korvane/live/gui/name_popups.hpp"
#include "korvane/live/key_help.hpp"
#include "korvane_core/reverb/reverb_types.hpp"
#include "support/eventually.hpp"
#include "support/temp_folder.hpp"

namespace {

using korvane::live::Action;
using korvane::live::App;
using korvane::live::Dialog;
using korvane::live::KeyCode;
using korvane::live::ListKind;
using korvane::live::ListRow;
using korvane::live::Modifiers;
using korvane::live::Then;
namespace gui = korvane::live::gui;
namespace kit = korvane::live::gui::kit;
using Kind = KeyCode::Kind;

// The window around a silent application, its shell recorded: what was opened, shown and copied.
class PopUps : public korvane_gui_test::SilentWindow {
protected:
    void SetUp() override {
        auto services = world.services();
        services.open = [this](std::string_view target) -> std::expected<void, std::string> {
            opened.emplace_back(target);
            if (open_fails) return std::unexpected(*open_fails);
            return {};
        };
        services.show_in_folder = [this](const std::filesystem::path& path) -> std::expected<void, std::string> {
            shown.push_back(path);
            return {};
        };
        services.copy = [this](std::string_view) -> std::expected<void, std::string> {
            if (copy_fails) return std::unexpected(*copy_fails);
            return {};
        };
        start(std::move(services));
        if (window) frame();
    }

    // A pop-up sizes itself in its first frame and shows from its second.
    void open(Dialog dialog) {
        app().dialog = std::move(dialog);
        frame();
        frame();
    }
    void key(KeyCode code, Modifiers mods = {}) { window->key(code, mods); }

    static ImGuiWindow* pop_up(std::string_view title) {
        return ImGui::FindWindowByName(("###over the sheet/" + std::string(title)).c_str());
    }

    std::vector<std::string> opened;
    std::vector<std::filesystem::path> shown;
    std::optional<std::string> open_fails;
    std::optional<std::string> copy_fails;
};

Dialog list_of(std::vector<ListRow> rows, ListKind kind = ListKind::Room, std::string title = "Rooms") {
    return Dialog{Dialog::List{.selected = 1, .title = std::move(title), .rows = std::move(rows), .kind = kind}};
}

std::vector<ListRow> rooms_with_headings() {
    const auto types = korvane_core::dsp::reverb_types();
    return {{"heading:small", "Small"},
            {std::string(types[0].name), std::string(types[0].name)},
            {std::string(types[1].name), std::string(types[1].name)},
            {"heading:large", "Large"},
            {std::string(types[2].name), std::string(types[2].name)}};
}

// A click on the shade closes the pop-ups that offer nothing to lose, and does nothing where a
// typed name, the key list being read or a written file's buttons would be lost.
TEST_F(PopUps, ShadeClickClosesOnlyWhereNothingIsLost) {
    struct Case {
        const char* name;
        Dialog dialog;
        bool closes;
    };
    std::vector<Case> cases;
    cases.push_back({"list", list_of(rooms_with_headings()), true});
    cases.push_back({"question", Dialog{Dialog::Question{.button = "Discard and exit", .then = Then{Then::Exit{}},
                                                         .text = "There are unsaved changes. Exit without saving?"}},
                     true});
    cases.push_back({"about", Dialog{Dialog::About{}}, true});
    cases.push_back({"slot layers", Dialog{Dialog::Layers{}}, true});
    cases.push_back({"help", Dialog{Dialog::List{.title = "Help", .kind = ListKind::KeyHelp}}, false});
    cases.push_back({"save", Dialog{Dialog::SaveName{.cursor = 2, .name = "my"}}, false});
    cases.push_back({"render result", Dialog{Dialog::Rendered{.path = dir.path() / "take 1.flac"}}, false});
    for (auto& c : cases) {
        open(c.dialog);
        click(5.0f, 40.0f);
        EXPECT_EQ(!app().dialog.has_value(), c.closes) << c.name;
        EXPECT_FALSE(app().quit) << c.name;
    }
}

// The focused button takes Enter and a typed space, in every pop-up with buttons. Each pop-up
// is tried three times per button from the same state: Tab to it and Enter, Tab to it and a
// typed space, and a click on it where the focus outline showed. All three must leave the same
// outcome; where the key map's own Enter or space did something else (confirming a question on
// its Cancel, say), they would differ. Without a focused button, Enter keeps the key map's
// meaning.
class FocusedButtons : public PopUps {
protected:
    void SetUp() override {
        auto services = world.services();
        services.open = [this](std::string_view target) -> std::expected<void, std::string> {
            opened.emplace_back(target);
            return {};
        };
        services.show_in_folder = [this](const std::filesystem::path& path) -> std::expected<void, std::string> {
            shown.push_back(path);
            return {};
        };
        services.copy = [this](std::string_view) -> std::expected<void, std::string> {
            ++copies;
            return {};
        };
        auto args = korvane_live_test::silent_args(dir.path() / "settings.json");
        args.home = home();
        auto made = App::create(std::move(args), std::move(services));
        ASSERT_TRUE(made) << made.error();
        window.emplace(std::move(*made), korvane_gui_test::shared_fonts());
        settled();
        first_mix = app().slot_mix;
        first_curve = app().curve_values("pluck_soft");
        first_sound = app().sound;
    }

    // A frame, then ticks until no engine build is under way: a build's arrival clears the
    // status line, and it must not come in one try's outcome and not in another's.
    void settled() {
        frame();
        ASSERT_TRUE(korvane_test::eventually([&] {
            app().tick();
            return app().slot_builds.empty();
        }));
    }

    // Back to the state every try starts from: no pop-up (and so no focus), nothing said or
    // asked, the sound, its curve and the slots as at the start, a home holding one user preset.
    void reset() {
        App& a = app();
        a.dialog.reset();
        settled();
        a.status.clear();
        a.quit = false;
        a.slot_on = {true, false, false, false};
        a.slot_mix = first_mix;
        a.put_curve_values("pluck_soft", first_curve);
        a.sound = first_sound;
        std::filesystem::remove_all(home());
        std::filesystem::create_directories(home() / "presets");
        std::ofstream(home() / "presets" / "Mine.json") << "{}";
        opened.clear();
        shown.clear();
        copies = 0;
    }
    std::filesystem::path home() const { return dir.path() / "home"; }

    // What a press can change, as one text.
    std::string outcome() {
        App& a = app();
        std::string s = fmt::format("dialog {}", a.dialog ? int(a.dialog->tag()) : 255);
        if (a.dialog) {
            if (const auto* d = a.dialog->as<Dialog::SaveName>())
                s += fmt::format(" name '{}' at {} overwrite {}", d->name, d->cursor, d->pending.value_or("-"));
            if (const auto* d = a.dialog->as<Dialog::About>()) s += fmt::format(" about {} {}", d->copied, d->second);
            if (const auto* d = a.dialog->as<Dialog::Layers>()) s += fmt::format(" slot {}", d->slot);
            if (const auto* d = a.dialog->as<Dialog::KeyCurve>()) s += fmt::format(" bar {}", d->bar);
            if (const auto* d = a.dialog->as<Dialog::List>()) s += fmt::format(" list '{}'", d->title);
        }
        s += fmt::format(" | status '{}' quit {} opened {} shown {} copies {}", a.status, a.quit, opened.size(),
                         shown.size(), copies);
        for (std::size_t slot = 0; slot < a.slot_on.size(); ++slot) {
            const auto& mix = a.slot_mix[slot];
            s += fmt::format(" | {} {} {} {} {}", a.slot_on[slot], mix.level, mix.octave, mix.delay, mix.channels);
        }
        s += fmt::format(" | curve {} | sound {}", fmt::join(a.curve_values("pluck_soft"), " "),
                         fmt::join(a.sound.values, " "));
        for (const auto& e : std::filesystem::recursive_directory_iterator(home()))
            s += " | " + std::filesystem::relative(e.path(), home()).string();
        return s;
    }

    // The outline's colour is the pop-up frame's too: the points of that colour drawn in the
    // last frame, and the box around those of them not in `before` (the focus outline's).
    static std::vector<std::pair<float, float>> outline_points() {
        const auto& c = gui::FOCUS_OUTLINE;
        const ImU32 want = IM_COL32(c.r, c.g, c.b, c.a);
        std::vector<std::pair<float, float>> points;
        for (int i = 0; i < ImGui::GetDrawData()->CmdListsCount; ++i)
            for (const ImDrawVert& v : ImGui::GetDrawData()->CmdLists[i]->VtxBuffer)
                if (v.col == want) points.emplace_back(v.pos.x, v.pos.y);
        std::sort(points.begin(), points.end());
        return points;
    }
    static std::optional<ImVec4> focus_ring(const std::vector<std::pair<float, float>>& before) {
        std::optional<ImVec4> box;
        for (const auto& [x, y] : outline_points()) {
            if (std::binary_search(before.begin(), before.end(), std::pair{x, y})) continue;
            if (!box) box = ImVec4(x, y, x, y);
            box = ImVec4(std::min(box->x, x), std::min(box->y, y), std::max(box->z, x), std::max(box->w, y));
        }
        return box;
    }

    int copies = 0;
    decltype(App::slot_mix) first_mix{};
    std::array<double, 8> first_curve{};
    korvane_core::params::Params first_sound;
};

TEST_F(FocusedButtons, EnterAndSpacePressTheFocusedButtonOfEveryPopUp) {
    const auto key_of = [](kit::Key key, Modifiers mods = {}) {
        kit::KeyEvent e;
        e.key = key;
        e.mods = mods;
        return kit::Event(e);
    };
    const kit::Event tab = key_of(kit::Key::Tab);
    const kit::Event enter = key_of(kit::Key::Enter);
    const kit::Event space = kit::TextEvent{" "};
    struct Case {
        const char* name;
        std::function<void()> open;
        std::size_t buttons;
        // What Enter does with no button focused, in its frame: the key map's meaning.
        std::function<void()> enter_alone;
    };
    const auto question = [this](Then then) {
        return [this, then] {
            app().dialog = Dialog{Dialog::Question{.button = "Go ahead", .then = then, .text = "Sure?"}};
        };
    };
    const std::vector<Case> cases{
        {"list", [&] { app().dialog = list_of(rooms_with_headings()); }, 1,
         [&] {
             EXPECT_FALSE(app().dialog);
             EXPECT_NE(app().sound.values, first_sound.values);  // the room chosen
         }},
        {"key help", [&] { app().dialog = Dialog{Dialog::List{.title = "Help", .kind = ListKind::KeyHelp}}; }, 3,
         [&] { EXPECT_FALSE(app().dialog); }},
        {"save preset, name entry", [&] { app().dialog = Dialog{Dialog::SaveName{.cursor = 2, .name = "my"}}; }, 2,
         [&] {
             EXPECT_FALSE(app().dialog);
             EXPECT_TRUE(std::filesystem::exists(home() / "presets" / "my.json"));
         }},
        {"save preset, overwrite question",
         [&] { app().dialog = Dialog{Dialog::SaveName{.cursor = 2, .pending = "my", .name = "my"}}; }, 2,
         [&] { EXPECT_TRUE(std::filesystem::exists(home() / "presets" / "my.json")); }},
        {"exit question", question(Then{Then::Exit{}}), 2, [&] { EXPECT_TRUE(app().quit); }},
        {"delete question", question(Then{Then::DeleteFile{home() / "presets" / "Mine.json", "Mine"}}), 2,
         [&] { EXPECT_FALSE(std::filesystem::exists(home() / "presets" / "Mine.json")); }},
        {"key curve", [&] { app().open_curve("pluck_soft"); }, 5, [&] { EXPECT_FALSE(app().dialog); }},
        {"about", [&] { app().dialog = Dialog{Dialog::About{}}; }, 3, [&] { EXPECT_FALSE(app().dialog); }},
        {"slot layers", [&] { app().dialog = Dialog{Dialog::Layers{.slot = 1}}; }, 7,
         [&] { EXPECT_TRUE(app().slot_on[1]); }},
        {"render result", [&] { app().dialog = Dialog{Dialog::Rendered{.path = dir.path() / "take 1.flac"}}; }, 3,
         [&] {
             EXPECT_TRUE(app().dialog);
             EXPECT_TRUE(opened.empty());
         }},
    };
    const auto opened_with = [&](const Case& c, std::size_t tabs) {
        reset();
        c.open();
        frame();
        frame();
        for (std::size_t i = 0; i < tabs; ++i) frame({tab});
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        opened_with(c, 0);
        const auto unfocused = outline_points();
        frame({enter});
        c.enter_alone();

        std::vector<ImVec4> rings;
        for (std::size_t k = 1; k <= c.buttons; ++k) {
            SCOPED_TRACE(k);
            opened_with(c, k);
            const auto ring = focus_ring(unfocused);
            ASSERT_TRUE(ring);
            rings.push_back(*ring);
            frame({enter});
            settled();
            const std::string by_enter = outcome();

            opened_with(c, k);
            frame({space});
            settled();
            const std::string by_space = outcome();

            opened_with(c, 0);
            click((ring->x + ring->z) / 2.0f, (ring->y + ring->w) / 2.0f);
            settled();
            const std::string by_click = outcome();
            EXPECT_EQ(by_enter, by_click);
            EXPECT_EQ(by_space, by_click);
        }
        // Tab reached as many buttons as the pop-up has, each once, and goes round to the first.
        opened_with(c, c.buttons + 1);
        const auto again = focus_ring(unfocused);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->x, rings.front().x);
        EXPECT_EQ(again->y, rings.front().y);
        for (std::size_t i = 1; i < rings.size(); ++i)
            EXPECT_TRUE(rings[i].x != rings[i - 1].x || rings[i].y != rings[i - 1].y) << i;
    }
}

// A pop-up with the shade sits at the window's centre.
TEST_F(PopUps, FramesAreCentred) {
    open(Dialog{Dialog::About{}});
    ImGuiWindow* about = pop_up("");
    ASSERT_TRUE(about);
    EXPECT_NEAR(about->Pos.x + about->Size.x / 2.0f, 800.0f, 1.0f);
    EXPECT_NEAR(about->Pos.y + about->Size.y / 2.0f, 496.0f, 1.0f);
}

// A body taller than the window less 48 points scrolls inside a frame that stops there; a
// window under 108 points still gives the body 60.
TEST(PopUpFrame, TallBodiesScroll) {
    kit::Toolkit toolkit{korvane_gui_test::shared_fonts()};
    for (const auto& [height, body] : {std::pair{300, 252.0f}, std::pair{100, 60.0f}}) {
        for (int pass = 0; pass < 3; ++pass) {
            kit::FrameInput input;
            input.width = 1600;
            input.height = height;
            input.seconds = pass;
            toolkit.begin(input);
            gui::PopUp::show("Tall", {.width = 300.0f}, [] { ImGui::Dummy(ImVec2(100.0f, 1000.0f)); });
            toolkit.end();
        }
        ImGuiWindow* tall = ImGui::FindWindowByName("###over the sheet/Tall");
        ASSERT_TRUE(tall);
        EXPECT_NEAR(tall->Size.y, body + 24.0f, 1.0f) << height;
        EXPECT_GT(tall->ScrollMax.y, 0.0f) << height;
    }
}

// What the frame carries out after the pop-up: a list's clicked row becomes its selection
// before the confirmation runs, so a heading clicked by the opener's choice stays open.
TEST_F(PopUps, ConfirmSelectsTheClickedRowFirst) {
    const auto types = korvane_core::dsp::reverb_types();
    app().dialog = list_of(rooms_with_headings());
    gui::Pending pending;
    pending.confirm(4);
    pending.run(Action::of(Action::Tag::Escape));  // a second request in the frame is not taken
    window->finish_dialog(pending);
    EXPECT_FALSE(app().dialog);
    EXPECT_EQ(app().status, "Reverb: " + std::string(types[2].name) + ".");

    app().dialog = list_of(rooms_with_headings());
    gui::Pending heading;
    heading.confirm(3);
    window->finish_dialog(heading);
    ASSERT_TRUE(app().dialog);
    EXPECT_EQ(app().dialog->as<Dialog::List>()->selected, 3u);
}

// A click on a row chooses it, at once, in the frame of the click.
TEST_F(PopUps, ClickingARowChoosesIt) {
    const auto types = korvane_core::dsp::reverb_types();
    open(list_of(rooms_with_headings()));
    ImGuiWindow* list = pop_up("Rooms");
    ASSERT_TRUE(list);
    ASSERT_FALSE(list->DC.ChildWindows.empty());
    const ImGuiWindow* rows = list->DC.ChildWindows[0];
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    // Under the first heading and row lies the second room.
    const float y = rows->Pos.y + 34.0f + spacing + 24.0f + spacing + 12.0f;
    click(rows->Pos.x + 100.0f, y);
    EXPECT_FALSE(app().dialog);
    EXPECT_EQ(app().status, "Reverb: " + std::string(types[1].name) + ".");
}

// One heading anywhere shifts every row's text 16 points right.
TEST_F(PopUps, HeadingsIndentTheRows) {
    const auto text_left_edge = [&](std::vector<ListRow> rows) {
        open(list_of(std::move(rows)));
        ImGuiWindow* list = pop_up("Rooms");
        EXPECT_TRUE(list && !list->DC.ChildWindows.empty());
        const ImDrawList* drawn = list->DC.ChildWindows[0]->DrawList;
        float least = 1e9f;
        for (const ImDrawVert& v : drawn->VtxBuffer)
            if (v.col == IM_COL32(214, 218, 226, 255)) least = std::min(least, v.pos.x - list->DC.ChildWindows[0]->Pos.x);
        return least;
    };
    const float plain = text_left_edge({{"a", "Alpha"}, {"b", "Beta"}});
    const float grouped = text_left_edge({{"heading:g", "Group"}, {"a", "Alpha"}, {"b", "Beta"}});
    EXPECT_NEAR(grouped - plain, 16.0f, 0.01f);
}

TEST(HelpLayout, KeysAreaHeight) {
    EXPECT_EQ(gui::help_keys_height(200.0f), 80.0f);
    EXPECT_EQ(gui::help_keys_height(600.0f), 442.0f);
    EXPECT_EQ(gui::help_keys_height(5000.0f), 790.0f);
}

// Each column of the key grid is as wide as its widest cell, but never under 96 points (short
// keys and headers would crowd the next column) and never over 520 (a long cell wraps).
TEST(HelpLayout, KeyGridColumnWidths) {
    const gui::Font keys{13.0f, gui::Family::Monospace};
    const gui::Font cell{13.0f, gui::Family::Proportional};
    const std::string middling = "Load a preset, or save the sound as a preset.";
    const std::string long_text(400, 'w');
    using Width = std::function<std::pair<float, float>()>;  // least and most; measured in a frame
    const Width least = [] { return std::pair{96.0f, 96.0f}; };
    // The toolkit rounds a text's width up to a whole point.
    const auto as_wide_as = [](std::string_view text, gui::Font font) -> Width {
        return [text, font] { return std::pair{gui::width(text, font), gui::width(text, font) + 1.0f}; };
    };
    struct Case {
        const char* name;
        korvane::live::HelpRow row;
        std::array<Width, 3> widths;
    };
    const Case cases[] = {
        {"short", {"A", "Ok.", ""}, {least, least, least}},
        {"middling",
         {"Alt+Page Up, Alt+Page Down", middling, "x"},
         {as_wide_as("Alt+Page Up, Alt+Page Down", keys), as_wide_as(middling, cell), least}},
        {"long", {"", "a", long_text}, {least, least, [] { return std::pair{480.0f, 520.0f}; }}},
    };
    for (const Case& c : cases) {
        korvane_gui_test::Frames frames;
        std::array<float, 3> got{};
        std::array<std::pair<float, float>, 3> want{};
        const std::vector<korvane::live::HelpRow> rows{c.row};
        for (int pass = 0; pass < 3; ++pass)  // a fitted column takes its width from the frame before
            frames.frame({}, [&] {
                gui::key_grid(rows);
                const ImGuiTable* table = ImGui::TableFindByID(ImGui::GetID("##key grid"));
                ASSERT_TRUE(table);
                for (int i = 0; i < 3; ++i) {
                    got[i] = table->Columns[i].WidthGiven;
                    want[i] = c.widths[i]();
                }
            });
        for (int i = 0; i < 3; ++i) {
            EXPECT_GE(got[i], want[i].first - 0.01f) << c.name << " column " << i;
            EXPECT_LE(got[i], want[i].second + 0.01f) << c.name << " column " << i;
        }
    }
}

// A description too long for its column is cut and shows whole as a tooltip while its row is
// hovered; one that fits shows none.
TEST_F(PopUps, LongDescriptionsShowAsTooltips) {
    open(list_of({{"a", "Hall\t" + std::string(300, 'x')}, {"b", "Room\tshort"}}));
    ImGuiWindow* list = pop_up("Rooms");
    ASSERT_TRUE(list);
    ASSERT_FALSE(list->DC.ChildWindows.empty());
    const ImGuiWindow* rows = list->DC.ChildWindows[0];
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    frame({kit::PointerMove{rows->Pos.x + 300.0f, rows->Pos.y + 12.0f}});
    frame();
    EXPECT_TRUE(korvane_gui_test::Frames::tooltip_shown());
    frame({kit::PointerMove{rows->Pos.x + 300.0f, rows->Pos.y + 24.0f + spacing + 12.0f}});
    frame();
    EXPECT_FALSE(korvane_gui_test::Frames::tooltip_shown());
}

// The glyphs a window drew in the last frame, as boxes in points, with their colours: quads that
// sample the atlas away from its white pixel and its baked lines.
struct Glyph {
    ImRect box;
    ImU32 colour;
};
std::vector<Glyph> glyphs_of(const ImGuiWindow& window) {
    const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    const ImFontAtlasCustomRect& lines = atlas.CustomRects[atlas.PackIdLines];
    const auto in_lines = [&](ImVec2 uv) {
        const float x = uv.x / atlas.TexUvScale.x, y = uv.y / atlas.TexUvScale.y;
        return x >= lines.X && x <= lines.X + lines.Width && y >= lines.Y && y <= lines.Y + lines.Height;
    };
    std::vector<Glyph> out;
    const auto& v = window.DrawList->VtxBuffer;
    for (int i = 0; i + 3 < v.Size;) {
        const ImVec2 uv = v[i].uv;
        const bool quad = v[i].pos.y == v[i + 1].pos.y && v[i].pos.x == v[i + 3].pos.x && v[i].uv.x != v[i + 1].uv.x;
        if ((uv.x == atlas.TexUvWhitePixel.x && uv.y == atlas.TexUvWhitePixel.y) || in_lines(uv) || !quad) {
            ++i;
            continue;
        }
        out.push_back({ImRect(v[i].pos, v[i + 2].pos), v[i].col});
        i += 4;
    }
    return out;
}

// Characters that leave ink: all but spaces, each code point once.
std::size_t inked(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80 && c != ' ';
    return n;
}

// At a small and a large window, no text of the help's key grid runs past its column or the
// grid's inner edge, at the top of the list or scrolled to its end; the slot layers' hints wrap
// inside the pop-up, every letter of them drawn.
TEST_F(PopUps, PopUpTextStaysInsideItsColumns) {
    constexpr float SLACK = 0.5f;  // glyphs are moved to whole pixels
    for (const auto& [w, h] : {std::pair{1024.0f, 600.0f}, std::pair{1920.0f, 1080.0f}}) {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        width = w;
        height = h;
        open(Dialog{Dialog::List{.title = "Help", .kind = ListKind::KeyHelp}});
        ImGuiWindow* help = pop_up("Help");
        ASSERT_TRUE(help);
        ASSERT_FALSE(help->DC.ChildWindows.empty());
        ImGuiWindow* keys = help->DC.ChildWindows[0];
        ImGuiTable* grid = nullptr;
        for (int i = 0; i < ImGui::GetCurrentContext()->Tables.GetMapSize(); ++i)
            if (ImGuiTable* t = ImGui::GetCurrentContext()->Tables.TryGetMapData(i); t && t->OuterWindow == keys) grid = t;
        ASSERT_TRUE(grid);
        for (const bool end : {false, true}) {
            if (end) {
                ImGui::SetScrollY(keys, keys->ScrollMax.y);
                frame();
                frame();
            }
            const auto drawn = glyphs_of(*keys);
            ASSERT_GT(drawn.size(), 100u);
            for (const Glyph& g : drawn) {
                EXPECT_LE(g.box.Max.x, keys->InnerRect.Max.x + SLACK) << (end ? "end" : "top");
                for (int c = 0; c < 3; ++c) {
                    if (g.box.Min.x >= grid->Columns[c].MinX && g.box.Min.x < grid->Columns[c].MaxX) {
                        EXPECT_LE(g.box.Max.x, grid->Columns[c].MaxX + SLACK) << "column " << c;
                    }
                }
            }
        }
        app().dialog.reset();
        frame();

        open(Dialog{Dialog::Layers{.slot = 0}});
        ImGuiWindow* layers = nullptr;
        for (ImGuiWindow* win : ImGui::GetCurrentContext()->Windows)
            if (win->Active && std::string_view(win->Name).starts_with("###over the sheet/Slot A")) layers = win;
        ASSERT_TRUE(layers);
        const float inner = layers->InnerRect.Max.x - layers->WindowPadding.x;
        std::size_t dim = 0;
        for (const Glyph& g : glyphs_of(*layers)) {
            EXPECT_LE(g.box.Max.x, inner + SLACK);
            dim += g.colour == IM_COL32(126, 134, 148, 255);
        }
        std::size_t hints = inked("Every change is heard at once \u00b7 1 to 4: another slot \u00b7 Esc: close");
        for (std::string_view hint : {"What is on is what you hear; two or more on are layers.", "Its level in the mix.",
                                      "Its notes moved up or down by octaves.", "It plays everything this much later.",
                                      "Or tick the channels it listens to, pedals too."})
            hints += inked(hint);
        EXPECT_EQ(dim, hints);
        app().dialog.reset();
        frame();
    }
}

// The keys of the dialogs whose keys the window handles, one row per case.
TEST_F(PopUps, DialogKeys) {
    const std::string_view knob = "string_sustain";
    const double q = gui::curve_step(knob);
    struct Case {
        const char* name;
        std::function<void()> setup;
        KeyCode code;
        Modifiers mods;
        std::function<void()> check;
    };
    const auto question = [&] {
        app().dialog = Dialog{Dialog::Question{.button = "Discard and exit", .then = Then{Then::Exit{}}, .text = "?"}};
    };
    const auto curve = [&] { app().open_curve(knob); };
    const auto layers = [&](std::uint32_t row, std::uint32_t column) {
        return [this, row, column] { app().dialog = Dialog{Dialog::Layers{.slot = 0, .first = row, .second = column}}; };
    };
    const auto offset = [&](std::size_t bar) { return app().curve_values(knob)[bar] - app().sound.get(knob); };
    const auto at_layers = [&](std::size_t slot, std::uint32_t row, std::uint32_t column) {
        return [this, slot, row, column] {
            ASSERT_TRUE(app().dialog);
            const auto* l = app().dialog->as<Dialog::Layers>();
            ASSERT_TRUE(l);
            EXPECT_EQ(l->slot, slot);
            EXPECT_EQ(l->first, row);
            EXPECT_EQ(l->second, column);
        };
    };
    const auto closed = [&] { EXPECT_FALSE(app().dialog); };
    const std::vector<Case> cases{
        {"question Esc", question, {Kind::Esc}, {}, [&] { EXPECT_FALSE(app().dialog); EXPECT_FALSE(app().quit); }},
        {"question Enter", question, {Kind::Enter}, {}, [&] { EXPECT_TRUE(app().quit); }},
        {"about Enter", [&] { app().dialog = Dialog{Dialog::About{}}; }, {Kind::Enter}, {}, closed},
        {"about Esc", [&] { app().dialog = Dialog{Dialog::About{}}; }, {Kind::Esc}, {}, closed},
        {"result Enter stays", [&] { app().dialog = Dialog{Dialog::Rendered{}}; }, {Kind::Enter}, {},
         [&] { EXPECT_TRUE(app().dialog); }},
        {"result Esc", [&] { app().dialog = Dialog{Dialog::Rendered{}}; }, {Kind::Esc}, {}, closed},
        {"curve Left", curve, {Kind::Left}, {}, [&] { EXPECT_EQ(app().dialog->as<Dialog::KeyCurve>()->bar, 2u); }},
        {"curve Right at 7",
         [&] {
             curve();
             app().curve_dialog_bar(7);
         },
         {Kind::Right}, {}, [&] { EXPECT_EQ(app().dialog->as<Dialog::KeyCurve>()->bar, 7u); }},
        {"curve Up: five steps", curve, {Kind::Up}, {}, [&] { EXPECT_NEAR(offset(3), 5 * q, 1e-9); }},
        {"curve Shift+Down: one step", curve, {Kind::Down}, {.shift = true},
         [&] { EXPECT_NEAR(offset(3), -q, 1e-9); }},
        {"curve Enter keeps", curve, {Kind::Enter}, {}, closed},
        {"curve Esc cancels", curve, {Kind::Esc}, {},
         [&] {
             EXPECT_FALSE(app().dialog);
             EXPECT_NE(app().status.find("its curve is back as it was."), std::string::npos);
         }},
        {"layers Down", layers(0, 0), {Kind::Down}, {}, at_layers(0, 1, 0)},
        {"layers Down at the last row", layers(6, 3), {Kind::Down}, {}, at_layers(0, 6, 3)},
        {"layers Up at the first row", layers(0, 0), {Kind::Up}, {}, at_layers(0, 0, 0)},
        {"layers Right on the level", layers(1, 0), {Kind::Right}, {},
         [&] { EXPECT_EQ(app().status, "Slot A is at +1 dB in the mix."); }},
        {"layers Right on channels", layers(5, 7), {Kind::Right}, {}, at_layers(0, 5, 7)},
        {"layers Left on channels", layers(6, 2), {Kind::Left}, {}, at_layers(0, 6, 1)},
        {"layers Enter on a channel", layers(6, 2), {Kind::Enter}, {},
         [&] { EXPECT_EQ(app().status, "Slot A listens to channel 11."); }},
        {"layers space on the delay does nothing", layers(3, 0), KeyCode::character(U' '), {}, at_layers(0, 3, 0)},
        {"layers Enter on the delay closes", layers(3, 0), {Kind::Enter}, {}, closed},
        {"layers digit picks the slot", layers(2, 0), KeyCode::character(U'3'), {}, at_layers(2, 2, 0)},
        {"layers k closes", layers(2, 0), KeyCode::character(U'k'), {}, closed},
        {"layers Esc closes", layers(2, 0), {Kind::Esc}, {}, closed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app().dialog.reset();
        app().status.clear();
        app().quit = false;
        c.setup();
        key(c.code, c.mods);
        c.check();
        if (app().dialog && app().dialog->as<Dialog::KeyCurve>()) app().cancel_curve();
    }
}

TEST(ListLayout, RowsSplitAndAreaHeights) {
    const ListRow hall{"a", "(\u2022) Hall\tlarge and warm"};
    const auto line = gui::list_line(hall);
    EXPECT_EQ(line.left, "Hall");
    EXPECT_EQ(line.right, "large and warm");
    EXPECT_EQ(line.tick, gui::ListLine::Tick::On);
    EXPECT_EQ(gui::list_line({"a", "( ) Room"}).tick, gui::ListLine::Tick::Off);
    EXPECT_FALSE(gui::list_line({"a", "Room"}).right);
    EXPECT_TRUE(gui::list_line({"heading:x", "X"}).heading);
    EXPECT_FALSE(gui::list_line({"heading", "X"}).heading);

    EXPECT_EQ(gui::title_and_note("Files").second, std::nullopt);
    const auto [title, note] = gui::title_and_note("Files\nThe newest first.");
    EXPECT_EQ(title, "Files");
    EXPECT_EQ(note, "The newest first.");

    EXPECT_EQ(gui::rows_limit(600.0f, false, 53.0f), 422.0f);
    EXPECT_EQ(gui::rows_limit(600.0f, true, 53.0f), 552.0f - 193.0f);
    EXPECT_EQ(gui::rows_limit(150.0f, false, 53.0f), 72.0f);
    EXPECT_EQ(gui::rows_limit(5000.0f, false, 53.0f), 640.0f);
    std::vector<ListRow> many(40, ListRow{"k", "t"});
    EXPECT_EQ(gui::rows_estimate(many, 4.0f), 640.0f);
    EXPECT_EQ(gui::rows_estimate({{"heading:a", "A"}, {"b", "B"}}, 4.0f), 38.0f + 28.0f);
}

// Measured with the window's fonts: a cut text ends in "…" and fits; the caret counts
// characters, and a name wider than the field scrolls so the caret stays inside it.
TEST(ListLayout, CutsAndCaretWithTheWindowsFonts) {
    korvane_gui_test::Frames frames;
    frames.frame({}, [] {
        const gui::Font font{13.0f, gui::Family::Proportional};
        const auto [kept, cut] = gui::cut_to("a fairly long description of a sound", font, 60.0f);
        EXPECT_TRUE(cut);
        EXPECT_TRUE(kept.ends_with("\u2026"));
        EXPECT_LE(gui::width(kept, font), 60.0f);
        EXPECT_FALSE(gui::cut_to("short", font, 60.0f).second);

        // 3 × the 13.5-point row height + 2.
        EXPECT_NEAR(gui::about_height(), 3.0f * 13.5f + 2.0f, 0.01f);

        const gui::Font name{14.0f, gui::Family::Proportional};
        const auto at_start = gui::caret("Ébène", 0, 546.0f);
        EXPECT_EQ(at_start.scroll, 0.0f);
        EXPECT_EQ(at_start.x, 0.0f);
        // After two characters, not two bytes ("É" is two).
        EXPECT_NEAR(gui::caret("Ébène", 2, 546.0f).x, gui::width("Éb", name), 1e-4);
        const std::string wide(200, 'w');
        const auto end = gui::caret(wide, 200, 546.0f);
        EXPECT_GT(end.scroll, 0.0f);
        EXPECT_NEAR(end.x, 546.0f - 2.0f, 1e-3);
    });
}

TEST(QuestionTexts, TitleAndHint) {
    EXPECT_EQ(gui::question_title(Then{Then::Exit{}}), "Exit Korvane");
    EXPECT_EQ(gui::question_title(Then{Then::Load{"x"}}), "Open preset");
    EXPECT_EQ(gui::question_title(Then{Then::DeleteFile{}}), "Delete preset");
    EXPECT_EQ(gui::question_hint("Discard and exit"), "Enter: discard and exit \u00b7 Esc: cancel");
}

// The guide: the installed page beside the program, else the shared folder's, else the README;
// a folder named like the page is none; the shell's own full stop is not doubled.
TEST(Guide, FindsThePageOrFallsBack) {
    korvane_test::TempFolder dir{"guide"};
    const auto program = dir.path() / "bin" / "Korvane";
    std::filesystem::create_directories(dir.path() / "bin");
    const auto shared = dir.path() / "share";
    std::vector<std::string> opened;
    std::optional<std::string> fails;
    const korvane::live::guide::Opener open = [&](std::string_view target) -> std::expected<void, std::string> {
        opened.emplace_back(target);
        if (fails) return std::unexpected(*fails);
        return {};
    };
    const std::string readme = "file:///usr/share/doc/korvane/README.md";

    // Missing: the README opens, and says why.
    auto said = korvane::live::guide::open_from(program, shared, readme, open);
    EXPECT_EQ(opened, std::vector<std::string>{readme});
    EXPECT_EQ(said, "The user guide isn't installed beside Korvane (no help/index.html in " +
                        (dir.path() / "bin").string() + "), so the online guide is opening: " + readme);

    // A folder in its place counts as missing.
    std::filesystem::create_directories(dir.path() / "bin" / "help" / "index.html");
    opened.clear();
    said = korvane::live::guide::open_from(program, shared, readme, open);
    EXPECT_EQ(opened, std::vector<std::string>{readme});

    // In the shared folder, and then beside the program: opened, nothing said.
    std::filesystem::create_directories(shared / "help");
    std::ofstream(shared / "help" / "index.html") << "<html></html>";
    opened.clear();
    EXPECT_EQ(korvane::live::guide::open_from(program, shared, readme, open), std::nullopt);
    EXPECT_EQ(opened, std::vector<std::string>{(shared / "help" / "index.html").string()});

    // The shell fails: its full stop goes, ours stays the only one.
    fails = "xdg-open is not installed.";
    opened.clear();
    said = korvane::live::guide::open_from(program, shared, readme, open);
    EXPECT_EQ(said, "Can't open the user guide: xdg-open is not installed. It's at " + readme);

    // No program known (the plug-in): the reason names the product.
    fails.reset();
    said = korvane::live::guide::open_from(std::nullopt, shared, readme, open);
    EXPECT_NE(said->find("(no installed Korvane was found)"), std::string::npos);
}

TEST(About, CreditsAndAreaHeights) {
    const auto desktop = gui::credit_rows(false);
    const auto plugin = gui::credit_rows(true);
    EXPECT_EQ(desktop.size(), 18u);
    ASSERT_EQ(plugin.size(), 19u);
    EXPECT_EQ(plugin.back().text, "VST is a registered trademark of its owner.");
    std::vector<std::size_t> linked;
    for (std::size_t i = 0; i < desktop.size(); ++i)
        if (desktop[i].address) linked.push_back(i + 1);
    EXPECT_EQ(linked, (std::vector<std::size_t>{2, 3, 4, 6, 7, 8, 9}));
    EXPECT_EQ(gui::credits_height(300.0f), 80.0f);
    EXPECT_EQ(gui::credits_height(488.0f), 220.0f);
    EXPECT_EQ(gui::credits_height(400.0f), 132.0f);
    EXPECT_EQ(gui::credits_height(2000.0f), 220.0f);
}

// "Copied" shows after a copy of this opening, survives the credits and goes with the pop-up; a
// failed copy keeps an earlier success and says why.
TEST_F(PopUps, AboutCopiedRules) {
    open(Dialog{Dialog::About{}});
    app().run_action(Action::of(Action::Tag::CopyDetails));
    ASSERT_TRUE(app().dialog);
    EXPECT_TRUE(app().dialog->as<Dialog::About>()->copied);

    copy_fails = "the clipboard: xclip is missing.";
    app().run_action(Action::of(Action::Tag::CopyDetails));
    EXPECT_TRUE(app().dialog->as<Dialog::About>()->copied);
    EXPECT_EQ(app().status, "The details could not be copied: the clipboard: xclip is missing.");

    app().dialog = Dialog{Dialog::About{}};
    app().run_action(Action::of(Action::Tag::CopyDetails));
    EXPECT_FALSE(app().dialog->as<Dialog::About>()->copied);

    key(KeyCode{Kind::Esc});
    EXPECT_FALSE(app().dialog);
    app().run_action(Action::of(Action::Tag::Details));
    EXPECT_FALSE(app().dialog->as<Dialog::About>()->copied);
}

// The render result: Play and Show in folder keep it open; a failure names the file, with the
// shell's full stop dropped; any other press closes it.
TEST_F(PopUps, RenderResultPresses) {
    const auto path = dir.path() / "take 1.flac";
    open(Dialog{Dialog::Rendered{.path = path, .message = "Saved."}});
    ASSERT_TRUE(pop_up("Render to audio"));
    window->rendered_press(4);
    EXPECT_EQ(opened, std::vector<std::string>{path.string()});
    window->rendered_press(5);
    EXPECT_EQ(shown, std::vector<std::filesystem::path>{path});
    EXPECT_TRUE(app().dialog);
    EXPECT_TRUE(app().status.empty());

    open_fails = "could not open it: no such file.";
    window->rendered_press(4);
    EXPECT_EQ(app().status, "could not open it: no such file. The file is " + path.string() + ".");
    EXPECT_TRUE(app().dialog);
    window->rendered_press(3);
    EXPECT_FALSE(app().dialog);
}

}  // namespace
