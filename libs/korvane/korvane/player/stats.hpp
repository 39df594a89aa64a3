#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "korvane/player/spread.hpp"
#include "korvane_core/stream/engine.hpp"

namespace korvane::player {

// What the renderer gathers over one period (about a second) for the statistics log and the
// details text.
struct PeriodRecord {
    // The engines' cost records added together; the block count keeps the largest value.
    korvane_core::stream::StageCosts sums;
    // Nanoseconds in the output gain and limiter, while the measuring switch is on.
    std::uint64_t gain_limit_ns = 0;
    // The largest per-block sum of the engines' voice figures, at least the number of engines.
    std::uint64_t largest_voices = 0;
    // Render time per second of audio, per mille; the audio the period covered.
    std::uint64_t load = 0;
    double audio_seconds = 0.0;
    // The slowest block: its load (render seconds × rate / frames), its engines' cost records
    // (while measuring) and its length.
    double worst_load = 0.0;
    korvane_core::stream::StageCosts worst_parts;
    std::uint64_t worst_frames = 0;
    // The deepest limiting, dB.
    float largest_limiting_db = 0.0f;
    // 1 measured, 0 not, 2 before the first record arrives.
    std::uint8_t measured = 2;
};

// The live player's shared counters, meters and settings. The engine thread, the output
// threads, the application, the window and the OSC server read and write it without talking to
// each other: every number is an atomic (relaxed unless said), every maximum a lock-free
// compare-and-swap, and the two parts behind mutexes are written only with try-locks that never
// wait. Nothing on the writing side allocates: the dropout list's room is reserved at
// construction.
class Stats {
public:
    // Room reserved for dropout positions; appends stop there.
    static constexpr std::size_t DROPOUT_ROOM = 4096;

    Stats();
    Stats(const Stats&) = delete;
    Stats& operator=(const Stats&) = delete;

    // The latest channel-level event of each MIDI channel, dB.
    std::array<std::atomic<float>, 16> channel_levels{};
    // The sum of every engine's active voices after the latest block.
    std::atomic<std::uint64_t> active_voices{0};
    // Render time per second of audio, per mille, once a second.
    std::atomic<std::uint64_t> load{0};
    // Dropouts counted by the outputs while the counting switch is on.
    std::atomic<std::uint64_t> dropouts{0};
    // Those of them in a fill that came less than half its length after the one before: the
    // output woke late and is catching up, so they say nothing of the engine's speed.
    std::atomic<std::uint64_t> dropouts_after_late_wake{0};
    // Events that were due before the block they landed in.
    std::atomic<std::uint64_t> late_events{0};
    // Events let go unplayed: those the renderer had no room to keep waiting (a flood of events
    // timed ahead), and those the OSC server was sent timed too far ahead to keep at all.
    std::atomic<std::uint64_t> dropped_events{0};
    // Engines still fading out after a sound change.
    std::atomic<std::uint64_t> fading_engines{0};
    // Every frame an output device asked for.
    std::atomic<std::uint64_t> frames_asked{0};
    // Calls of the output fill or the host render.
    std::atomic<std::uint64_t> fill_calls{0};
    std::atomic<std::uint64_t> frames_rendered{0};
    // Length of the running output recording.
    std::atomic<std::uint64_t> frames_recorded{0};
    // Output volume, dB, −18 to +18; the renderer plays it as gain 10^((volume + 6) / 20).
    std::atomic<float> volume_db{0.0f};
    // Raised once the engine thread is under way; the outputs count dropouts only after it.
    std::atomic<std::uint8_t> counting{0};
    // Each block's render time against the time it lasts (1 = all of it), noted by the renderer.
    Spread block_loads{0.005};
    // How late the silent output's pacer made each fill, milliseconds: wake-ups that come late
    // drain the ring without the engine being slow.
    Spread pacer_lateness_ms{0.05};
    // While set, the outputs fade to silence over 5 ms.
    std::atomic<std::uint8_t> mute{0};
    // The output recording: 0 off, 1 armed, 2 recording.
    std::atomic<std::uint8_t> recording{0};

    // Largest fill so far (frames), from the output fill's third call on.
    void note_fill(std::uint64_t frames) noexcept;
    std::uint64_t largest_fill() const noexcept { return largest_fill_.load(std::memory_order_relaxed); }

    // Renderer: raises the peak meters to the block's largest absolute samples (NaN ignored).
    void raise_peaks(float left, float right) noexcept;
    // The application's tick: the peaks since the previous take, reset to 0.
    std::pair<float, float> take_peaks() noexcept;

    // Renderer: raises both limiting maxima (dB of gain reduction, NaN ignored).
    void raise_limiting(float db) noexcept;
    // The application's tick and the OSC limiting report each take and reset their own maximum.
    float take_window_limiting() noexcept;
    float take_reply_limiting() noexcept;

    // Output fill: notes where a counted dropout began, unless the list's lock is busy or its
    // room is used up. Never waits, never allocates.
    void add_dropout(std::uint64_t position) noexcept;
    // The dropout positions so far (waits for the lock; off the audio path).
    std::vector<std::uint64_t> dropout_positions() const;

    // Renderer: publishes a period record unless its lock is busy at this moment; true when
    // published. Never waits, never allocates.
    bool publish_record(const PeriodRecord& record) noexcept;
    // The latest published record (waits for the lock; off the audio path).
    PeriodRecord record() const;
    // The application's diagnostics, once a record: the record published since the last take,
    // or nothing when none came; and the dropout positions noted since the last take, the list
    // emptied with its room kept. Both wait for their lock; off the audio path.
    std::optional<PeriodRecord> take_record();
    std::vector<std::uint64_t> take_dropouts();

private:
    std::atomic<std::uint64_t> largest_fill_{0};
    std::atomic<float> peak_left_{0.0f};
    std::atomic<float> peak_right_{0.0f};
    std::atomic<float> window_limiting_{0.0f};
    std::atomic<float> reply_limiting_{0.0f};

    mutable std::mutex dropouts_lock_;
    std::vector<std::uint64_t> dropout_list_;

    mutable std::mutex record_lock_;
    PeriodRecord record_;
    bool record_new_ = false;
};

// Raises `cell` to `x` when `x` is larger; NaN never enters.
void raise_max(std::atomic<float>& cell, float x) noexcept;

}  // namespace korvane::player
