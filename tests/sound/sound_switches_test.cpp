// A live mix switched between a plucked-string sound and a piano sound, over and over, while a
// host's thread renders it: what the old sounds held (memory, the piano's look-ahead threads) is
// given back soon after they ring out, to the system and not only to the heap, the rendering
// thread frees none of it itself, and a new sound's first pieces meet no page for the first time.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>

#include "korvane/sound/engine_build.hpp"
#include "korvane_base/heap_trim.hpp"
#include "korvane_core/stream/layers.hpp"
#include "korvane_core/stream/layers/housekeeper.hpp"
#include "support/default_sound.hpp"
#include "support/held_now.hpp"
#include "support/program_pages.hpp"
#include "support/eventually.hpp"
#include "support/switching_host.hpp"
#include "support/cache_home.hpp"
#include "support/temp_folder.hpp"

namespace {

using korvane_core::params::Params;
using korvane_core::stream::layers::housekeeper;
using korvane_core::stream::layers::LayerMix;
using korvane_test::SwitchingHost;

constexpr double RATE = 48000;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer looks for memory errors and races, which the first switches show as well as the
// last, and makes every switch many times dearer; forty still put fifteen retired pianos after
// the tenth. Its allocator keeps freed blocks in quarantine and its shadow memory is mapped as
// it is first used, so neither resident memory nor fresh pages say anything of the program's.
constexpr int SWITCHES = 40;
constexpr bool MEASURES_PAGES = false;
#else
constexpr int SWITCHES = 200;
constexpr bool MEASURES_PAGES = true;
#endif

struct Held {
    std::size_t heap = 0;
    long threads = 0;
};

long resident_kb() { return korvane_test::status_field("VmRSS"); }
long live_kb() { return static_cast<long>(korvane_test::live_bytes() >> 10); }

// Pages met for the first time by the threads that render: the host's and the layer pool's.
std::uint64_t rendering_faults(const SwitchingHost& host) {
    return host.faults() + korvane_test::minor_faults_of_threads("korvane layer");
}

TEST(SoundSwitches, TwoHundredSwitchesHoldNoMoreThanTheSoundsStillRinging) {
    korvane_test::TempFolder cache("sound-switches");
    const korvane_test::CacheHome home(cache.path());
    Params strings;
    strings.values = korvane_test::default_sound();
    Params piano = strings;
    piano.values[*Params::index("engine")] = 1;
    // The piano's cheapest build: the same engine with its look-ahead workers, built sooner.
    const korvane::EngineSpec spec{.quality = korvane::Quality::Draft};

    // What the process keeps of its first sounds for good (the piano's measured tables, shared
    // transform plans) is made before the start is measured, and what they freed is trimmed.
    for (const Params* sound : {&piano, &strings}) (void)spec.build(*sound, RATE);
    korvane_test::map_program_in();
    korvane_base::trim_heap();
    const long start_kb = resident_kb();

    auto mix = std::make_unique<LayerMix>(RATE);
    mix->set(0, *spec.build(strings, RATE), {0.0f, 0.0f, 0xffff, 0});
    ASSERT_TRUE(mix->pieces());
    SwitchingHost host(*mix);
    // A third of a second of sound between switches: longer than a hurried ringing sound takes
    // to fade, so only the newest few ring at once.
    constexpr auto BETWEEN = static_cast<std::uint64_t>(RATE / 3) / SwitchingHost::PIECE;
    const auto switch_to = [&](int s) {
        auto in = mix->prepare(std::move(*spec.build(s % 2 == 0 ? piano : strings, RATE)));
        host.switch_to(in);
        host.render(BETWEEN);
    };
    // Once the housekeeper has destroyed what rang out and trimmed the heap after it, as it does
    // by itself a moment later: what the process holds is read in that state, not wherever a
    // loaded machine left the housekeeper between a destroy and its trim.
    const auto housekept = [&] {
        EXPECT_TRUE(korvane_test::eventually([&] { return mix->retired_waiting() == 0; }));
        const std::uint64_t trimmed = housekeeper().trims();
        housekeeper().trim_soon();
        EXPECT_TRUE(korvane_test::eventually([&] { return housekeeper().trims() > trimmed; }));
    };
    // Once the sounds that still ring have rung out (6 s at most) and been destroyed: what the
    // process holds with only the current sound.
    const auto settled = [&] {
        host.render(static_cast<std::uint64_t>(7 * RATE) / SwitchingHost::PIECE);
        housekept();
        return Held{korvane_test::heap_in_use(), korvane_test::status_field("Threads")};
    };

    // Both sounds rendered once on these threads, then as many pieces as twenty switches take
    // with no switch: the pages the rendering threads meet without switches.
    switch_to(0);
    switch_to(1);
    const std::uint64_t quiet_from = rendering_faults(host);
    constexpr std::uint64_t QUIET = 20 * BETWEEN;
    host.render(QUIET);
    const std::uint64_t quiet_faults = rendering_faults(host) - quiet_from;
    // What the process holds besides what it keeps alive (its code, its threads' stacks) with
    // one sound playing, once the housekeeper has trimmed: over the switches it may hold little
    // more.
    housekept();
    const long beside_live_kb = resident_kb() - live_kb();

    Held after_first;
    long most_beside_kb = 0;
    const std::uint64_t switching_from = rendering_faults(host);
    for (int s = 2; s < SWITCHES; ++s) {
        switch_to(s);
        if (s % 20 == 19) {
            housekept();
            most_beside_kb = std::max(most_beside_kb, resident_kb() - live_kb());
        }
        if (s == 9) after_first = settled();
    }
    const std::uint64_t switching_faults = rendering_faults(host) - switching_from;
    const std::uint64_t switching_pieces = static_cast<std::uint64_t>(SWITCHES - 2) * BETWEEN;
    const Held after_all = settled();
    EXPECT_EQ(host.stop(), 0u) << "frees on the rendering thread";

    // Both settle on the strings sound. Each retired piano kept would hold tens of megabytes and
    // four threads more, and 95 switches to the piano came since (15 under a sanitizer). A thread
    // joined is counted until the system has reaped it, which a loaded machine may put off.
    EXPECT_TRUE(korvane_test::eventually([&] { return korvane_test::status_field("Threads") <= after_first.threads; }))
        << korvane_test::status_field("Threads") << " threads after " << SWITCHES << " switches, "
        << after_first.threads << " after 10";
    EXPECT_LT(after_all.heap, after_first.heap + (16u << 20))
        << "bytes held after 10 switches " << after_first.heap << ", after " << SWITCHES << " " << after_all.heap;

    // Destroyed, the mix and its last sounds leave the process: the housekeeper trims the heap.
    // It is idle first, so that the trim counted is not one begun before the mix was destroyed.
    housekept();
    const std::uint64_t trims = housekeeper().trims();
    mix.reset();
    if (!MEASURES_PAGES) return;
    // Per piece rendered, no more fresh pages with switches than without, but for the few the
    // kernel moves.
    EXPECT_LE(switching_faults * QUIET, quiet_faults * switching_pieces + korvane_test::PAGES_THE_KERNEL_MOVES * QUIET)
        << switching_faults << " fresh pages over " << SWITCHES - 2 << " switches, " << quiet_faults << " over "
        << QUIET << " pieces without";
    // What the heap keeps free and the engines' freed blocks, beyond what it held beside its live
    // memory with one sound: a retired piano not yet destroyed holds more than this.
    EXPECT_LT(most_beside_kb, beside_live_kb + (24 << 10))
        << "resident beside live memory: " << beside_live_kb << " kB with one sound, at most " << most_beside_kb
        << " kB over the switches";
    EXPECT_TRUE(korvane_test::eventually([&] { return housekeeper().trims() > trims; }));
    EXPECT_LT(resident_kb(), start_kb + (16 << 10)) << "resident " << resident_kb() << " kB, " << start_kb << " kB at the start";
}

}  // namespace
