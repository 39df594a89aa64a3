// The live player's soak: a long silent-mode run with the full default sound (amplifier on, a
// room) and six voices always sounding, at the shortest delay. It prints what went wrong and how
// close the engine came to the edge: the engine's load per block (median, p99, worst) apart from
// how late the silent output's pacer woke (median, p99, worst, and how often by a whole period),
// so a dropout from a slow block can be told from one of a late wake-up. It fails on any
// dropout. Built with the benchmarks, run by hand (ten minutes by default). With --song it plays
// that MIDI file once in the default sound instead, as `play FILE --silent` does, and ends with it.
//
//   live_soak [--minutes N] [--mode silent|shared|exclusive] [--delay SECONDS] [--song FILE.mid]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "korvane/player/play_file.hpp"
#include "korvane/player/player.hpp"
#include "korvane/sound/sound_args.hpp"
#include "korvane_base/decimal.hpp"
#include "korvane_base/read_file.hpp"
#include "korvane_core/midi/parse.hpp"

namespace {

using korvane::player::Mode;
using korvane_core::midi::EventKind;

int usage() {
    std::fprintf(stderr, "usage: live_soak [--minutes N] [--mode silent|shared|exclusive] [--delay SECONDS] [--song FILE.mid]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    double minutes = 10.0;
    double delay = 0.01;
    Mode mode = Mode::Silent;
    std::string song;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string_view value = argv[++i];
        if (arg == "--minutes" || arg == "--delay") {
            const auto n = korvane_base::read_decimal(value, {.finite_only = true});
            if (!n || *n < 0) return usage();
            (arg == "--minutes" ? minutes : delay) = *n;
        } else if (arg == "--song") {
            song = value;
        } else if (arg == "--mode") {
            if (value == "silent") {
                mode = Mode::Silent;
            } else if (value == "shared") {
                mode = Mode::Shared;
            } else if (value == "exclusive") {
                mode = Mode::Exclusive;
            } else {
                return usage();
            }
        } else {
            return usage();
        }
    }

    const auto rate = korvane::player::output_rate(mode, 0);
    if (!rate) {
        std::fprintf(stderr, "live_soak: %s\n", rate.error().c_str());
        return 1;
    }
    std::vector<korvane_core::midi::Event> song_events;
    if (!song.empty()) {
        const auto bytes = korvane_base::read_file(song);
        if (!bytes) {
            std::fprintf(stderr, "live_soak: cannot read %s\n", song.c_str());
            return 1;
        }
        auto parsed = korvane_core::midi::parse(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
        if (!parsed) {
            std::fprintf(stderr, "live_soak: %s\n", parsed.error().c_str());
            return 1;
        }
        song_events = std::move(parsed->events);
    }
    // The soak's sound: the default one with the amplifier on, in the Studio room; a song plays
    // in the default sound.
    korvane::SoundArgs args;
    if (song.empty()) {
        args.sets = {"amp_on=1"};
        args.space = "Studio";
    }
    const auto params = args.player_params();
    if (!params) {
        std::fprintf(stderr, "live_soak: %s\n", params.error().c_str());
        return 1;
    }
    auto engine = args.engine(*params, *rate);
    if (!engine) {
        std::fprintf(stderr, "live_soak: %s\n", engine.error().c_str());
        return 1;
    }
    auto player = korvane::player::Player::start(std::move(*engine), delay, mode, 0);
    if (!player) {
        std::fprintf(stderr, "live_soak: %s\n", player.error().c_str());
        return 1;
    }
    std::printf("%s, delay %llu frames at %.0f Hz%s, %s\n", player->name().c_str(),
                static_cast<unsigned long long>(player->delay()), *rate, player->pieces() ? " in pieces" : "",
                song.empty() ? fmt::format("{:.1f} minutes", minutes).c_str() : song.c_str());

    // Six voices at all times: a chord of six strings struck every 1.5 s, each new one sounding
    // before the last one is released, the chords walking up and down the neck.
    constexpr std::uint8_t CHORDS[][6] = {{40, 47, 52, 56, 59, 64}, {45, 52, 57, 61, 64, 69},
                                          {43, 50, 55, 59, 62, 67}, {38, 45, 50, 54, 57, 62}};
    const auto feed = player->feed();
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(minutes * 60.0);
    auto next_chord = start;
    auto next_second = start + std::chrono::seconds(1);
    std::size_t chord = 0;
    const std::uint8_t* held = nullptr;
    auto song_stop = std::make_shared<std::atomic<bool>>(false), song_done = std::make_shared<std::atomic<bool>>(false);
    std::uint64_t song_end = 0;
    if (!song.empty()) {
        song_end = korvane::player::play_file(feed, std::move(song_events), song_stop, song_done) +
                   static_cast<std::uint64_t>(*rate);
    }
    std::uint64_t largest_load = 0;
    double worst_block = 0.0;
    std::uint64_t worst_frames = 0;
    while (song.empty() ? std::chrono::steady_clock::now() < end : feed.clock->now() < song_end) {
        const auto now = std::chrono::steady_clock::now();
        if (song.empty() && now >= next_chord) {
            const std::uint64_t t = feed.clock->now() + feed.delay;
            const std::uint8_t* keys = CHORDS[chord++ % 4];
            for (int k = 0; k < 6; ++k) feed.events.send({t + 240 * static_cast<std::uint64_t>(k), 0, EventKind::NoteOn(keys[k], 96)});
            if (held != nullptr) {
                for (int k = 0; k < 6; ++k) feed.events.send({t + 4800, 0, EventKind::NoteOff(held[k])});
            }
            held = keys;
            next_chord += std::chrono::milliseconds(1500);
        }
        if (now >= next_second) {
            const auto record = player->stats()->record();
            largest_load = std::max(largest_load, player->stats()->load.load());
            if (record.worst_load > worst_block) {
                worst_block = record.worst_load;
                worst_frames = record.worst_frames;
            }
            next_second += std::chrono::seconds(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    song_stop->store(true, std::memory_order_release);
    while (!song.empty() && !song_done->load(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto& stats = *player->stats();
    const auto dropouts = stats.dropouts.load();
    std::printf("dropouts: %llu, %llu of them in a fill that came right after the one before (a late wake-up)\n",
                static_cast<unsigned long long>(dropouts),
                static_cast<unsigned long long>(stats.dropouts_after_late_wake.load()));
    std::printf("late events: %llu\n", static_cast<unsigned long long>(stats.late_events.load()));
    std::printf("largest load in a second: %llu per mille\n", static_cast<unsigned long long>(largest_load));
    std::printf("worst block: %.3f of real time over %llu frames\n", worst_block, static_cast<unsigned long long>(worst_frames));
    const auto& loads = stats.block_loads;
    std::printf("engine load per block: median %.1f %%, p99 %.1f %%, worst %.1f %% of real time (%llu blocks)\n",
                100 * loads.quantile(0.5), 100 * loads.quantile(0.99), 100 * loads.worst(),
                static_cast<unsigned long long>(loads.count()));
    const auto& late = stats.pacer_lateness_ms;
    if (late.count() > 0) {
        // A fill a whole pacer period late is followed at once by the one due next: two takes
        // back to back, more than the ring holds at the shortest delay.
        std::printf("pacer wake-up lateness: median %.2f ms, p99 %.2f ms, worst %.2f ms; %llu of %llu fills 10 ms late or more\n",
                    late.quantile(0.5), late.quantile(0.99), late.worst(),
                    static_cast<unsigned long long>(late.from(10.0)), static_cast<unsigned long long>(late.count()));
    }
    std::printf("voices sounding at the end: %llu\n", static_cast<unsigned long long>(stats.active_voices.load()));
    return dropouts == 0 ? 0 : 1;
}
