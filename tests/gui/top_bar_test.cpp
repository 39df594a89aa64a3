#include <gtest/gtest.h>

#include <vector>

#include "korvane/live/gui/screen_geometry.hpp"

namespace {

namespace gui = korvane::live::gui;
using C = gui::TopControl;
using Tag = korvane::live::Action::Tag;

// Two clicks reported in one frame on the top bar run one action: the delay buttons first, then
// the output chooser, then Fine, then of the entries the one further right.
TEST(TopBar, TwoClicksInOneFrameRunOneAction) {
    struct Case {
        std::vector<C> clicked;
        Tag acts;
    } const cases[] = {
        {{C::Fine, C::DelayLess}, Tag::DelayLess},
        {{C::DelayMore, C::DelayLess}, Tag::DelayLess},
        {{C::Output, C::DelayMore}, Tag::DelayMore},
        {{C::Fine, C::Output}, Tag::ChooseOutput},
        {{C::Preset, C::Fine}, Tag::Fine},
        {{C::Preset, C::File}, Tag::ChooseMidiFile},
        {{C::MidiIn, C::Osc}, Tag::OscNow},
        {{C::PreviousPreset, C::NextPreset}, Tag::NextPreset},
        {{C::Preset, C::PreviousPreset}, Tag::PreviousPreset},
        {{C::NextPreset, C::MidiIn}, Tag::ChooseMidiIn},
    };
    for (const Case& c : cases) {
        const auto action = gui::top_bar_action(c.clicked);
        ASSERT_TRUE(action);
        EXPECT_EQ(action->tag, c.acts) << static_cast<int>(c.acts);
    }
    EXPECT_FALSE(gui::top_bar_action({}));
}

}  // namespace
