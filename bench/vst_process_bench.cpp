// The instrument's own cost on the host's audio thread: `process` (the host's events, the
// parameter points, the buffers) against the host render alone, over the same sound and notes;
// and the sound text with its hash, written after every editor frame, for four slots with curves.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

#include "korvane/live/hosted/hosted.hpp"
#include "korvane_vst/plugin.hpp"
#include "korvane_vst/told_of.hpp"

namespace {

namespace v = korvane_vst::vst3;
using korvane::live::hosted::Hosted;

// Passed to Hosted::create by the two benchmarks that build the host directly; BM_Process goes
// through the plugin instead.
const std::filesystem::path HOME = std::filesystem::temp_directory_path() / "korvane-vst-bench";

// A chord held from the first call on, so both measurements render the same sounding notes.
struct Chord final : v::IEventList {
    // BM_Process sets this after its first call, so the four notes are handed over once and then
    // simply held.
    bool sent = false;
    v::tresult queryInterface(const v::TUID, void**) noexcept override { return v::kNoInterface; }
    // The chord lives on the benchmark's stack, so references are not counted and a release frees
    // nothing.
    v::uint32 addRef() noexcept override { return 1; }
    v::uint32 release() noexcept override { return 1; }
    v::int32 getEventCount() noexcept override { return sent ? 0 : 4; }
    v::tresult getEvent(v::int32 i, v::Event* e) noexcept override {
        *e = v::Event{};
        e->type = v::kNoteOnEvent;
        // Pitches are 48, 52, 56 and 60, as in BM_HostRenderAlone. Velocity 0.7 of 127 is 88.9,
        // which matches the 89 scheduled there. The cleared event leaves the sample offset at 0,
        // the start of the block.
        e->noteOn = {0, static_cast<v::int16>(48 + 4 * i), 0.0f, 0.7f, 0, -1};
        return v::kResultOk;
    }
    v::tresult addEvent(v::Event*) noexcept override { return v::kResultFalse; }
};

void BM_HostRenderAlone(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    auto built = Hosted::create(48000, std::nullopt, HOME);
    if (!built) {
        state.SkipWithError(built.error().c_str());
        return;
    }
    // A reference into the created pair, which therefore has to stay alive until the loop is done.
    auto& render = *built->second;
    // The notes are scheduled once, before timing, and no note-off follows.
    for (int i = 0; i < 4; ++i) {
        render.renderer().schedule(render.delay(), 0,
                                   korvane_core::midi::EventKind::NoteOn(static_cast<std::uint8_t>(48 + 4 * i), 89));
    }
    std::vector<float> left(n), right(n);
    for (auto _ : state) {
        render.render(left, right, n);
        benchmark::DoNotOptimize(left.data());
    }
    // Items are sample frames, so items per second divided by 48000 tells how many times faster
    // than real time it runs: 4800000 would be 100 times.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_HostRenderAlone)->Arg(64)->Arg(512)->Arg(3000)->Unit(benchmark::kMicrosecond);

void BM_Process(benchmark::State& state) {
    const auto n = static_cast<v::int32>(state.range(0));
    korvane_vst::Plugin* plugin = korvane_vst::Plugin::create();
    // The largest block announced is the very size each call uses, and this must be set up before
    // the first process call.
    v::ProcessSetup setup{0, v::kSample32, n, 48000.0};
    if (plugin->setupProcessing(&setup) != v::kResultOk) {
        state.SkipWithError("the instrument could not be built");
        plugin->release();
        return;
    }
    std::vector<float> left(static_cast<std::size_t>(n)), right(static_cast<std::size_t>(n));
    // The bus and the process data hold only pointers to these locals, so all of them stay in
    // scope for the whole loop.
    float* channels[] = {left.data(), right.data()};
    v::AudioBusBuffers bus{};
    bus.numChannels = 2;
    bus.channelBuffers32 = channels;
    Chord chord;
    // Fields not set below stay zero or null, so the blocks carry no input bus and no parameter
    // changes.
    v::ProcessData data{};
    data.symbolicSampleSize = v::kSample32;
    data.numSamples = n;
    data.numOutputs = 1;
    data.outputs = &bus;
    data.inputEvents = &chord;
    for (auto _ : state) {
        plugin->process(&data);
        // Set only after the call, or the first block would find no events and the benchmark would
        // time silence.
        chord.sent = true;
        benchmark::DoNotOptimize(left.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
    plugin->release();
}
BENCHMARK(BM_Process)->Arg(64)->Arg(512)->Arg(3000)->Unit(benchmark::kMicrosecond);

void BM_SoundTextAndHash(benchmark::State& state) {
    auto built = Hosted::create(48000, std::nullopt, HOME);
    if (!built) {
        state.SkipWithError(built.error().c_str());
        return;
    }
    auto& app = built->first.app();
    app.slot_on = {true, true, true, true};
    // The curves are set on a copy, which then replaces the main sound and that of every slot, so
    // all of them carry the same curves.
    korvane_core::params::Params sound = app.sound;
    for (auto knob : korvane_core::params::CURVE_KNOBS) {
        (void)sound.set_curve(knob, {0.1, -0.2, 0.3, -0.4, 0.5, -0.6, 0.7, -0.8});
    }
    app.sound = sound;
    for (auto& slot : app.slots) slot.sound = sound;
    for (auto _ : state) {
        // The text is built again in each iteration, so the time covers both writing it and
        // hashing it.
        const std::string text = built->first.piano();
        benchmark::DoNotOptimize(korvane_vst::told_of(text));
    }
}
BENCHMARK(BM_SoundTextAndHash)->Unit(benchmark::kMicrosecond);

}  // namespace
