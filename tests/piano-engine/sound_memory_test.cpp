// What a piano engine costs the process: a second and a third engine of one sound add only their
// own state, and an engine of a sound the process has not played pays for that sound once; and a
// forked child makes and lets go of its sounds without its parent's threads and locks.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "korvane_base/heap_trim.hpp"
#include "piano_engine/stream/synth/engine.hpp"
#include "piano_engine/stream/synth/sound/sound.hpp"
#include "piano_engine/stream/synth/sound/sound_share.hpp"
#include "support/forked_child.hpp"
#include "support/held_now.hpp"
#include "support/eventually.hpp"
#include "support/piano_knobs.hpp"
#include "support/program_pages.hpp"

using namespace std::chrono_literals;
using namespace piano_engine;
using stream::synth::SynthEngine;

namespace {

constexpr double kRate = 16000;
constexpr auto kQuality = render::QualityLevel::Draft;

// No room: its responses stay in a cache of their own, which would count as the sound's.
params::Params knobs() { return korvane_test::piano_knobs({{"reverb_amount", 0}, {"body_ring", 0.3}}); }

std::optional<SynthEngine> engine_of(std::uint64_t seed) {
    return SynthEngine::new_with(knobs(), kRate, kQuality, seed, std::nullopt);
}

// The heap held as engines come and go, in a process where nothing else makes or lets go of a
// sound; whether it is what the sounds' sharing promises (the figures go to standard error).
bool engines_pay_for_their_own_state() {
    // What the process loads once for any piano (the measured tables, the transforms' plans) is
    // loaded first, by a sound of its own that plays throughout.
    const std::optional<SynthEngine> warm = engine_of(901);

    const auto held = [] { return static_cast<long long>(korvane_test::heap_in_use()); };
    const long long h0 = held();
    std::optional<SynthEngine> first = engine_of(902);
    const long long h1 = held();
    std::optional<SynthEngine> second = engine_of(902);
    const long long h2 = held();
    std::optional<SynthEngine> third = engine_of(902);
    const long long h3 = held();
    // The engines gone, what the sound holds, measured alone: the share's own handle on it
    // keeps it from waiting out its grace meanwhile.
    const auto alone = stream::synth::shared_sound(knobs(), kRate, kQuality, 902, std::nullopt);
    first.reset();
    second.reset();
    third.reset();
    const long long sound = held() - h0;
    const long long own = h3 - h2;
    const long long before_new = held();
    const std::optional<SynthEngine> unplayed = engine_of(903);
    const long long fresh = held() - before_new;

    // The least the sound holds: its store of felt-hammer tables, 2048 with room for a note's 24
    // partials at this quality.
    const long long store = SynthEngine::STRIKE_TABLES * 24 * sizeof(model::StrikeTable::value_type);
    const long long slack = 64 << 10;  // the share's own records, a key text and the like
    std::fprintf(stderr, "bytes: first %lld, second %lld, third %lld, the sound alone %lld, an unplayed sound's first %lld\n",
                 h1 - h0, h2 - h1, own, sound, fresh);
    const auto near = [slack](long long a, long long b) { return std::llabs(a - b) <= slack; };
    return own > 0 && sound >= store && near(h2 - h1, own) && near(h1 - h0, own + sound) && near(fresh, own + sound);
}

// Three Final sounds made and let go in a share whose grace is short: once they have gone, the
// process holds beside what is alive about what it did before them (4 MB allowed; three sounds
// at this rate leave some 11 MB of free heap resident unless it goes back). The figures go to
// standard error.
bool sounds_leave_nothing_resident() {
    using stream::synth::Sound;
    const auto made = [](std::uint64_t seed) {
        return [seed] {
            const auto k = knobs();
            return stream::synth::make_sound(k, kRate, render::QualityLevel::Final, seed, std::nullopt);
        };
    };
    // What the process loads once for any piano, and its code, in place first.
    (void)made(900)();
    korvane_test::map_program_in();
    korvane_base::trim_heap();
    const auto beside_kb = [] {
        return korvane_test::status_field("VmRSS") - static_cast<long>(korvane_test::live_bytes() >> 10);
    };
    const long before = beside_kb();
    stream::synth::SoundShare share({20ms, 4});
    for (std::uint64_t seed : {901, 902, 903}) (void)share.sound(std::to_string(seed), made(seed));
    const long while_waiting = beside_kb();
    const bool gone = korvane_test::eventually([&] { return share.held() == 0; });
    const bool given_back = korvane_test::eventually([&] { return beside_kb() <= before + (4 << 10); }, 10s);
    std::fprintf(stderr, "resident beyond live: %ld kB before, %ld kB while they waited, %ld kB once gone\n", before,
                 while_waiting, beside_kb());
    return gone && given_back;
}

}  // namespace

// In a process of its own (see below), where nothing else makes or frees memory meanwhile.
TEST(SoundMemory, WhatTheSoundsHeldGoesBackToTheSystemOnceTheyHaveGone) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer keeps freed memory in quarantine";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("BELMIRE_NO_CACHE", "", 1);
            std::exit(sounds_leave_nothing_resident() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// The second and third engines of a sound add their own state only, the first pays for the sound
// once, and so does the first of a sound the process has not played. In a process of its own
// ("threadsafe": a new run of this program), where no other case's sounds come or go.
TEST(SoundMemory, LaterEnginesOfASoundAddOnlyTheirOwnState) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Nothing kept on disk, nor read from it.
            ::setenv("BELMIRE_NO_CACHE", "", 1);
            std::exit(engines_pay_for_their_own_state() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// A child forked while the parent's threads use the share (one asks for sounds over and over, its
// sounds wait out their grace on the share's thread) makes its own sounds and lets go of the ones
// it inherited, without waiting on a lock or a thread it does not have.
TEST(SoundMemory, AForkedChildHasAShareOfItsOwn) {
    using stream::synth::Sound;
    auto& share = stream::synth::sound_share();
    auto inherited = share.sound("fork: played", [] { return Sound{}; });
    (void)share.sound("fork: waiting", [] { return Sound{}; });
    std::atomic<bool> stop{false};
    std::atomic<int> asked{0};
    std::thread asking([&] {
        while (!stop.load()) {
            (void)stream::synth::sound_share().sound("fork: asked", [] { return Sound{}; });
            asked.fetch_add(1);
        }
    });
    // Not forked while that thread starts: AddressSanitizer's start of a thread takes locks of its
    // own allocator, which the child would then find held.
    while (asked.load() < 1000) std::this_thread::yield();

    // Each fork copies this process's mappings, which the earlier cases' sounds have made large;
    // eight children still find the lock held at some forks.
    constexpr int CHILDREN = 8;
    int ended_well = 0;
    for (int c = 0; c < CHILDREN; ++c) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bool made = false;
            const auto own = stream::synth::sound_share().sound("fork: played", [&] {
                made = true;
                return Sound{};
            });
            inherited.reset();
            ::_exit(made && own != nullptr ? 0 : 1);
        }
        if (!korvane_test::forked_child_ended_well(pid, c)) break;
        ++ended_well;
    }
    stop = true;
    asking.join();
    EXPECT_EQ(ended_well, CHILDREN);
}

namespace {

// Sounds that differ only in their hammers have the same body: the process holds its
// convolvers' heads once, whichever sound made them first, and each sound keeps its own heads
// when its body differs.
TEST(SoundMemory, SoundsWithOneBodyHoldItsHeadsOnce) {
    const auto sound = [](std::initializer_list<std::pair<std::string_view, double>> settings) {
        return stream::synth::shared_sound(korvane_test::piano_knobs(settings), kRate, kQuality, 904, std::nullopt);
    };
    const auto soft = sound({{"reverb_amount", 0}, {"hardness", 0.4}});
    const auto hard = sound({{"reverb_amount", 0}, {"hardness", 0.6}});
    const auto larger = sound({{"reverb_amount", 0}, {"hardness", 0.6}, {"size", 0.9}});
    for (std::size_t c = 0; c < 2; ++c) {
        EXPECT_EQ(soft->body_heads[c], hard->body_heads[c]) << c;
        EXPECT_NE(larger->body_heads[c], hard->body_heads[c]) << c;
        EXPECT_NE(larger->body_heads[c]->parts, hard->body_heads[c]->parts) << c;
    }
}

}  // namespace
