#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numeric>

#include "korvane/video/make/sound.hpp"
#include "korvane_core/stream/engine.hpp"
#include "support/midi_writer.hpp"
#include "support/test_engine.hpp"

namespace {

using korvane::touch::Touch;
using korvane::video::make::CANCELLED;
using korvane::video::make::dither16;
using korvane::video::make::EngineMaker;
using korvane::video::make::Progress;
using korvane::video::make::sound;
using korvane_core::midi::EventKind;
using korvane_test::MidiTrack;
using korvane_test::TestEngine;

// The engine the sound is made with, handed over to `sound` while the test keeps the test
// engine behind it to read what it was given. Hooks let a test act in the middle of a render.
class Spy : public korvane_core::stream::Engine {
public:
    Spy(TestEngine& inner, std::function<void(std::size_t blocks)> on_block, std::function<void()> on_idle)
        : inner_(inner), on_block_(std::move(on_block)), on_idle_(std::move(on_idle)) {}
    void event(std::size_t offset, EventKind kind) noexcept override { inner_.event(offset, kind); }
    void event_on(std::size_t offset, std::uint8_t channel, EventKind kind) noexcept override {
        inner_.event_on(offset, channel, kind);
    }
    void process(std::span<float> l, std::span<float> r) noexcept override {
        inner_.process(l, r);
        if (on_block_) on_block_(inner_.calls().processes);
    }
    bool idle() noexcept override {
        const bool idle = inner_.idle();
        if (idle && on_idle_) on_idle_();
        return idle;
    }
    std::size_t active_voices() noexcept override { return inner_.active_voices(); }

private:
    TestEngine& inner_;
    std::function<void(std::size_t)> on_block_;
    std::function<void()> on_idle_;
};

EngineMaker spy_maker(TestEngine& inner, std::function<void(std::size_t)> on_block = {},
                      std::function<void()> on_idle = {}) {
    return [&inner, on_block, on_idle](double rate)
               -> std::expected<std::unique_ptr<korvane_core::stream::Engine>, std::string> {
        EXPECT_EQ(rate, 48000.0);
        return std::make_unique<Spy>(inner, on_block, on_idle);
    };
}

// One note of key 69 from 0 to `seconds`, at `velocity`, then the track ends.
std::vector<std::uint8_t> one_note(double seconds, std::uint8_t velocity = 100) {
    const auto ticks = static_cast<std::uint32_t>(std::lround(seconds * 960));  // 480 a quarter = 960 a second
    MidiTrack t;
    t.note_on(0, 0, 69, velocity).note_off(ticks, 0, 69).end();
    return korvane_test::midi_file(0, 480, {t});
}

std::size_t frames_of(const korvane::video::make::Sound& s) { return s.samples.size() / 2; }

TEST(VideoSound, LengthIsExactAndTheRenderStopsPastTheEnd) {
    // An engine that never falls idle runs until 0.1 s past the video's end.
    for (const double length : {0.0, 0.5, 2.00001, 3.0}) {
        SCOPED_TRACE(length);
        TestEngine engine({.source = TestEngine::Source::Constant});
        Progress progress;
        const auto made = sound(spy_maker(engine), one_note(0.25), std::nullopt, length, progress);
        ASSERT_TRUE(made) << made.error();
        EXPECT_EQ(frames_of(*made), static_cast<std::size_t>(std::llround(length * 48000)));
        // The render's own bound: 0.1 s past the video's end or past the last event (0.25 s).
        const double last = 0.25;
        const auto total = static_cast<std::uint64_t>(std::ceil((last + std::max(length - last, 0.0) + 0.1) * 48000)) + 1;
        EXPECT_EQ(engine.frames_rendered(), (total + 1023) / 1024 * 1024);
        EXPECT_EQ(progress.permille.load(), 250u);
    }
}

TEST(VideoSound, AnEngineFallenIdleIsPaddedWithSilence) {
    TestEngine engine;  // a sine while the note is held, idle after
    Progress progress;
    const double length = 3.0;
    const auto made = sound(spy_maker(engine), one_note(0.5), std::nullopt, length, progress);
    ASSERT_TRUE(made) << made.error();
    ASSERT_EQ(frames_of(*made), 144000u);
    EXPECT_LT(engine.frames_rendered(), 40000u);
    // Past the render only the dither remains: the same numbers a silent take gets.
    const std::vector<float> zeros(144000, 0.0f);
    const auto dither_only = dither16(zeros, zeros);
    const std::size_t from = 2 * engine.frames_rendered();
    EXPECT_TRUE(std::equal(made->samples.begin() + static_cast<std::ptrdiff_t>(from), made->samples.end(),
                           dither_only.begin() + static_cast<std::ptrdiff_t>(from)));
    // The note itself was levelled up to something audible.
    int peak = 0;
    for (std::size_t i = 0; i < from; ++i) peak = std::max(peak, std::abs(int{made->samples[i]}));
    EXPECT_GT(peak, 3000);
    EXPECT_NE(made->levelled, "silence");
}

// Peak magnitude of the left channel over the 48-frame period of the 1 kHz test sine that
// starts at `frame`.
double left_peak(const std::vector<std::int16_t>& samples, std::size_t frame) {
    int peak = 0;
    for (std::size_t i = frame; i < frame + 48; ++i) peak = std::max(peak, std::abs(int{samples[2 * i]}));
    return peak;
}

TEST(VideoSound, TheEndFadesOverOnePointTwoSecondsOrTheWholeTake) {
    for (const double length : {4.0, 0.5}) {
        SCOPED_TRACE(length);
        TestEngine engine;
        Progress progress;
        const auto made = sound(spy_maker(engine), one_note(10.0), std::nullopt, length, progress);
        ASSERT_TRUE(made) << made.error();
        const std::size_t n = frames_of(*made);
        const std::size_t m = std::min<std::size_t>(n, 57600);
        // The sine's full level, from a stretch before the fade (or the fade's own start).
        const double full = m < n ? left_peak(made->samples, n - m - 480) : left_peak(made->samples, 0);
        ASSERT_GT(full, 1000.0);
        for (const double at : {0.0, 0.25, 0.5, 0.75}) {
            const auto j = static_cast<std::size_t>(at * static_cast<double>(m));
            const double gain = static_cast<double>(m - j - 24) / static_cast<double>(m);
            EXPECT_NEAR(left_peak(made->samples, n - m + j), full * gain, 0.01 * full + 2.0) << at;
        }
        EXPECT_LE(left_peak(made->samples, n - 48), full * 48.0 / static_cast<double>(m) + 2.0);
    }
}

TEST(VideoSound, VelocitiesGoThroughTheCurveOnlyForAllNotes) {
    Touch quiet;
    quiet.softest = 0;
    quiet.loudest = 0;
    quiet.all_notes = true;
    Touch ranged;
    ranged.softest = 20;
    ranged.loudest = 100;
    ranged.all_notes = true;
    Touch clear = ranged;
    clear.all_notes = false;
    struct Case {
        const char* name;
        std::optional<Touch> touch;
        std::uint8_t played;
    };
    const Case cases[] = {
        {"softest and loudest 0 map every note-on to 1", quiet, 1},
        // Linear: 63 / 126 × (100 - 20) + 20 = 60.
        {"a linear curve between 20 and 100", ranged, 60},
        {"the all-notes flag clear leaves velocities alone", clear, 64},
        {"no curve leaves velocities alone", std::nullopt, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestEngine engine;
        Progress progress;
        ASSERT_TRUE(sound(spy_maker(engine), one_note(0.1, 64), c.touch, 0.5, progress));
        std::vector<std::uint8_t> velocities;
        for (const auto& a : engine.applied())
            if (a.kind.tag() == EventKind::Tag::NoteOn) velocities.push_back(a.kind.velocity());
        EXPECT_EQ(velocities, std::vector<std::uint8_t>{c.played});
    }
}

TEST(VideoSound, CancelDuringOrAfterTheRender) {
    {
        TestEngine engine({.source = TestEngine::Source::Constant});
        Progress progress;
        const auto made = sound(
            spy_maker(engine, [&](std::size_t blocks) { if (blocks == 3) progress.cancel = true; }),
            one_note(5.0), std::nullopt, 7.0, progress);
        EXPECT_EQ(made.error(), CANCELLED);
        EXPECT_EQ(engine.calls().processes, 3u);  // stopped at the end of the block it was seen in
    }
    {
        // The render ends because the engine fell idle, without asking the watcher again; the
        // flag raised at that moment still cancels.
        TestEngine engine;
        Progress progress;
        const auto made =
            sound(spy_maker(engine, {}, [&] { progress.cancel = true; }), one_note(0.1), std::nullopt, 2.0, progress);
        EXPECT_EQ(made.error(), CANCELLED);
    }
}

TEST(VideoSound, ErrorsOfTheReaderAndTheMakerPassUnchanged) {
    Progress progress;
    bool called = false;
    const std::vector<std::uint8_t> junk = {'M', 'T', 'h', 'd', 0, 0};
    const auto unread = sound(
        [&](double) -> std::expected<std::unique_ptr<korvane_core::stream::Engine>, std::string> {
            called = true;
            return std::unexpected(std::string("never"));
        },
        junk, std::nullopt, 1.0, progress);
    ASSERT_FALSE(unread);
    EXPECT_TRUE(unread.error().starts_with("invalid MIDI file: ")) << unread.error();
    EXPECT_FALSE(called);

    const auto unbuilt = sound(
        [](double) -> std::expected<std::unique_ptr<korvane_core::stream::Engine>, std::string> {
            return std::unexpected(std::string("unknown preset 'x' (see `korvane-cli presets`)"));
        },
        one_note(0.1), std::nullopt, 1.0, progress);
    EXPECT_EQ(unbuilt.error(), "unknown preset 'x' (see `korvane-cli presets`)");
}

TEST(VideoSound, TheSameInputGivesTheSameSamples) {
    auto make = [] {
        TestEngine engine;
        Progress progress;
        return sound(spy_maker(engine), one_note(0.7), std::nullopt, 1.5, progress).value();
    };
    const auto a = make();
    const auto b = make();
    EXPECT_EQ(a.samples, b.samples);
    EXPECT_EQ(a.levelled, b.levelled);
}

TEST(VideoSound, DitherClampsAndStaysUnbiased) {
    const std::vector<float> left = {2.0f, 1.0f, 0.0f, -1.0f, 1e30f};
    const std::vector<float> right = {-2.0f, -1.0f, 0.0f, 1.0f, -1e30f};
    const auto out = dither16(left, right);
    ASSERT_EQ(out.size(), 10u);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], -32768);
    // Full scale lands within one step of ±32767; silence within one step of 0.
    const int near[] = {32767, -32767, 0, 0, -32767, 32767};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_LE(std::abs(out[i + 2] - near[i]), 1) << i;
    EXPECT_EQ(out[8], 32767);
    EXPECT_EQ(out[9], -32768);

    // Triangular dither is unbiased: a level between two steps averages out to itself.
    const std::vector<float> level(200000, 0.1f);
    const auto d = dither16(level, level);
    const double mean = std::accumulate(d.begin(), d.end(), 0.0) / static_cast<double>(d.size());
    EXPECT_NEAR(mean, 0.1f * 32767.0f, 0.01);
    EXPECT_EQ(d, dither16(level, level));
}

TEST(VideoSoundDeathTest, ALengthThatIsNoTimeStops) {
    TestEngine engine;
    Progress progress;
    EXPECT_DEATH((void)sound(spy_maker(engine), one_note(0.1), std::nullopt, -1.0, progress), "length");
    EXPECT_DEATH((void)sound(spy_maker(engine), one_note(0.1), std::nullopt, NAN, progress), "length");
}

}  // namespace
