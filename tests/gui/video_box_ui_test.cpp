#include <gtest/gtest.h>

#include "frame_fixture.hpp"
#include "korvane/live/gui/widgets.hpp"
#include "korvane/video/hand/ui/box_ui.hpp"

namespace {

using namespace korvane_gui_test;
namespace gui = korvane::live::gui;
using namespace korvane::video::hand;
using Colour3 = std::array<std::uint8_t, 3>;

// For a Letter key the character travels in detail. The ctrl flag marks this event alone, so a
// test that holds Ctrl down sets frames.mods as well.
kit::Event key(kit::Key k, bool down, bool ctrl = false, char32_t detail = 0) {
    kit::KeyEvent e;
    e.key = k;
    e.detail = detail;
    e.down = down;
    e.mods.ctrl = ctrl;
    return e;
}

// A press and its release, in two frames.
void tap(Frames& frames, kit::Key k, const std::function<void()>& draw) {
    frames.frame({key(k, true)}, draw);
    frames.frame({key(k, false)}, draw);
}
void click(Frames& frames, float x, float y, const std::function<void()>& draw) {
    // The pointer arrives and presses in the same frame, so the widget gets no hover-only frame
    // beforehand.
    frames.frame({move(x, y), press()}, draw);
    frames.frame({release()}, draw);
}

// Dialogs that stay open until the test answers them, counted.
struct Dialogs {
    int colours = 0;
    std::vector<korvane::chan::OneSender<std::optional<Colour3>>> open;
    std::vector<std::string> copied;
    // The callbacks capture this, so the Dialogs object must stay where it is and outlive the Asks
    // made from it.
    Asks asks() {
        Asks a;
        a.colour = [this](Colour3) {
            ++colours;
            auto [tx, rx] = korvane::chan::oneshot<std::optional<Colour3>>();
            // Holding the sender leaves the question unanswered until the test sends through it,
            // each sender answering one dialog.
            open.push_back(std::move(tx));
            return std::move(rx);
        };
        a.copy = [this](std::string_view text) -> std::expected<void, std::string> {
            copied.emplace_back(text);
            return {};
        };
        return a;
    }
};

TEST(VideoPositionRow, TheFocusedSliderTakesTheArrowsAndHoldsItsEnds) {
    Frames frames;
    std::int64_t position = 980;
    Fit fit = Fit::Sideways;
    float slider_x = 0;
    const auto draw = [&] {
        // The slider starts after the left label and one item spacing. Text can be measured only
        // while a frame is being built, hence the calculation in here.
        slider_x = gui::width("Left", {13.5f, gui::Family::Proportional}) + ImGui::GetStyle().ItemSpacing.x;
        position_row("Left", "Right", position, fit);
    };
    frames.frame({}, draw);
    tap(frames, kit::Key::Right, draw);
    EXPECT_EQ(position, 980) << "not focused yet";

    click(frames, slider_x + 290.0f, 10.0f, draw);
    EXPECT_NE(position, 980) << "the click moves it";
    // The click has set a position of its own, so the value is put back near the upper end before
    // the arrows are tried.
    position = 980;
    for (int i = 0; i < 3; ++i) tap(frames, kit::Key::Right, draw);
    // The third step may not carry the value past 1000. Up then takes 50 off, to 950.
    EXPECT_EQ(position, 1000);
    tap(frames, kit::Key::Up, draw);
    EXPECT_EQ(position, 950);
    tap(frames, kit::Key::Home, draw);
    EXPECT_EQ(position, 0);

    // A click elsewhere takes the keys back.
    click(frames, 1200.0f, 600.0f, draw);
    tap(frames, kit::Key::End, draw);
    // End would have raised this to 1000 had the slider still held the focus.
    EXPECT_EQ(position, 0);

    // A picture that fits exactly cannot be moved.
    fit = Fit::Exact;
    // This click lands on the track and would both move the value and give the slider the keys if
    // the row still answered.
    click(frames, slider_x + 150.0f, 10.0f, draw);
    tap(frames, kit::Key::End, draw);
    EXPECT_EQ(position, 0);
}

TEST(VideoNoteRow, OneColourDialogForTwoClicksAndACancelKeepsThePreviousColour) {
    Frames frames;
    Dialogs dialogs;
    const Asks asks = dialogs.asks();
    VideoBox box(Request{}, Choices{}, std::nullopt);
    box.choices.picture = "/pictures/sea.jpg";
    box.choices.note = NoteColour{Way::Eyedropper, {10, 20, 30}};
    // The box's own frames only take the answers here: its making stage draws no choices.
    box.stage.now = Stage::Running{};
    float x = 0;
    const auto draw = [&] {
        const gui::Font label{13.0f, gui::Family::Proportional};
        const float spacing = ImGui::GetStyle().ItemSpacing.x;
        // The middle of the second button: the whole first button (its label plus 26), the
        // spacing, then half of the second. The clicks use y 13, half of a 26 point height.
        x = gui::width("From the picture", label) + 26.0f + spacing + (gui::width("Choose color\u2026", label) + 26.0f) / 2;
        note_row(box, asks);
    };
    frames.frame({}, draw);
    click(frames, x, 13.0f, draw);
    // The first dialog is still open, so this click must not open another.
    click(frames, x, 13.0f, draw);
    EXPECT_EQ(dialogs.colours, 1);
    // The click alone switches the way to Picker, while the colour stays as it was until an answer
    // comes.
    EXPECT_EQ(box.choices.note, (NoteColour{Way::Picker, {10, 20, 30}}));

    // The answer is taken by the box's frame: a cancel changes nothing and ends the wait.
    const auto whole_box = [&] { box_ui(box, asks); };
    ASSERT_EQ(dialogs.open.size(), 1u);
    dialogs.open[0].send(std::nullopt);
    frames.frame({}, whole_box);
    // With the pending answer cleared, the button can open a dialog again, which the next click
    // relies on.
    EXPECT_FALSE(box.colour_answer);
    EXPECT_EQ(box.choices.note, (NoteColour{Way::Picker, {10, 20, 30}}));

    // A chosen colour becomes the picker's and is kept for the picture.
    frames.frame({}, draw);
    click(frames, x, 13.0f, draw);
    ASSERT_EQ(dialogs.open.size(), 2u);
    dialogs.open[1].send(Colour3{200, 100, 0});
    frames.frame({}, whole_box);
    EXPECT_EQ(box.choices.note, (NoteColour{Way::Picker, {200, 100, 0}}));
    // The colour is also stored under the picture's path, apart from the current note.
    EXPECT_EQ(box.choices.colours.at("/pictures/sea.jpg").colour, (Colour3{200, 100, 0}));
}

TEST(VideoSavedView, ClickOrCtrlCCopiesThePathAsText) {
    Frames frames;
    Dialogs dialogs;
    const Asks asks = dialogs.asks();
    CopyState copy;
    // The byte 0xff is not valid UTF-8, so the copied text must carry the replacement character in
    // its place.
    const std::filesystem::path path = "/home/me/Documents/Korvane/videos/Caf\xff.mp4";
    std::optional<std::uint8_t> pressed;
    const auto draw = [&] {
        if (auto p = saved_ui("Video saved", path, std::nullopt, copy, "Open", asks)) pressed = p;
    };
    frames.frame({}, draw);
    EXPECT_FALSE(copy.at);
    frames.mods.ctrl = true;
    frames.frame({key(kit::Key::Letter, true, true, 'c')}, draw);
    frames.frame({key(kit::Key::Letter, false, true, 'c')}, draw);
    // Ctrl is let go so that the click below is a plain one.
    frames.mods.ctrl = false;
    ASSERT_EQ(dialogs.copied.size(), 1u);
    EXPECT_EQ(dialogs.copied[0], "/home/me/Documents/Korvane/videos/Caf\uFFFD.mp4");
    ASSERT_TRUE(copy.at);
    EXPECT_TRUE(copy.result);

    // The path's box, under the title.
    click(frames, 100.0f, 38.0f, draw);
    EXPECT_EQ(dialogs.copied.size(), 2u);
    // Copying is handled inside the view and is not reported to the caller as a button press.
    EXPECT_FALSE(pressed);
}

// Every stage draws without a press until one is made; a chosen picture that can no longer be
// read is dropped by the box's frame with the reason shown.
TEST(VideoBoxUi, EveryStageDrawsAndAnUnreadablePictureIsDropped) {
    Frames frames;
    Dialogs dialogs;
    const Asks asks = dialogs.asks();
    Request request;
    request.midi = "/songs/First Light.mid";
    request.title = "First Light";
    VideoBox box(request, Choices{}, 61.4);
    box.choices.picture = "/nowhere/sea.jpg";
    std::optional<std::uint8_t> pressed;
    const auto draw = [&] {
        // Keeps a press from whichever frame reports it, so one check at the end covers all the
        // stages.
        if (auto p = box_ui(box, asks)) pressed = p;
    };
    frames.frame({}, draw);
    EXPECT_FALSE(box.choices.picture);
    ASSERT_TRUE(box.picture_problem);
    EXPECT_NE(box.picture_problem->find("sea.jpg"), std::string::npos) << *box.picture_problem;
    for (Stage stage : {Stage{Stage::Running{42, "1:05 left"}}, Stage{Stage::Saved{"/v/First_Light.mp4", "Saved"}},
                        Stage{Stage::Failed{"The disk is full."}}, Stage{}}) {
        box.stage = stage;
        // The second frame draws the stage over what the first one left behind, still without
        // input.
        frames.frame({}, draw);
        frames.frame({}, draw);
    }
    EXPECT_FALSE(pressed);
}

}  // namespace
