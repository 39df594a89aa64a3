/*
 * Checks the two steps that lead from raw window events to an action, comparing plain values
 * without opening a window or building an application. First gui::translate turns a frame's events
 * into typed codes and pastes; then gui::main_key turns one code, its modifiers and a KeyView into
 * the effect the main window should carry out. Fixed tables cover the translation and the key map
 * for one view. The last test changes a single view as it goes, so the order of its checks
 * matters.
 */
#include <gtest/gtest.h>

#include "korvane/live/gui/keys.hpp"

namespace {

namespace gui = korvane::live::gui;
namespace kit = korvane::live::gui::kit;
using korvane::live::KeyCode;
using korvane::live::Modifiers;
using Kind = KeyCode::Kind;

// Each constant but the empty one sets a single flag; rows that need two held at once spell them
// out in place, as in {.ctrl = true, .alt = true}.
constexpr Modifiers NONE{};
constexpr Modifiers SHIFT{.shift = true};
constexpr Modifiers CTRL{.ctrl = true};
constexpr Modifiers ALT{.alt = true};

// The detail holds the letter for Key::Letter and the number for Key::Function. The two flags at
// the end tell presses apart: down with repeat is a held key, down = false is a release.
kit::Event key(kit::Key k, Modifiers mods = {}, char32_t detail = 0, bool down = true, bool repeat = false) {
    return kit::KeyEvent{k, detail, down, repeat, mods};
}
// Wrapping in Typed lets codes stand in the same expected list as gui::Pasted.
gui::Typed code(KeyCode c, Modifiers mods = {}) { return gui::Keyed{c, mods}; }
gui::Typed ch(char32_t c, Modifiers mods = {}) { return gui::Keyed{KeyCode::character(c), mods}; }

TEST(Translate, KeysTextAndPasteBecomeCodesInOrder) {
    struct Case {
        const char* what;
        std::vector<kit::Event> events;
        std::vector<gui::Typed> codes;
    };
    // Events that must yield nothing sit among those that do, so a code too many fails the row as
    // surely as a missing one: eight function keys give four codes. In the text row ten characters
    // go in and five come out, U+00A0 being the first kept after the control range. The literal
    // "\xff" "b" is split because a hex escape would otherwise swallow the b as another digit. The
    // blank paste still yields an empty Pasted rather than vanishing.
    const std::vector<Case> cases{
        {"arrows, presses and repeats only",
         {key(kit::Key::Right), key(kit::Key::Right, NONE, 0, true, true), key(kit::Key::Right, NONE, 0, false),
          key(kit::Key::Up, SHIFT)},
         {code({Kind::Right}), code({Kind::Right}), code({Kind::Up}, SHIFT)}},
        {"the named keys",
         {key(kit::Key::Escape), key(kit::Key::Tab), key(kit::Key::Backspace), key(kit::Key::Enter),
          key(kit::Key::Delete), key(kit::Key::Home), key(kit::Key::End), key(kit::Key::PageUp, ALT),
          key(kit::Key::PageDown), key(kit::Key::Down), key(kit::Key::Left)},
         {code({Kind::Esc}), code({Kind::Tab}), code({Kind::Backspace}), code({Kind::Enter}), code({Kind::Delete}),
          code({Kind::Home}), code({Kind::End}), code({Kind::PageUp}, ALT), code({Kind::PageDown}),
          code({Kind::Down}), code({Kind::Left})}},
        {"F1, F2, F5, F6 only",
         {key(kit::Key::Function, NONE, 1), key(kit::Key::Function, NONE, 3), key(kit::Key::Function, NONE, 2),
          key(kit::Key::Function, NONE, 4), key(kit::Key::Function, NONE, 5), key(kit::Key::Function, NONE, 6),
          key(kit::Key::Function, NONE, 7), key(kit::Key::Function, NONE, 12)},
         {code(KeyCode::function(1)), code(KeyCode::function(2)), code(KeyCode::function(5)),
          code(KeyCode::function(6))}},
        {"Ctrl+Q and Ctrl+R from the key, Q and R without Ctrl and Space from text",
         {key(kit::Key::Letter, CTRL, 'q'), key(kit::Key::Letter, CTRL, 'r'), key(kit::Key::Letter, NONE, 'q'),
          key(kit::Key::Letter, CTRL, 'x'), key(kit::Key::Space), key(kit::Key::Insert)},
         {ch('q', CTRL), ch('r', CTRL)}},
        {"text with the frame's modifiers, control characters left out",
         {kit::TextEvent{"a \x01\x7f\u0080\u009f\u00a0\u00a3\U0001F3B8\t"}},
         {ch('a', SHIFT), ch(' ', SHIFT), ch(U'\u00a0', SHIFT), ch(U'\u00a3', SHIFT), ch(U'\U0001F3B8', SHIFT)}},
        {"broken UTF-8 reads as the replacement character", {kit::TextEvent{"\xff" "b"}},
         {ch(U'\uFFFD', SHIFT), ch('b', SHIFT)}},
        {"a paste trimmed and without control characters",
         {kit::PasteEvent{"  \tWarm\x01 pad\r\n"}, kit::PasteEvent{" \n "}},
         {gui::Pasted{U"Warm pad"}, gui::Pasted{}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SHIFT stands for the modifiers of the frame. Only text takes them, having none of its
        // own; key events keep those they carry, so the plain Right press is expected without
        // Shift although SHIFT is passed here.
        EXPECT_EQ(gui::translate(c.events, SHIFT), c.codes);
    }
}

TEST(MainKeys, EveryRowWithItsFiltersAndShiftForms) {
    gui::KeyView view;
    // Slider 3 of 10 has neighbours on both sides, so Up gives 2 and Down gives 4 without touching
    // either end.
    view.selected = 3;
    view.visible = 10;
    // The rows for l and k expect this 2 as the second number of their Run.
    view.edited_slot = 2;
    using gui::Run;
    // An effect written as {} is the default KeyEffect, expected where a key does nothing.
    struct Case {
        KeyCode code;
        Modifiers mods;
        gui::KeyEffect effect;
    };
    const auto c = [](char32_t ch) { return KeyCode::character(ch); };
    // Digits count from zero: '1' gives Run{47, 0} and '4' gives Run{47, 3}, while '5' is a key
    // apart with Run{35}. With Shift the same positions go to 55, whether the digit or its symbol
    // arrives. Since symbols differ by keyboard, '@' and '"' both mean position 1, and '#', '£'
    // and '§' position 2. '"' and '§' count only with Shift, but '#' also without it.
    const std::vector<Case> cases{
        {{Kind::Left}, NONE, gui::Adjust{-0.05}},
        {{Kind::Right}, NONE, gui::Adjust{0.05}},
        {{Kind::Right}, CTRL, gui::Adjust{0.05}},
        {{Kind::Right}, ALT, gui::Adjust{0.05}},
        {{Kind::Right}, SHIFT, gui::Nudge{1}},
        {{Kind::Left}, SHIFT, gui::Nudge{-1}},
        {{Kind::Up}, NONE, gui::Select{2}},
        {{Kind::Down}, NONE, gui::Select{4}},
        {{Kind::PageUp}, NONE, {}},
        {{Kind::PageUp}, {.ctrl = true, .alt = true}, Run{29}},
        {{Kind::PageDown}, {.shift = true, .alt = true}, Run{30}},
        {{Kind::PageDown}, CTRL, {}},
        {{Kind::Enter}, NONE, Run{45}},
        {{Kind::Esc}, NONE, {}},
        {{Kind::Esc}, SHIFT, {}},
        {{Kind::Esc}, CTRL, gui::SetQuit{true}},
        {KeyCode::function(1), NONE, Run{17}},
        {KeyCode::function(2), NONE, Run{25}},
        {KeyCode::function(5), NONE, Run{6}},
        {KeyCode::function(6), NONE, {}},
        {{Kind::Home}, NONE, {}},
        {{Kind::End}, NONE, {}},
        {{Kind::Tab}, NONE, {}},
        {{Kind::Delete}, NONE, {}},
        {{Kind::Backspace}, NONE, {}},
        {c('?'), NONE, Run{17}},
        {c('h'), NONE, Run{17}},
        {c('H'), SHIFT, {}},
        {c('+'), SHIFT, Run{32}},
        {c('='), NONE, Run{32}},
        {c('-'), NONE, Run{31}},
        {c(' '), NONE, Run{6}},
        {c('1'), NONE, Run{47, 0}},
        {c('4'), NONE, Run{47, 3}},
        {c('2'), SHIFT, Run{55, 1}},
        {c('!'), SHIFT, Run{55, 0}},
        {c('@'), SHIFT, Run{55, 1}},
        {c('"'), SHIFT, Run{55, 1}},
        {c('"'), NONE, {}},
        {c('#'), NONE, Run{55, 2}},
        {c(U'£'), SHIFT, Run{55, 2}},
        {c(U'§'), SHIFT, Run{55, 2}},
        {c(U'§'), NONE, {}},
        {c('$'), SHIFT, Run{55, 3}},
        {c('p'), NONE, Run{0}},
        {c('P'), SHIFT, Run{28}},
        {c('s'), NONE, Run{1}},
        {c('m'), NONE, Run{2}},
        {c('O'), SHIFT, Run{4}},
        {c('o'), NONE, Run{5}},
        {c('x'), NONE, Run{7}},
        {c('['), NONE, Run{11}},
        {c(']'), NONE, Run{12}},
        {c('r'), NONE, Run{13}},
        {c('r'), CTRL, Run{15}},
        {c('R'), SHIFT, Run{14}},
        {c('v'), NONE, Run{18}},
        {c('d'), NONE, Run{19}},
        {c('u'), NONE, Run{20}},
        {c('b'), NONE, Run{21}},
        {c('a'), NONE, Run{26, 0}},
        {c('g'), NONE, Run{26, 1}},
        {c('f'), NONE, Run{27}},
        {c('5'), NONE, Run{35}},
        {c('%'), SHIFT, Run{36}},
        {c('w'), NONE, Run{37}},
        {c('W'), SHIFT, Run{38}},
        {c('z'), NONE, Run{40}},
        {c('n'), NONE, Run{43}},
        {c('c'), NONE, Run{44}},
        {c('c'), CTRL, gui::SetQuit{true}},
        {c(','), NONE, Run{46, -5}},
        {c('.'), NONE, Run{46, 5}},
        {c('l'), NONE, Run{48, 2}},
        {c('k'), NONE, Run{49, 2}},
        {c('q'), NONE, {}},
        {c('Q'), SHIFT, {}},
        {c('q'), CTRL, Run{16}},
        {c('~'), SHIFT, gui::CurveKey{}},
        {c('y'), NONE, {}},
        {c(U'é'), NONE, {}},
    };
    for (const Case& k : cases) {
        // Kind and value are cast to print as numbers; together with the modifiers they identify
        // the failing row.
        SCOPED_TRACE(testing::Message() << static_cast<int>(k.code.kind) << " " << static_cast<std::uint32_t>(k.code.value)
                                        << " shift " << k.mods.shift << " ctrl " << k.mods.ctrl << " alt "
                                        << k.mods.alt);
        // EXPECT_EQ adds no tolerance, so the 0.05 of the arrow rows is compared by KeyEffect's
        // own equality.
        EXPECT_EQ(gui::main_key(k.code, k.mods, view), k.effect);
    }
}

// Fields set here stay set for the checks that follow: file_running and host are still true at the
// end. A check put in the middle runs with all that was set above it.
TEST(MainKeys, StateDependentRows) {
    gui::KeyView view;
    view.visible = 5;
    // Up at the first slider and Down at the last stay put; no sliders at all stay at 0.
    EXPECT_EQ(gui::main_key({Kind::Up}, NONE, view), gui::KeyEffect{gui::Select{0}});
    // With 5 visible, 4 is the last index, so Down may not give 5.
    view.selected = 4;
    EXPECT_EQ(gui::main_key({Kind::Down}, NONE, view), gui::KeyEffect{gui::Select{4}});
    view.visible = 0;
    // Put back to 0 because an empty view has no slider 4; Down must then not move to 1 either.
    view.selected = 0;
    EXPECT_EQ(gui::main_key({Kind::Down}, NONE, view), gui::KeyEffect{gui::Select{0}});
    // Fine mode makes the plain arrows step.
    view.fine = true;
    // The table expects Adjust{0.05} for this same key; fine mode gives what Shift+Right gives
    // there.
    EXPECT_EQ(gui::main_key({Kind::Right}, NONE, view), gui::KeyEffect{gui::Nudge{1}});
    // F5 starts, F6 stops: each only in its own state.
    view.file_running = true;
    // The reverse of the table, where F5 gives Run{6} and F6 nothing. Both keys share one action,
    // so the state decides which of them may run it.
    EXPECT_EQ(gui::main_key(KeyCode::function(5), NONE, view), gui::KeyEffect{});
    EXPECT_EQ(gui::main_key(KeyCode::function(6), NONE, view), gui::KeyEffect{gui::Run{6}});
    // The host's window keeps running: quitting keys clear the flag, Ctrl+Q does nothing.
    view.host = true;
    // SetQuit{false} is an effect of its own, not the empty one: the flag is actively cleared
    // where the table, without a host, expects it to be set.
    EXPECT_EQ(gui::main_key({Kind::Esc}, CTRL, view), gui::KeyEffect{gui::SetQuit{false}});
    EXPECT_EQ(gui::main_key(KeyCode::character('c'), CTRL, view), gui::KeyEffect{gui::SetQuit{false}});
    EXPECT_EQ(gui::main_key(KeyCode::character('q'), CTRL, view), gui::KeyEffect{});
    // The curve key names the knob only when it takes a curve.
    for (std::string knob : {"string_sustain", "string_hf", "pluck_soft", "pluck_point"}) {
        view.selected_knob = knob;
        // Here '~' comes without Shift and in the table with it; both must be taken as the curve
        // key.
        EXPECT_EQ(gui::main_key(KeyCode::character('~'), NONE, view), gui::KeyEffect{gui::CurveKey{knob}});
    }
    view.selected_knob = "gain";
    // A knob without a curve still gives a CurveKey, only with no name in it, so the key press can
    // be answered with a message instead of being ignored.
    EXPECT_EQ(gui::main_key(KeyCode::character('~'), NONE, view), gui::KeyEffect{gui::CurveKey{}});
}

}  // namespace
