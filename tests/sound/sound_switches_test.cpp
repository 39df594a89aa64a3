// A live mix switched between a plucked-string sound and a piano sound, over and over, while a
// host's thread renders it: what the old sounds held (memory, the piano's look-ahead threads) is
// given back soon after they ring out, and the rendering thread frees none of it itself.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>

#include "korvane/sound/engine_build.hpp"
#include "korvane_core/stream/layers.hpp"
#include "support/default_sound.hpp"
#include "support/held_now.hpp"
#include "support/eventually.hpp"
#include "support/switching_host.hpp"
#include "support/cache_home.hpp"
#include "support/temp_folder.hpp"

namespace {

using korvane_core::params::Params;
using korvane_core::stream::layers::LayerMix;
using korvane_test::SwitchingHost;

constexpr double RATE = 48000;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer looks for memory errors and races, which the first switches show as well as the
// last, and makes every switch many times dearer; forty still put fifteen retired pianos after
// the tenth.
constexpr int SWITCHES = 40;
#else
constexpr int SWITCHES = 200;
#endif

struct Held {
    std::size_t heap = 0;
    long threads = 0;
};

TEST(SoundSwitches, TwoHundredSwitchesHoldNoMoreThanTheSoundsStillRinging) {
    korvane_test::TempFolder cache("sound-switches");
    const korvane_test::CacheHome home(cache.path());
    Params strings;
    strings.values = korvane_test::default_sound();
    Params piano = strings;
    piano.values[*Params::index("engine")] = 1;
    // The piano's cheapest build: the same engine with its look-ahead workers, built sooner.
    const korvane::EngineSpec spec{.quality = korvane::Quality::Draft};

    auto mix = std::make_unique<LayerMix>(RATE);
    mix->set(0, *spec.build(strings, RATE), {0.0f, 0.0f, 0xffff, 0});
    ASSERT_TRUE(mix->pieces());
    SwitchingHost host(*mix);
    // A third of a second of sound between switches: longer than a hurried ringing sound takes
    // to fade, so only the newest few ring at once.
    constexpr auto BETWEEN = static_cast<std::uint64_t>(RATE / 3) / SwitchingHost::PIECE;
    // Once the sounds that still ring have rung out (6 s at most) and been destroyed: what the
    // process holds with only the current sound.
    const auto settled = [&] {
        host.render(static_cast<std::uint64_t>(7 * RATE) / SwitchingHost::PIECE);
        EXPECT_TRUE(korvane_test::eventually([&] { return mix->retired_waiting() == 0; }));
        return Held{korvane_test::heap_in_use(), korvane_test::status_field("Threads")};
    };
    Held after_first;
    for (int s = 0; s < SWITCHES; ++s) {
        auto in = mix->prepare(std::move(*spec.build(s % 2 == 0 ? piano : strings, RATE)));
        host.switch_to(in);
        host.render(BETWEEN);
        if (s == 9) after_first = settled();
    }
    const Held after_all = settled();
    EXPECT_EQ(host.stop(), 0u) << "frees on the rendering thread";

    // Both settle on the strings sound. Each retired piano kept would hold tens of megabytes and
    // four threads more, and 95 switches to the piano came since (15 under a sanitizer).
    EXPECT_LE(after_all.threads, after_first.threads);
    EXPECT_LT(after_all.heap, after_first.heap + (16u << 20))
        << "bytes held after 10 switches " << after_first.heap << ", after " << SWITCHES << " " << after_all.heap;
}

}  // namespace
