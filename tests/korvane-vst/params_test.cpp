// The instrument's four parameters, their texts and MIDI controllers, and how an edit in the
// editor reaches the host's component handler.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "host_fakes.hpp"
#include "korvane_vst/host.hpp"
#include "korvane_vst/plugin.hpp"

namespace v = korvane_vst::vst3;
using korvane_vst::Plugin;
using korvane_vst::testing::LoggingHandler;

namespace {

// Runs a freshly created plug-in object through its controller methods, mostly with tables that
// pair each input with the expected result code and out value. Out values start from a marker
// (0xAB bytes, "untouched", 42 or 77), so that a write by a refused call shows up. The TellEdit
// tests go on to sequences: a LoggingHandler is set on the plug-in, tell_edit is called on the
// record that host() gives, and the handler's call log and reference count are compared along the
// way.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Holds the one reference that create() hands over and gives it back when the test ends, also when
// an ASSERT returns early. Keep one per object and do not copy it: a copy holds the same pointer
// and would release that reference again.
struct PluginRef {
    Plugin* p = Plugin::create();
    ~PluginRef() { p->release(); }
    Plugin* operator->() const { return p; }
};

TEST(Parameters, TheirDescriptions) {
    PluginRef plugin;
    EXPECT_EQ(plugin->getParameterCount(), 4);
    // A row's position is the index asked for, and here the ids run 0 to 3 in the same order.
    // Steps and flags are compared as exact numbers, so one added flag bit fails the test.
    const struct {
        v::ParamID id;
        std::u16string title;
        v::int32 steps;
        v::int32 flags;
    } expected[] = {
        {0, u"Sustain pedal", 0, 1},
        {1, u"All sound off", 1, 16},
        {2, u"All notes off", 1, 16},
        {3, u"Sound edited", 1, 16},
    };
    for (v::int32 i = 0; i < 4; ++i) {
        v::ParameterInfo info;
        // The fill makes unset fields visible: the checks for empty units, a default of 0.0 and
        // unit id 0 pass only if the call wrote those fields.
        std::memset(&info, 0xAB, sizeof info);
        ASSERT_EQ(plugin->getParameterInfo(i, &info), v::kResultOk);
        EXPECT_EQ(info.id, expected[i].id);
        EXPECT_EQ(std::u16string(info.title), expected[i].title);
        EXPECT_EQ(std::u16string(info.shortTitle), expected[i].title);
        EXPECT_EQ(info.units[0], u'\0');
        EXPECT_EQ(info.title[127], u'\0');  // zero-filled behind the text
        EXPECT_EQ(info.stepCount, expected[i].steps);
        EXPECT_EQ(info.flags, expected[i].flags);
        EXPECT_EQ(info.defaultNormalizedValue, 0.0);
        EXPECT_EQ(info.unitId, 0);
    }
    // One past the last index and one before the first. The id must still read as four marker
    // bytes afterwards.
    for (const v::int32 bad : {4, -1}) {
        v::ParameterInfo info;
        std::memset(&info, 0xAB, sizeof info);
        EXPECT_EQ(plugin->getParameterInfo(bad, &info), v::kInvalidArgument);
        EXPECT_EQ(info.id, 0xABABABABu);
    }
    EXPECT_EQ(plugin->getParameterInfo(0, nullptr), v::kInvalidArgument);
}

TEST(Parameters, ValueToText) {
    PluginRef plugin;
    // The text is the value times 127, rounded and kept within 0 to 127, so 2.0 reads 127 and -3.0
    // reads 0. The two half rows pin the rounding together: 63.5 must give 64, which truncation
    // would miss, and 0.5 must give 0, which rounding halves up would miss. Parameters 1 and 3
    // have no such text and are refused.
    const struct {
        v::ParamID id;
        double value;
        v::tresult result;
        std::u16string text;
    } cases[] = {
        {0, 0.5, v::kResultOk, u"64"},    // 63.5: halves go to the even neighbour
        {0, 0.0, v::kResultOk, u"0"},     {0, 1.0, v::kResultOk, u"127"},
        {0, 2.0, v::kResultOk, u"127"},   {0, -3.0, v::kResultOk, u"0"},
        {0, 0.5 / 127.0, v::kResultOk, u"0"},  // 0.5 to 0, the even one
        {0, 1.5 / 127.0, v::kResultOk, u"2"},
        {0, 1.6 / 127.0, v::kResultOk, u"2"},
        {0, kNaN, v::kResultOk, u"0"},    {0, kInf, v::kResultOk, u"127"},
        {1, 0.5, v::kInvalidArgument, u"untouched"},
        {3, 0.5, v::kInvalidArgument, u"untouched"},
    };
    for (const auto& c : cases) {
        v::String128 text{};
        // copy writes the nine letters without a terminator; the zero-filled array supplies it.
        std::u16string(u"untouched").copy(text, 9);
        EXPECT_EQ(plugin->getParamStringByValue(c.id, c.value, text), c.result) << c.value;
        EXPECT_EQ(std::u16string(text), c.text) << c.value;
    }
    EXPECT_EQ(plugin->getParamStringByValue(0, 0.5, nullptr), v::kInvalidArgument);
}

TEST(Parameters, TextToValue) {
    PluginRef plugin;
    // The number is divided by 127 and held to 0..1: 254 gives 2 and becomes 1.0, 12.7e1 is 127
    // and gives 1.0, -5 becomes 0.0. Infinities land on the ends, but NaN is refused, although the
    // opposite direction shows it as 0.
    const struct {
        v::ParamID id;
        std::u16string text;
        v::tresult result;
        double value;  // the out value, 42 when it must stay unwritten
    } cases[] = {
        {0, u" 64 ", v::kResultOk, 64.0 / 127.0},
        {0, u"\t64\u00A0\u3000", v::kResultOk, 64.0 / 127.0},  // Unicode white space trimmed too
        {0, u"254", v::kResultOk, 1.0},
        {0, u"-5", v::kResultOk, 0.0},
        {0, u"12.7e1", v::kResultOk, 1.0},
        {0, u"inf", v::kResultOk, 1.0},
        {0, u"-inf", v::kResultOk, 0.0},
        {0, u"nan", v::kInvalidArgument, 42.0},
        {0, u"abc", v::kInvalidArgument, 42.0},
        {0, u"", v::kInvalidArgument, 42.0},
        {0, u"6 4", v::kInvalidArgument, 42.0},
        {0, std::u16string(1, char16_t(0xD800)) + u"1", v::kInvalidArgument, 42.0},  // lone surrogate
        {1, u"64", v::kInvalidArgument, 42.0},
    };
    for (const auto& c : cases) {
        // The rows are const, so a copy provides the writable characters the call takes.
        std::u16string text = c.text;
        double out = 42.0;
        EXPECT_EQ(plugin->getParamValueByString(c.id, text.data(), &out), c.result);
        EXPECT_DOUBLE_EQ(out, c.value);
    }
    char16_t text[] = u"64";
    double out = 0;
    EXPECT_EQ(plugin->getParamValueByString(0, nullptr, &out), v::kInvalidArgument);
    EXPECT_EQ(plugin->getParamValueByString(0, text, nullptr), v::kInvalidArgument);
}

TEST(Parameters, SetAndGetNormalized) {
    PluginRef plugin;
    // The rows run in order on one object, so each starts from what the last one left. Both NaN
    // rows follow a nonzero value (1.7 and 0.3), so reading 0.0 shows that NaN was stored as zero
    // and not skipped. Parameter 3 is held to 0..1; 1 and 2 accept a value but still read 0.0.
    const struct {
        v::ParamID id;
        double set;
        v::tresult result;
        double got;
    } cases[] = {
        {0, 0.25, v::kResultOk, 0.25}, {0, 1.7, v::kResultOk, 1.7},  // the pedal keeps what it is given
        {0, kNaN, v::kResultOk, 0.0},  {0, -2.0, v::kResultOk, -2.0},
        {3, 1.7, v::kResultOk, 1.0},   {3, -0.2, v::kResultOk, 0.0},
        {3, 0.3, v::kResultOk, 0.3},   {3, kNaN, v::kResultOk, 0.0},
        {1, 0.9, v::kResultOk, 0.0},   {2, 0.9, v::kResultOk, 0.0},
        {4, 0.9, v::kInvalidArgument, 0.0}, {7, 0.9, v::kInvalidArgument, 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plugin->setParamNormalized(c.id, c.set), c.result) << c.id << " " << c.set;
        EXPECT_EQ(plugin->getParamNormalized(c.id), c.got) << c.id << " " << c.set;
    }
    EXPECT_EQ(plugin->getParamNormalized(0x7FFFFFFF), 0.0);
    // Plain and normalized are the same numbers for every parameter.
    for (const v::ParamID id : {0u, 3u, 99u}) {
        // Neither the id nor the range is checked here: 99 is no parameter and 5.5 lies outside
        // 0..1, yet the number comes back unchanged.
        EXPECT_EQ(plugin->normalizedParamToPlain(id, 0.37), 0.37);
        EXPECT_EQ(plugin->plainParamToNormalized(id, 5.5), 5.5);
    }
}

TEST(Parameters, MidiControllers) {
    PluginRef plugin;
    // Controllers 64, 120 and 123 map to parameters 0, 1 and 2 on event bus 0, tried on low,
    // middle and high channels. Another bus or controller gives kResultFalse and leaves the id at
    // 77.
    const struct {
        v::int32 bus;
        v::int16 channel;
        v::int16 controller;
        v::tresult result;
        v::ParamID id;
    } cases[] = {
        {0, 9, 64, v::kResultOk, 0},     {0, 0, 120, v::kResultOk, 1},
        {0, 15, 123, v::kResultOk, 2},   {0, 0, 1, v::kResultFalse, 77},
        {1, 0, 64, v::kResultFalse, 77}, {0, 0, 121, v::kResultFalse, 77},
    };
    for (const auto& c : cases) {
        v::ParamID id = 77;
        EXPECT_EQ(plugin->getMidiControllerAssignment(c.bus, c.channel, c.controller, &id), c.result);
        EXPECT_EQ(id, c.id);
    }
    // A null out pointer gets kResultFalse here, not the kInvalidArgument of the info and text
    // calls.
    EXPECT_EQ(plugin->getMidiControllerAssignment(0, 0, 64, nullptr), v::kResultFalse);
}

// An edit in the editor, told to handlers of both kinds and to none.
TEST(TellEdit, FlipsTheValueAndSendsOneCompleteEditInOrder) {
    for (const bool dirty_too : {true, false}) {
        SCOPED_TRACE(dirty_too ? "with IComponentHandler2" : "without IComponentHandler2");
        PluginRef plugin;
        // This local is declared after the plug-in and so is destroyed before it. The plug-in must
        // have let go of it by then, which terminate does below.
        LoggingHandler handler(dirty_too);
        ASSERT_EQ(plugin->setComponentHandler(&handler), v::kResultOk);
        EXPECT_EQ(handler.refs(), 2);

        // 1.7 is stored as 1.0, so the first edit flips to 0.0 and the second back to 1.0. That is
        // why the expected log lists 0.000000 first.
        ASSERT_EQ(plugin->setParamNormalized(3, 1.7), v::kResultOk);
        korvane_vst::tell_edit(*plugin->host());
        EXPECT_EQ(plugin->getParamNormalized(3), 0.0);
        korvane_vst::tell_edit(*plugin->host());
        EXPECT_EQ(plugin->getParamNormalized(3), 1.0);

        std::vector<std::string> want;
        for (const char* value : {"0.000000", "1.000000"}) {
            if (dirty_too) want.push_back("setDirty 1");
            want.push_back("beginEdit 3");
            want.push_back(std::string("performEdit 3 ") + value);
            want.push_back("endEdit 3");
        }
        EXPECT_EQ(handler.calls, want);
        EXPECT_EQ(handler.refs(), 2) << "every reference taken for an edit is given back";

        // terminate releases the handler; later edits only flip the value.
        ASSERT_EQ(plugin->terminate(), v::kResultOk);
        // Back to the handler's own reference; the one setComponentHandler added is gone.
        EXPECT_EQ(handler.refs(), 1);
        korvane_vst::tell_edit(*plugin->host());
        EXPECT_EQ(plugin->getParamNormalized(3), 0.0);
        EXPECT_EQ(handler.calls.size(), want.size());
    }
}

TEST(TellEdit, ReplacingTheHandlerReleasesTheOldOne) {
    PluginRef plugin;
    LoggingHandler first(true), second(false);
    plugin->setComponentHandler(&first);
    plugin->setComponentHandler(&second);
    EXPECT_EQ(first.refs(), 1);
    EXPECT_EQ(second.refs(), 2);
    korvane_vst::tell_edit(*plugin->host());
    EXPECT_TRUE(first.calls.empty());
    // One edit is begin, perform and end; this handler has no IComponentHandler2, so no setDirty
    // is added.
    EXPECT_EQ(second.calls.size(), 3u);
    // Clearing the handler also matters for lifetime, since both handlers are destroyed before the
    // plug-in.
    plugin->setComponentHandler(nullptr);
    EXPECT_EQ(second.refs(), 1);
    korvane_vst::tell_edit(*plugin->host());
    EXPECT_EQ(second.calls.size(), 3u);
    // Two flips from 0.0: to 1.0 while a handler was set, then back with none.
    EXPECT_EQ(plugin->getParamNormalized(3), 0.0);
}

}  // namespace
