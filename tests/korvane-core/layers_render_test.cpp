// Rendering of the layer mixer: gains and their ramps, ringing engines, halls and shared rooms,
// the layer pool in pieces mode and worker threads in whole blocks.
#include <algorithm>
#include <chrono>
#include <string>
#include <atomic>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "korvane_base/fatal.hpp"
#include "korvane_core/reverb/reverb_settings.hpp"
#include "korvane_core/stream/layers.hpp"
#include "korvane_core/stream/layers/housekeeper.hpp"
#include "korvane_core/stream/layers/layer_pool.hpp"
#include "korvane_core/stream/room.hpp"
#include "support/alloc_counter.hpp"
#include "support/test_engine.hpp"

namespace {

using korvane_core::dsp::ReverbSpec;
using korvane_core::midi::EventKind;
using korvane_core::stream::RoomHandOver;
using korvane_core::stream::layers::layer_pool;
using korvane_core::stream::layers::LayerMix;
using korvane_core::stream::layers::LayerSettings;
using korvane_core::stream::room::Room;
using korvane_test::TestEngine;

constexpr std::uint16_t ALL = 0xFFFF;
constexpr ReverbSpec SHORT_ROOM{0.5, 0.4, 0.2, 0.0, 0.5, 0};

// The level is in decibels, so the default of 0 is a gain of exactly 1 and -6 is about 0.501.
LayerSettings settings(std::uint16_t channels = ALL, float level = 0.0f) { return LayerSettings{level, 0.0f, channels, 0}; }

TestEngine::Options constant(float level, bool pieces = false) {
    return TestEngine::Options{.level = level, .source = TestEngine::Source::Constant, .renders_pieces = pieces};
}

TestEngine::Options sine(double frequency, double rate, bool pieces = false) {
    return TestEngine::Options{.rate = rate, .frequency = frequency, .renders_pieces = pieces};
}

// The mix takes ownership. The returned pointer lets a test look into the engine and is good only
// as long as the mix keeps that engine.
template <typename E = TestEngine, typename... Args>
E* put(LayerMix& mix, std::size_t slot, LayerSettings s, Args&&... args) {
    auto engine = std::make_unique<E>(std::forward<Args>(args)...);
    E* raw = engine.get();
    mix.set(slot, std::move(engine), s);
    return raw;
}

struct Stereo {
    std::vector<float> left, right;
    explicit Stereo(std::size_t n = 1024, float fill = 0.0f) : left(n, fill), right(n, fill) {}
};

// Renders a whole block, for which both buffers must hold 1024 frames.
Stereo block(LayerMix& mix) {
    Stereo out;
    mix.process(out.left, out.right);
    return out;
}

// Here the buffer length sets how many frames are rendered.
Stereo piece(LayerMix& mix, std::size_t n) {
    Stereo out(n);
    mix.process_piece(out.left, out.right);
    return out;
}

float max_diff(const std::vector<float>& a, const std::vector<float>& b) {
    float d = 0.0f;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) d = std::max(d, std::abs(a[i] - b[i]));
    return d;
}

// A test engine that hands the mixer a real room.
class RoomEngine : public TestEngine {
public:
    RoomEngine(Options options, std::string description, float level)
        : TestEngine(options),
          description_(std::move(description)),
          room_(std::make_unique<Room>(SHORT_ROOM, options.rate, 1)),
          level_(level) {}
    // Moves the description and the room out, so an engine of this kind can hand its room over
    // once.
    std::optional<RoomHandOver> take_room() override {
        return RoomHandOver(description_, std::move(room_), level_);
    }

private:
    std::string description_;
    std::unique_ptr<Room> room_;
    float level_;
};

// A test engine that renders sines without allocating on any path: events apply when given.
class Steady : public korvane_core::stream::Engine {
public:
    // What the engine hands the mixer: nothing, a room description without a room, or a room.
    enum class Hands { Nothing, Description, Room };
    // The step assumes 48000 frames a second, so the frequency is true only in a mix of that rate.
    explicit Steady(double frequency, Hands hands = Hands::Nothing, std::string room = "steady room")
        : step_(frequency / 48000.0), hands_(hands), room_(std::move(room)) {
        ++alive;
    }
    ~Steady() override { --alive; }
    // Engines of this kind not yet destroyed.
    static inline std::atomic<int> alive{0};
    // A note-on with velocity 0 counts as a release, as in MIDI. There is one flag for all keys,
    // so a release of any key silences the engine, and other kinds of event change nothing. The
    // flag is set at once instead of queued, which is what keeps this path free of allocations.
    void event(std::size_t, EventKind kind) noexcept override {
        if (kind.tag() == EventKind::Tag::NoteOn) held_ = kind.velocity() != 0;
        if (kind.tag() == EventKind::Tag::NoteOff) held_ = false;
    }
    void process(std::span<float> left, std::span<float> right) noexcept override { render(left, right, 1024); }
    bool pieces() override { return true; }
    // Longer buffers are filled for their first 1024 frames only. The length of the left one
    // decides for both, so the right one must be at least as long.
    void process_piece(std::span<float> left, std::span<float> right) noexcept override {
        render(left, right, std::min<std::size_t>(left.size(), 1024));
    }
    // There is no release tail: the engine is idle from the moment its note is let go, so a
    // retired one can be dropped right away.
    bool idle() noexcept override { return !held_; }
    std::size_t active_voices() noexcept override { return held_ ? 1 : 0; }
    // Builds a new room on each call in Room mode, which allocates. The tests that count
    // allocations therefore have the engine set or prepared before they start counting. In
    // Description mode the text is "steady" and the room pointer is null.
    std::optional<RoomHandOver> take_room() override {
        if (hands_ == Hands::Nothing) return std::nullopt;
        const bool room = hands_ == Hands::Room;
        return RoomHandOver(room ? room_ : "steady", room ? std::make_unique<Room>(SHORT_ROOM, 48000, 2) : nullptr, 0.25f);
    }
private:
    void render(std::span<float> left, std::span<float> right, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            // The phase also advances while no note is held, so two engines of one frequency match
            // only if both have rendered the same number of frames.
            left[i] = right[i] = held_ ? static_cast<float>(0.3 * std::sin(phase_)) : 0.0f;
            phase_ += 6.283185307179586 * step_;
        }
    }
    double step_;
    double phase_ = 0.0;
    Hands hands_;
    std::string room_;
    bool held_ = false;
};

// A piece covers the buffer length but at most 1024 frames: 2000 gives 1024, 100 gives 100. The
// clock advances by the frames really rendered, so it reads 1024, then 1124, then 2148.
TEST(LayerMixRun, EmptyMixWritesSilenceOverTheFramesAsked) {
    struct Case {
        std::size_t buffer;
        std::size_t frames;
    };
    LayerMix mix(48000);
    ASSERT_TRUE(mix.pieces());
    std::uint64_t clock = 0;
    for (const Case c : {Case{2000, 1024}, Case{100, 100}, Case{1024, 1024}}) {
        // The fill of 7 marks samples the mix has not written: rendered frames must read 0, and
        // those past the limit must still read 7.
        Stereo out(c.buffer, 7.0f);
        mix.process_piece(out.left, out.right);
        clock += c.frames;
        EXPECT_EQ(mix.clock(), clock);
        for (std::size_t i = 0; i < c.buffer; ++i) {
            ASSERT_EQ(out.left[i], i < c.frames ? 0.0f : 7.0f) << c.buffer << " at " << i;
            ASSERT_EQ(out.right[i], i < c.frames ? 0.0f : 7.0f) << c.buffer << " at " << i;
        }
    }
}

TEST(LayerMixRun, SingleLayerAtUnitGainRendersStraightIntoTheOutput) {
    LayerMix mix(48000);
    mix.set(2, std::make_unique<Steady>(440.0), settings());
    Steady reference(440.0);
    // The reference gets the same note and renders the same number of frames, so its phase stays
    // in step and the samples can be compared for exact equality.
    mix.event(0, EventKind::NoteOn(60, 100));
    reference.event(0, EventKind::NoteOn(60, 100));
    for (int b = 0; b < 3; ++b) {
        // Both pairs of buffers are made before the counter below starts, so their own allocations
        // are not counted.
        Stereo out;
        Stereo expected;
        {
            // No scratch pair is made and nothing is copied, even in the first block.
            korvane_test::CountAllocations count;
            mix.process(out.left, out.right);
            EXPECT_EQ(count.tally(), korvane_test::Tally{}) << b;
        }
        reference.process(expected.left, expected.right);
        EXPECT_EQ(out.left, expected.left) << b;
        EXPECT_EQ(out.right, expected.right) << b;
    }
}

TEST(LayerMixRun, GainChangesRampAcrossOneBlockOrPiece) {
    // The ramp is as long as the render call, so the same checks hold for a block of 1024 frames
    // and a piece of 128.
    for (const std::size_t n : {std::size_t{1024}, std::size_t{128}}) {
        const bool pieces = n < 1024;
        LayerMix mix(48000);
        if (pieces) {
            ASSERT_TRUE(mix.pieces());
        }
        put(mix, 0, settings(), constant(1.0f, pieces));
        const auto render = [&] { return pieces ? piece(mix, n) : block(mix); };
        // A new layer starts at its gain without a ramp. Ramping up from silence would leave the
        // last frame at (n - 1) / n, just below 1, and fail this exact comparison.
        EXPECT_EQ(render().left[n - 1], 1.0f);

        mix.mix(0, settings(ALL, -6.0f));
        const float target = std::pow(10.0f, -6.0f / 20.0f);
        Stereo ramp = render();
        // Frame i has the gain 1 + (target - 1) * i / n, so frame 0 still carries the old gain and
        // the target is first reached on frame 0 of the next call. With n = 128 the last frame is
        // about 0.5051, not yet 0.5012.
        EXPECT_EQ(ramp.left[0], 1.0f) << n;
        EXPECT_NEAR(ramp.left[n / 2], (1.0f + target) / 2.0f, 1e-6) << n;
        EXPECT_NEAR(ramp.right[n - 1], 1.0f + (target - 1.0f) * static_cast<float>(n - 1) / static_cast<float>(n), 1e-6);
        const Stereo held = render();
        EXPECT_NEAR(held.left[0], 0.501187f, 1e-6);
        EXPECT_EQ(held.left[0], held.left[n - 1]);

        // Muting ramps to silence within one block while the engine keeps rendering; unmuting
        // ramps back.
        mix.set_muted(0, true);
        const Stereo fading = render();
        EXPECT_NEAR(fading.left[0], target, 1e-6);
        // One step of the ramp is left on the last frame: 0.5012 / 128 is about 0.0039 for a
        // piece.
        EXPECT_NEAR(fading.left[n - 1], target / static_cast<float>(n), 1e-6);
        EXPECT_EQ(render().left[n / 2], 0.0f);
        mix.set_muted(0, false);
        const Stereo back = render();
        EXPECT_EQ(back.left[0], 0.0f);
        EXPECT_NEAR(back.left[n / 2], target / 2.0f, 1e-6);
    }
}

TEST(LayerMixRun, ChannelLevelsScaleTheLayersThatListen) {
    LayerMix mix(48000);
    // Bit 3 makes this layer listen to channel 3, while the layer below listens to channel 0. The
    // level event on channel 3 must therefore change this layer alone.
    put(mix, 0, settings(0b1000, -6.0f), constant(1.0f));
    put(mix, 1, settings(0b0001), constant(1.0f));
    mix.event_on(0, 3, EventKind::Level(-6.0f));
    block(mix);  // the ramp
    const float half = std::pow(10.0f, -6.0f / 20.0f);
    // The layer's -6 dB and the channel's -6 dB multiply: 0.5012 * 0.5012 is about 0.2512. The
    // other layer adds its full 1, so the sum is about 1.2512 and is not clipped.
    EXPECT_NEAR(block(mix).left[5], half * half + 1.0f, 1e-6);
}

TEST(LayerMixRingingEngines, FullTimeThenALinearFade) {
    // At 1024 frames a second a ringing engine has two blocks at full gain and a fade of four.
    LayerMix mix(1024);
    put(mix, 0, settings(), constant(1.0f));
    mix.retire(0, false);
    // Each pair is the gain at the start of a block and the gain its ramp heads for, which the
    // next block starts with. In the third block the last frame is 1 - 0.25 * 1023 / 1024, about
    // 0.7502.
    const std::pair<float, float> gains[] = {{1, 1}, {1, 1}, {1, 0.75f}, {0.75f, 0.5f}, {0.5f, 0.25f}, {0.25f, 0}};
    for (std::size_t b = 0; b < std::size(gains); ++b) {
        // Checked before each of the six blocks: the entry must stay until the fade has reached 0,
        // and be gone straight after.
        ASSERT_EQ(mix.ringing().size(), 1u) << b;
        const Stereo out = block(mix);
        EXPECT_FLOAT_EQ(out.left[0], gains[b].first) << b;
        EXPECT_NEAR(out.left[1023], gains[b].first + (gains[b].second - gains[b].first) * 1023.0f / 1024.0f, 1e-6);
    }
    EXPECT_TRUE(mix.ringing().empty());
    EXPECT_EQ(block(mix).left[0], 0.0f);
}

TEST(LayerMixRingingEngines, HeldKeysHoldTheFadeBackForAMinuteAtMost) {
    for (const bool release : {true, false}) {
        LayerMix mix(1024);
        put(mix, 0, settings(0b1), constant(1.0f));
        mix.event(0, EventKind::NoteOn(60, 100));
        mix.retire(0, false);
        // At this rate a block lasts one second. Ten of them pass with the countdown still at its
        // full 6 * 1024 = 6144 frames, because the held key stops it.
        for (int b = 0; b < 10; ++b) block(mix);
        EXPECT_EQ(mix.ringing()[0].left, 6144u);
        if (release) {
            // Events still reach an engine that has left its slot. The release ends the hold, and
            // the next block takes the first 1024 frames off the countdown.
            mix.event_on(0, 0, EventKind::NoteOff(60));
            block(mix);
            EXPECT_EQ(mix.ringing()[0].left, 5120u);
        } else {
            // After 59 blocks the hold still stands. The sixtieth uses up its 61440 frames and
            // already counts towards the ringing time, hence 5120 right after it.
            for (int b = 10; b < 59; ++b) block(mix);
            EXPECT_EQ(mix.ringing()[0].left, 6144u);
            block(mix);  // the sixtieth second: the hold is used up
            EXPECT_FALSE(mix.ringing()[0].held.holds());
            EXPECT_EQ(mix.ringing()[0].left, 5120u);
        }
    }
}

TEST(LayerMixRingingEngines, AnIdleEngineIsDroppedAtOnce) {
    LayerMix mix(48000);
    put(mix, 0, settings(), sine(440, 48000));
    mix.event(0, EventKind::NoteOn(60, 100));
    block(mix);
    // With true the held note is released as the engine leaves its slot, whereas the tests above
    // pass false and let it ring on.
    mix.retire(0, true);
    block(mix);  // applies the releases; idle afterwards
    EXPECT_TRUE(mix.ringing().empty());
    EXPECT_TRUE(mix.idle());
}

TEST(LayerMixHalls, SharedHallRunsItsRoomOncePerBlockOnTheSum) {
    constexpr double rate = 16000;
    LayerMix mix(rate);
    put<RoomEngine>(mix, 0, settings(), sine(440, rate), "room a", 0.2f);
    put<RoomEngine>(mix, 1, settings(), sine(660, rate), "room b", 0.4f);
    // The mask names the slots that share, and the second argument the slot whose hall they use.
    // Slot 0 thus plays into slot 1's hall, which has the level 0.4.
    mix.share_room(0b11, 1);

    // The references are the same two sines without rooms, and the room below has the same
    // settings, rate and last argument as the one in RoomEngine, so the expected sound can be put
    // together by hand.
    TestEngine ref0(sine(440, rate)), ref1(sine(660, rate));
    Room room(SHORT_ROOM, rate, 1);
    for (auto* e : {static_cast<korvane_core::stream::Engine*>(&mix), static_cast<korvane_core::stream::Engine*>(&ref0),
                    static_cast<korvane_core::stream::Engine*>(&ref1)}) {
        e->event(0, EventKind::NoteOn(60, 100));
    }
    for (int b = 0; b < 6; ++b) {
        // Letting the keys go half-way makes the last three blocks cover the releases and the
        // room's tail as well.
        if (b == 3) {
            for (auto* e : {static_cast<korvane_core::stream::Engine*>(&mix), static_cast<korvane_core::stream::Engine*>(&ref0),
                            static_cast<korvane_core::stream::Engine*>(&ref1)}) {
                e->event(0, EventKind::NoteOff(60));
            }
        }
        const Stereo out = block(mix);
        // Each source enters at its room level over the hall's, the room runs once on the sum,
        // and the hall's level scales its output.
        Stereo x0, x1, sum, expected;
        ref0.process(x0.left, x0.right);
        ref1.process(x1.left, x1.right);
        for (std::size_t i = 0; i < 1024; ++i) {
            // Slot 0 enters at 0.2 / 0.4 = 0.5 and slot 1 at 0.4 / 0.4 = 1. After the hall's own
            // 0.4 they are back at their room levels of 0.2 and 0.4.
            sum.left[i] = x0.left[i] * 0.5f + x1.left[i];
            sum.right[i] = x0.right[i] * 0.5f + x1.right[i];
        }
        // The room works in place and keeps its state between blocks, so it has to run exactly
        // once per block, in order, to stay in step with the mix.
        room.run(sum.left, sum.right, false);
        for (std::size_t i = 0; i < 1024; ++i) {
            expected.left[i] = sum.left[i] * 0.4f;
            expected.right[i] = sum.right[i] * 0.4f;
        }
        EXPECT_LT(max_diff(out.left, expected.left), 1e-6f) << b;
        EXPECT_LT(max_diff(out.right, expected.right), 1e-6f) << b;
    }
    // Slot 0's own hall was never fed and stays quiet.
    EXPECT_FALSE(mix.halls()[0]->room->busy());
}

TEST(LayerMixHalls, LeavingTheSharedRoomCrossfadesOverFortyMilliseconds) {
    LayerMix mix(48000);
    put(mix, 0, settings(), TestEngine::Options{.level = 1.0f, .source = TestEngine::Source::Constant,
                                                .room_description = "a", .room_level = 0.2f});
    put(mix, 1, settings(), TestEngine::Options{.level = 0.0f, .source = TestEngine::Source::Constant,
                                                .room_description = "b", .room_level = 0.4f});
    mix.share_room(0b11, 1);
    const Stereo shared = block(mix);
    // Slot 1's source is 0, so only slot 0 is heard: 1.0 * (0.2 / 0.4) goes into the hall, and
    // times the hall's 0.4 it comes out as 0.2.
    EXPECT_NEAR(shared.left[100], 0.2f, 1e-6);
    EXPECT_EQ(mix.slot(0)->send, 1u);

    // An empty mask sends the slots back to their own halls. The move is a crossfade, so that a
    // layer's sound does not jump.
    mix.share_room(0, 1);
    const Stereo moving = block(mix);
    ASSERT_TRUE(mix.slot(0)->fading);
    EXPECT_EQ(mix.slot(0)->fading->hall, 1u);
    // 40 ms at 48000 frames a second are 1920 frames. The block has used 1024 of them, and 896 are
    // left for the next one.
    EXPECT_EQ(mix.slot(0)->fading->frames_left, 1920u - 1024u);
    // Half-way through the 1920 frames both halls carry half of the layer (each at the layer's
    // room level over the hall's level), and the sum stays at the layer's level throughout.
    EXPECT_NEAR(mix.halls()[0]->left_sum[960], 0.5f, 1e-5);
    // Half of the layer at 0.2 / 0.4 is 0.25 here, against 0.5 in its own hall. Heard at the
    // halls' levels that is 0.25 * 0.4 + 0.5 * 0.2 = 0.2, the same as before the move.
    EXPECT_NEAR(mix.halls()[1]->left_sum[960], 0.25f, 1e-5);
    EXPECT_NEAR(mix.halls()[0]->left_sum[0], 0.0f, 1e-6);
    for (std::size_t i = 0; i < 1024; ++i) ASSERT_NEAR(moving.left[i], 0.2f, 1e-6) << i;
    const Stereo rest = block(mix);
    EXPECT_FALSE(mix.slot(0)->fading);
    // The last stretch of the fade spans the whole block, reaching 0 at the next one.
    const float a = 896.0f / 1920.0f;
    // The fade enters this block at 896 / 1920, about 0.467, and falls over all 1024 frames, not
    // just the 896 left. Frame 895 therefore still carries 0.467 * 0.126 * 0.5, about 0.029.
    EXPECT_NEAR(mix.halls()[1]->left_sum[895], a * (1.0f - 895.0f / 1024.0f) * 0.5f, 1e-5);
    for (std::size_t i = 0; i < 1024; ++i) ASSERT_NEAR(rest.left[i], 0.2f, 1e-6) << i;
    EXPECT_EQ(mix.slot(0)->send, 0u);
}

TEST(LayerMixHalls, ATailWithNoSourceRingsOutAndTheHallIsEmptied) {
    constexpr double rate = 16000;
    LayerMix mix(rate);
    put<RoomEngine>(mix, 0, settings(), sine(440, rate), "room", 0.3f);
    mix.event(0, EventKind::NoteOn(60, 100));
    block(mix);
    mix.retire(0, true);
    block(mix);  // the engine gets its releases and is dropped as idle
    ASSERT_TRUE(mix.ringing().empty());
    ASSERT_TRUE(mix.halls()[0]);
    // No engine is left in a slot or ringing, yet the mix is not idle while a room still has a
    // tail to play.
    EXPECT_FALSE(mix.idle());
    EXPECT_EQ(mix.take_parts().rooms_busy, 1u);
    float tail = 0.0f;
    int blocks = 0;
    // The limit of 2000 blocks, 128 seconds at this rate, ends the loop if the hall is never
    // emptied, and the check after it then fails.
    while (mix.halls()[0] && blocks < 2000) {
        const Stereo out = block(mix);
        if (blocks == 0) tail = std::abs(out.left[0]) + std::abs(out.left[500]);
        ++blocks;
    }
    EXPECT_GT(tail, 0.0f);
    EXPECT_FALSE(mix.halls()[0]);
    EXPECT_TRUE(mix.idle());
    // A later engine takes the emptied entry.
    put<RoomEngine>(mix, 3, settings(), sine(440, rate), "another", 0.3f);
    // Hall entries are not tied to slot numbers: slot 3 gets the first free entry, which is 0.
    EXPECT_EQ(mix.slot(3)->hall, 0u);
}

// Test engine that notes the thread it renders on.
class ThreadNoting : public TestEngine {
public:
    using TestEngine::TestEngine;
    // The id may be written on a pool thread. The test reads it after the block has returned, when
    // the layer's rendering is finished.
    void process(std::span<float> left, std::span<float> right) noexcept override {
        thread = std::this_thread::get_id();
        TestEngine::process(left, right);
    }
    std::thread::id thread;
};

TEST(LayerMixRun, WholeBlocksRenderExtraLayersOnThePool) {
    LayerMix mix(48000);
    ThreadNoting* engines[3];
    std::vector<std::unique_ptr<TestEngine>> refs;
    for (std::size_t i = 0; i < 3; ++i) {
        // Different frequencies, 300, 500 and 700, make a layer that is missing or mixed twice
        // show up in the sum.
        const double f = 300 + 200 * static_cast<double>(i);
        engines[i] = put<ThreadNoting>(mix, i, settings(), sine(f, 48000));
        refs.push_back(std::make_unique<TestEngine>(sine(f, 48000)));
        refs[i]->event(0, EventKind::NoteOn(60, 100));
    }
    mix.event(0, EventKind::NoteOn(60, 100));
    // Whatever their voices, every layer but the first is a pool job (which the caller may take
    // back when no pool thread got to it first).
    const std::uint64_t before = layer_pool().jobs_spawned();
    const Stereo out = block(mix);
    EXPECT_EQ(layer_pool().jobs_spawned() - before, 2u);
    EXPECT_EQ(engines[0]->thread, std::this_thread::get_id());
    Stereo expected;
    for (auto& ref : refs) {
        Stereo x;
        ref->process(x.left, x.right);
        for (std::size_t i = 0; i < 1024; ++i) expected.left[i] += x.left[i];
    }
    EXPECT_LT(max_diff(out.left, expected.left), 1e-6f);
}

TEST(LayerMixRun, PiecesSendEverySoundingLayerButTheFirstToThePool) {
    // The expected jobs are the sounding layers less one, and never below 0. In the second case
    // slot 0 is silent, so the caller renders slot 1 and only slot 2 becomes a job.
    struct Case {
        std::vector<bool> sounding;
        std::uint64_t jobs;
    };
    const Case cases[] = {
        {{true, true, true}, 2},
        {{false, true, true}, 1},
        {{true, false, false}, 0},
        {{false, false, true, true, true}, 2},
        {{true}, 0},
    };
    for (const auto& c : cases) {
        LayerMix mix(48000);
        ASSERT_TRUE(mix.pieces());
        std::vector<std::unique_ptr<TestEngine>> refs;
        for (std::size_t i = 0; i < c.sounding.size(); ++i) {
            const double f = 200.0 + 150.0 * static_cast<double>(i);
            // Each layer listens to its own channel, so a note can wake one layer and leave the
            // others silent.
            put(mix, i, settings(static_cast<std::uint16_t>(1u << i)), sine(f, 48000, true));
            refs.push_back(std::make_unique<TestEngine>(sine(f, 48000, true)));
            if (c.sounding[i]) {
                mix.event_on(0, static_cast<std::uint8_t>(i), EventKind::NoteOn(60, 100));
                refs.back()->event(0, EventKind::NoteOn(60, 100));
            }
        }
        block(mix);  // notes start; voices count from the next piece
        // The references render the same 1024 frames and their output is thrown away; without this
        // their phases would lag behind the mix in the pieces that follow.
        for (auto& ref : refs) {
            Stereo x;
            ref->process_piece(x.left, x.right);
        }
        for (int p = 0; p < 4; ++p) {
            const std::uint64_t before = layer_pool().jobs_spawned();
            const Stereo out = piece(mix, 128);
            EXPECT_EQ(layer_pool().jobs_spawned() - before, c.jobs) << c.sounding.size() << " piece " << p;
            Stereo expected(128);
            for (auto& ref : refs) {
                Stereo x(128);
                ref->process_piece(x.left, x.right);
                for (std::size_t i = 0; i < 128; ++i) expected.left[i] += x.left[i];
            }
            EXPECT_LT(max_diff(out.left, expected.left), 1e-6f);
        }
    }
}

TEST(LayerMixRun, AWarmMixRendersPiecesWithoutAllocating) {
    LayerMix mix(48000);
    ASSERT_TRUE(mix.pieces());
    for (std::size_t i = 0; i < 4; ++i) {
        // Slot 0 brings a real room and the others just a description. Slot 3 listens to channel 5
        // alone, apart from the channel 0 notes that the pattern plays.
        mix.set(i, std::make_unique<Steady>(220.0 * static_cast<double>(i + 1), i == 0 ? Steady::Hands::Room : Steady::Hands::Description),
                LayerSettings{-3.0f, 5.0f * static_cast<float>(i), i == 3 ? std::uint16_t{1u << 5} : ALL, 0});
    }
    mix.share_room(0b0111, 0);
    // A ringing engine that holds its note, and later a hall being left: every path of a
    // block is taken.
    mix.set(3, std::make_unique<Steady>(880.0), LayerSettings{0.0f, 0.0f, 1u << 5, 0});
    mix.event_on(0, 5, EventKind::NoteOn(60, 100));
    // The note on channel 5 is never released, so its hold keeps the engine ringing. All 200
    // pieces last about half a second, far less than the minute a hold can take.
    mix.retire(3, false);
    const auto pattern = [&](int p) {
        if (p % 8 == 0) mix.event(3, EventKind::NoteOn(60, 100));
        if (p % 8 == 5) mix.event(40, EventKind::NoteOff(60));
        if (p % 16 == 9) mix.event_on(0, 2, EventKind::Level(-2.0f * static_cast<float>(p % 3)));
        // Slot 2 leaves the shared hall during the warm-up. Its fade of 1920 frames takes 15
        // pieces and is over before counting starts at piece 40.
        if (p == 20) mix.share_room(0b0011, 0);
    };
    Stereo out(128);
    // These 40 pieces get first-time allocations out of the way, since the claim is about a mix
    // that is already warm.
    for (int p = 0; p < 40; ++p) {
        pattern(p);
        mix.process_piece(out.left, out.right);
    }
    const std::uint64_t jobs_before = layer_pool().jobs_spawned();
    korvane_test::CountAllocations count;
    // The second count takes in the pool threads, which render part of the layers and must not
    // allocate either.
    const std::size_t all_before = korvane_test::allocations_all_threads();
    for (int p = 40; p < 200; ++p) {
        pattern(p);
        mix.process_piece(out.left, out.right);
    }
    EXPECT_EQ(count.tally(), korvane_test::Tally{});
    EXPECT_EQ(korvane_test::allocations_all_threads() - all_before, 0u);
    // Without jobs on the pool, the zero counts above would say nothing about its threads.
    EXPECT_GT(layer_pool().jobs_spawned(), jobs_before);
    EXPECT_EQ(mix.ringing().size(), 1u);
}

TEST(LayerMixRun, FiveLayersChangingAndDyingKeepTheSoundThreadRules) {
    // Everything a live mix goes through, from its first block, in pieces and in whole blocks:
    // five sounding layers with rooms, new engines set into occupied slots (one keeping its
    // hall, one bringing a new room), cut retirements whose engines die, hurried ringing
    // engines, a shared room switched on and off, and halls whose tails run out. The rendering
    // thread allocates, frees and locks nothing; a housekeeping thread destroys what it retires.
    for (const bool pieces : {true, false}) {
        SCOPED_TRACE(pieces ? "pieces" : "blocks");
        // The count of living engines is shared by the whole process, so the checks below work
        // with differences.
        const int alive_before = Steady::alive.load();
        auto mix = std::make_unique<LayerMix>(48000);
        if (pieces) {
            ASSERT_TRUE(mix->pieces());
        }
        const auto layer = [](std::size_t slot) {
            return LayerSettings{-3.0f, slot == 4 ? 12.0f : 0.0f, static_cast<std::uint16_t>(1u << slot), 0};
        };
        for (std::size_t i = 0; i < 5; ++i) {
            mix->set(i, std::make_unique<Steady>(110.0 * static_cast<double>(i + 1), Steady::Hands::Room,
                                                 "room " + std::to_string(i)),
                     layer(i));
        }
        // Engines made ready on the control side; `set` only installs them.
        std::vector<LayerMix::Incoming> ready;
        const auto engine = [](double f, std::string room) {
            return std::make_unique<Steady>(f, Steady::Hands::Room, std::move(room));
        };
        // The engines are taken in the order they are pushed, so this order must match the pieces
        // that install them: 20, 40, 100, and then 120 to 150 for the four of slot 4.
        ready.push_back(mix->prepare(engine(150.0, "room 1")));  // keeps slot 1's hall
        ready.push_back(mix->prepare(engine(250.0, "room 2b")));  // brings a new hall
        ready.push_back(mix->prepare(engine(350.0, "room 3")));
        for (int k = 0; k < 4; ++k) ready.push_back(mix->prepare(engine(450.0 + k, "room 4")));

        std::atomic<bool> done{false};
        // The process's housekeeper empties the queue too; both count.
        const std::uint64_t kept_before = korvane_core::stream::layers::housekeeper().destroyed();
        std::atomic<std::size_t> destroyed{0};
        // This thread uses the mix, so it must be joined before the mix is destroyed further down.
        // Its work frees memory but must not allocate, as the process-wide count is running
        // meanwhile.
        std::thread housekeeper([&] {
            while (!done.load()) {
                destroyed += mix->reclaim();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });

        const std::size_t n = pieces ? 128 : 1024;
        Stereo out(1024);
        const std::uint64_t jobs_before = layer_pool().jobs_spawned();
        korvane_test::Tally seen;
        std::size_t allocations_anywhere = 0;
        {
            korvane_test::CountAllocations count;
            const std::size_t all_before = korvane_test::allocations_all_threads();
            std::size_t next = 0;
            for (int p = 0; p < 600; ++p) {
                const auto ch = static_cast<std::uint8_t>(p % 5);
                // Note starts go round the channels, and the matching release comes 30 pieces
                // later: channel 0 starts at piece 0 and is let go at 30. As a start comes every 8
                // pieces, several layers sound at once and the pool gets work.
                if (p % 8 == 0) mix->event_on(3, ch, EventKind::NoteOn(60, 100));
                if (p % 8 == 6) mix->event_on(50, ch, EventKind::NoteOff(60));
                // The pedal on channel 4 goes down at piece 1, up at 17, down again at 33, and so
                // on, while notes on that channel start and stop.
                if (p % 16 == 1) mix->event_on(0, 4, EventKind::Sustain(p % 32 == 1 ? 127 : 0));
                if (p == 20) mix->set(1, std::move(ready[next++]), layer(1));
                if (p == 40) mix->set(2, std::move(ready[next++]), layer(2));
                // Slot 3 then stays empty until piece 100, so the mix also runs with a gap between
                // its layers.
                if (p == 60) mix->retire(3, true);
                if (p == 80) mix->share_room(0b00111, 0);
                if (p == 100) mix->set(3, std::move(ready[next++]), layer(3));
                // Four engines follow each other in slot 4, ten pieces apart, so a new one can
                // arrive while earlier ones are still ringing.
                if (p >= 120 && p < 160 && p % 10 == 0) mix->set(4, std::move(ready[next++]), layer(4));
                if (p == 200) mix->share_room(0, 0);
                if (pieces) {
                    mix->process_piece(std::span(out.left).first(n), std::span(out.right).first(n));
                } else {
                    mix->process(out.left, out.right);
                }
            }
            // Both counts are read before the helper thread is stopped and the checks run, so
            // nothing done there is included.
            seen = count.tally();
            allocations_anywhere = korvane_test::allocations_all_threads() - all_before;
        }
        done = true;
        housekeeper.join();
        // With the other thread joined, a last call picks up whatever was retired after its final
        // round.
        destroyed += mix->reclaim();

        EXPECT_EQ(seen, korvane_test::Tally{});
        EXPECT_EQ(allocations_anywhere, 0u);
        EXPECT_GT(layer_pool().jobs_spawned(), jobs_before);
        // Five engines were replaced or cut and have died; the rooms and halls they left went
        // the same way, and nothing waits any more.
        EXPECT_EQ(mix->retired_waiting(), 0u);
        // All seven prepared engines were installed, so those alive are the five in the slots and
        // any that are still ringing.
        EXPECT_EQ(Steady::alive.load() - alive_before, static_cast<int>(5 + mix->ringing().size()));
        // A lower bound, because both housekeepers add to the sum and it counts rooms and halls
        // along with engines.
        EXPECT_GE(destroyed.load() + (korvane_core::stream::layers::housekeeper().destroyed() - kept_before), 5u + 4u);
        std::size_t halls = 0;
        for (const auto& h : mix->halls()) halls += h ? 1 : 0;
        EXPECT_EQ(halls, 5u);
        // Destroying the mix must take the engines in the slots and the ringing ones with it,
        // which brings the count back to where it began.
        mix.reset();
        EXPECT_EQ(Steady::alive.load(), alive_before);
    }
}

// An engine that always sounds, and stops the program while rendering when broken, as an
// engine does on a programming error.
class Sounding : public Steady {
public:
    explicit Sounding(bool broken) : Steady(100.0), broken_(broken) {}
    void process(std::span<float> left, std::span<float> right) noexcept override {
        if (broken_) korvane_base::fatal("engine broke");
        Steady::process(left, right);
    }
    void process_piece(std::span<float> left, std::span<float> right) noexcept override {
        if (broken_) korvane_base::fatal("engine broke");
        Steady::process_piece(left, right);
    }
    // Pieces go to the pool only for sounding layers. Reporting a voice at all times gets this
    // engine a pool job without any note.
    std::size_t active_voices() noexcept override { return 1; }

private:
    bool broken_;
};

TEST(LayerMixDeathTest, AFailureOnAnotherThreadStopsTheProgram) {
    // In this style the child process runs the test binary afresh instead of going on from a fork,
    // which matters because pool threads may already be running here.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The broken engine sits in slot 1, which renders on a pool thread in both modes.
    EXPECT_DEATH(
        {
            LayerMix mix(48000);
            put<Sounding>(mix, 0, settings(), false);
            put<Sounding>(mix, 1, settings(), true);
            block(mix);
        },
        "engine broke");
    EXPECT_DEATH(
        {
            LayerMix mix(48000);
            (void)mix.pieces();
            put<Sounding>(mix, 0, settings(), false);
            put<Sounding>(mix, 1, settings(), true);
            piece(mix, 128);
        },
        "engine broke");
}

TEST(LayerMixDeathTest, FramesBeyondABlockOrTheBuffersStopTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Two layers, so that the sources are mixed from their scratch pairs.
    const auto two_layers = [] {
        auto mix = std::make_unique<LayerMix>(48000);
        put(*mix, 0, settings(), constant(0.5f));
        put(*mix, 1, settings(), constant(0.5f));
        return mix;
    };
    // The buffers are long enough for 2000 frames, so the limit of 1024 is the one rule this call
    // breaks.
    EXPECT_DEATH(
        {
            Stereo out(2000);
            two_layers()->run(out.left, out.right, 2000);
        },
        "a layer mix renders at most 1024 frames at a time");
    // process() renders 1024 frames whatever the buffers hold, so 1000 are too few even though
    // they are within the limit.
    EXPECT_DEATH(
        {
            Stereo out(1000);
            two_layers()->process(out.left, out.right);
        },
        "engine buffers shorter than the frames to render");
}

TEST(LayerMixCosts, CostsAddUpOverLayersAndCountBlocksOnce) {
    korvane_core::stream::MEASURING.store(true);
    LayerMix mix(16000);
    put<RoomEngine>(mix, 0, settings(), sine(440, 16000), "room", 0.3f);
    put(mix, 1, settings(), sine(660, 16000));
    mix.event(0, EventKind::NoteOn(60, 100));
    for (int b = 0; b < 3; ++b) block(mix);
    // Read before take_parts(), which starts the sums over. It covers the last block alone, hence
    // one block here against three in the sums.
    const auto last = mix.last_piece();
    const auto parts = mix.take_parts();
    EXPECT_EQ(parts.blocks, 3u);
    // One note-on reaches both layers and counts once for each, while the three blocks are not
    // doubled.
    EXPECT_EQ(parts.note_starts, 2u);
    EXPECT_EQ(parts.rooms_busy, 1u);
    EXPECT_GT(parts.room_ns, 0u);
    EXPECT_EQ(last.blocks, 1u);
    EXPECT_GT(last.room_ns, 0u);
    // Taking the parts has cleared the sums, but rooms_busy tells the present state: slot 0's room
    // still sounds, so it stays 1.
    const auto again = mix.take_parts();
    EXPECT_EQ(again.blocks, 0u);
    EXPECT_EQ(again.room_ns, 0u);
    EXPECT_EQ(again.rooms_busy, 1u);
}

}  // namespace
