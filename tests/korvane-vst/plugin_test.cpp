// The instrument object's fixed answers: buses, arrangements, sample sizes, tail, set-up checks,
// the operations that change nothing, learning the host's name, and silence from process.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "host_fakes.hpp"
#include "instrument_fixture.hpp"
#include "korvane_vst/plugin.hpp"

namespace v = korvane_vst::vst3;
using korvane_vst::Plugin;
using korvane_vst::testing::LoggingHandler;
using korvane_vst::testing::NamedHost;

namespace {

// Asks a plug-in object the questions a host asks around playback and compares each result code
// and out value, with markers in the out values to reveal writes by refused calls. PluginRef holds
// the reference from create() and releases it when the test ends, also after a failed ASSERT. The
// rate test uses the Instrument fixture instead, because its log shows which rates setupProcessing
// passed on to the build. The host-name test passes in fakes that live on the stack, and checks
// through their counts that initialize keeps no reference to them.
struct PluginRef {
    Plugin* p = Plugin::create();
    ~PluginRef() { p->release(); }
    Plugin* operator->() const { return p; }
};

TEST(PluginObject, Buses) {
    PluginRef plugin;
    // A pairing without a bus counts 0, and so does the unknown media type 7: getBusCount has no
    // error answer here.
    const struct {
        v::MediaType media;
        v::BusDirection dir;
        v::int32 count;
    } counts[] = {{v::kEvent, v::kInput, 1}, {v::kAudio, v::kOutput, 1}, {v::kAudio, v::kInput, 0},
                  {v::kEvent, v::kOutput, 0}, {7, v::kInput, 0}};
    for (const auto& c : counts) EXPECT_EQ(plugin->getBusCount(c.media, c.dir), c.count);

    // The refused rows cover directions without a bus, the index just past the only bus, and a
    // negative index.
    const struct {
        v::MediaType media;
        v::BusDirection dir;
        v::int32 index;
        v::tresult result;
        std::u16string name;
        v::int32 channels;
    } infos[] = {
        {v::kAudio, v::kOutput, 0, v::kResultOk, u"Output", 2},
        {v::kEvent, v::kInput, 0, v::kResultOk, u"MIDI in", 16},
        {v::kAudio, v::kInput, 0, v::kInvalidArgument, u"", 0},
        {v::kEvent, v::kOutput, 0, v::kInvalidArgument, u"", 0},
        {v::kAudio, v::kOutput, 1, v::kInvalidArgument, u"", 0},
        {v::kEvent, v::kInput, -1, v::kInvalidArgument, u"", 0},
    };
    for (const auto& c : infos) {
        v::BusInfo bus;
        std::memset(&bus, 0xAB, sizeof bus);
        ASSERT_EQ(plugin->getBusInfo(c.media, c.dir, c.index, &bus), c.result);
        if (c.result != v::kResultOk) {
            // A refused call must leave the fill in place. The cast is needed because 0xABABABAB
            // is too large for a positive int32 and reads as a negative number.
            EXPECT_EQ(bus.channelCount, static_cast<v::int32>(0xABABABAB));
            continue;
        }
        EXPECT_EQ(bus.mediaType, c.media);
        EXPECT_EQ(bus.direction, c.dir);
        EXPECT_EQ(bus.channelCount, c.channels);
        EXPECT_EQ(std::u16string(bus.name), c.name);
        EXPECT_EQ(bus.busType, v::kMain);
        EXPECT_EQ(bus.flags, v::kDefaultActive);
    }
    EXPECT_EQ(plugin->getBusInfo(v::kAudio, v::kOutput, 0, nullptr), v::kInvalidArgument);
}

TEST(PluginObject, ArrangementsAndSampleSizes) {
    PluginRef plugin;
    // The one layout accepted is no inputs and a single stereo output. A count of 1 with a null
    // array is among the refused ones, so the pointer has to be checked before an entry is read.
    v::SpeakerArrangement stereo = v::kStereo, mono = 1, in = v::kStereo;
    v::SpeakerArrangement two[] = {v::kStereo, v::kStereo};
    EXPECT_EQ(plugin->setBusArrangements(nullptr, 0, &stereo, 1), v::kResultOk);
    EXPECT_EQ(plugin->setBusArrangements(nullptr, 0, &mono, 1), v::kResultFalse);
    EXPECT_EQ(plugin->setBusArrangements(&in, 1, &stereo, 1), v::kResultFalse);
    EXPECT_EQ(plugin->setBusArrangements(nullptr, 0, two, 2), v::kResultFalse);
    EXPECT_EQ(plugin->setBusArrangements(nullptr, 0, nullptr, 1), v::kResultFalse);
    EXPECT_EQ(plugin->setBusArrangements(nullptr, 0, nullptr, 0), v::kResultFalse);

    v::SpeakerArrangement got = 99;
    EXPECT_EQ(plugin->getBusArrangement(v::kOutput, 0, &got), v::kResultOk);
    EXPECT_EQ(got, v::kStereo);
    // The marker is set once for both refused calls, since neither may write; the single check
    // after them covers both.
    got = 99;
    EXPECT_EQ(plugin->getBusArrangement(v::kInput, 0, &got), v::kInvalidArgument);
    EXPECT_EQ(plugin->getBusArrangement(v::kOutput, 1, &got), v::kInvalidArgument);
    EXPECT_EQ(got, 99u);
    EXPECT_EQ(plugin->getBusArrangement(v::kOutput, 0, nullptr), v::kInvalidArgument);

    EXPECT_EQ(plugin->canProcessSampleSize(v::kSample32), v::kResultOk);
    EXPECT_EQ(plugin->canProcessSampleSize(v::kSample64), v::kResultFalse);
    EXPECT_EQ(plugin->canProcessSampleSize(2), v::kResultFalse);
}

TEST(PluginObject, FixedAnswers) {
    PluginRef plugin;
    v::TUID cid;
    std::memset(cid, 0xAB, sizeof cid);
    EXPECT_EQ(plugin->getControllerClassId(cid), v::kNotImplemented);  // its own controller
    // Plain char may be signed, in which case the byte 0xAB would read as -85 and not equal 171;
    // the cast avoids that.
    EXPECT_EQ(static_cast<unsigned char>(cid[0]), 0xAB);
    v::RoutingInfo in{}, out{};
    EXPECT_EQ(plugin->getRoutingInfo(&in, &out), v::kNotImplemented);
    EXPECT_EQ(plugin->setIoMode(1), v::kResultOk);
    // Input bus 5 does not exist, as the Buses test shows, yet the call succeeds: activateBus does
    // not check its arguments against the buses.
    EXPECT_EQ(plugin->activateBus(v::kAudio, v::kInput, 5, 1), v::kResultOk);
    EXPECT_EQ(plugin->setProcessing(1), v::kResultOk);
    EXPECT_EQ(plugin->getTailSamples(), 0xFFFFFFFFu);
    EXPECT_EQ(plugin->getLatencySamples(), 0u);
    EXPECT_EQ(plugin->getProcessContextRequirements(), 0u);
    // The controller keeps no state of its own.
    v::IEditController* controller = plugin.p;
    // The component and the controller both have getState and setState, with different answers to
    // null. The type of the pointer chooses which one is called.
    EXPECT_EQ(controller->setState(nullptr), v::kResultOk);
    EXPECT_EQ(controller->getState(nullptr), v::kResultOk);
    EXPECT_EQ(controller->setComponentState(nullptr), v::kResultOk);
    // The component's state carries the sound; a null stream is refused as such.
    v::IComponent* component = plugin.p;
    // The two refusals use different codes, kInvalidArgument for getState and kResultFalse for
    // setState, and both are held exactly.
    EXPECT_EQ(component->getState(nullptr), v::kInvalidArgument);
    EXPECT_EQ(component->setState(nullptr), v::kResultFalse);
    EXPECT_EQ(controller->createView("X11EmbedWindowID"), nullptr);
}

// Over test engines: what is checked here is which rates are let through. That the real sound
// builds at the accepted ones, 768 kHz the costliest, is the probe's check of the built bundle
// (ProbeSteps.RatesLatencyAndTerminate).
TEST(PluginObject, SetupAcceptsOnlyRatesTheInstrumentRenders) {
    korvane_vst::testing::Instrument plugin;
    // Both limits, 8000 and 768000, are accepted themselves. The range is tested on the rate as
    // given, before rounding: 7999.9 would round to 8000 and wrongly pass otherwise. An accepted
    // rate is then rounded to a whole number, so 44100.5 is logged as 44101, not cut to 44100. NaN
    // needs care when the check is changed, because it compares false with both limits and would
    // slip through a test for "too low or too high".
    const struct {
        double rate;
        v::tresult result;
    } cases[] = {
        {7999.9, v::kResultFalse},  {8000.0, v::kResultOk},     {44100.5, v::kResultOk},
        {768000.0, v::kResultOk},   {768000.5, v::kResultFalse},
        {std::numeric_limits<double>::quiet_NaN(), v::kResultFalse},
        {std::numeric_limits<double>::infinity(), v::kResultFalse},
        {-48000.0, v::kResultFalse},
    };
    for (const auto& c : cases) {
        v::ProcessSetup setup{v::kRealtime, v::kSample32, 512, c.rate};
        EXPECT_EQ(plugin->setupProcessing(&setup), c.result) << c.rate;
    }
    EXPECT_EQ(plugin->setupProcessing(nullptr), v::kInvalidArgument);
    // Each accepted rate, and only those, reached the instrument's build.
    EXPECT_EQ(plugin.log.rates, (std::vector<std::uint32_t>{8000, 44101, 768000}));
}

TEST(PluginObject, InitializeLearnsTheHostsName) {
    PluginRef plugin;
    // A null context is accepted and leaves the name empty.
    EXPECT_EQ(plugin->initialize(nullptr), v::kResultOk);
    EXPECT_EQ(plugin->host_name(), "");

    // The name arrives as UTF-16 and is kept as UTF-8. The pair D83C DFB8 joins to U+1F3B8 and
    // takes four bytes, F0 9F 8E B8; U+00E9 takes two, C3 A9.
    NamedHost named(u"Ardour \u00E9\xD83C\xDFB8", v::kResultOk);  // a pair and a BMP letter
    EXPECT_EQ(plugin->initialize(&named), v::kResultOk);
    EXPECT_EQ(plugin->host_name(), "Ardour \xC3\xA9\xF0\x9F\x8E\xB8");
    EXPECT_EQ(named.refs(), 1) << "the host application is released again";

    NamedHost failing(u"Other", v::kResultFalse);  // a failing getName keeps the old name
    plugin->initialize(&failing);
    EXPECT_EQ(plugin->host_name(), "Ardour \xC3\xA9\xF0\x9F\x8E\xB8");

    // Half a surrogate pair becomes U+FFFD, the bytes EF BF BD, and the letters around it survive.
    // The literals are split before B because B is a hex digit and would be read as part of the
    // escape.
    NamedHost lone(u"A\xDC00" u"B", v::kResultOk);
    plugin->initialize(&lone);
    EXPECT_EQ(plugin->host_name(), "A\xEF\xBF\xBD" "B");

    NamedHost empty(u"", v::kResultOk);  // an empty name replaces the old one too
    plugin->initialize(&empty);
    EXPECT_EQ(plugin->host_name(), "");

    // A context that is no host application leaves the name alone.
    LoggingHandler not_a_host(false);
    // The empty name was just stored, so a real one is set again first; otherwise a name left
    // alone would look the same as a name cleared.
    plugin->initialize(&named);
    plugin->initialize(static_cast<v::IComponentHandler*>(&not_a_host));
    EXPECT_EQ(plugin->host_name(), "Ardour \xC3\xA9\xF0\x9F\x8E\xB8");
    // Whatever reference was taken while asking this object for a host application has been given
    // back.
    EXPECT_EQ(not_a_host.refs(), 1);
}

TEST(PluginObject, ProcessWritesSilenceIntoEveryOutputChannel) {
    PluginRef plugin;
    // The buffers are longer than the block and filled with a nonzero value, so both a missed
    // frame below 48 and a write beyond it are caught.
    std::vector<float> left(64, 0.5f), right(64, 0.5f);
    float* channels[] = {left.data(), right.data()};
    v::AudioBusBuffers out{};
    out.numChannels = 2;
    out.channelBuffers32 = channels;
    // No setupProcessing came before, and the block carries no events or parameter changes;
    // process must still succeed and clear the output.
    v::ProcessData data{};
    data.numSamples = 48;
    data.numOutputs = 1;
    data.outputs = &out;
    ASSERT_EQ(plugin->process(&data), v::kResultOk);
    for (std::size_t i = 0; i < 64; ++i) {
        const float want = i < 48 ? 0.0f : 0.5f;  // only the block's frames
        EXPECT_EQ(left[i], want) << i;
        EXPECT_EQ(right[i], want) << i;
    }
    EXPECT_EQ(plugin->process(nullptr), v::kInvalidArgument);
}

}  // namespace
