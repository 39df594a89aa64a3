#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "korvane_core/midi/event_kind.hpp"

namespace korvane_core::stream {

namespace room {
class Room;
}
namespace layers {
class LayerMix;
}

// Frames in one block: every engine renders whole blocks of this length, pieces of at most it.
inline constexpr std::size_t BLOCK_FRAMES = 1024;
// Pieces that start and end on multiples of this many frames of an engine's own clock render
// the same samples whatever their lengths: an engine that looks at its voices between events
// does so at least this often and at these frames. A renderer that holds its events back by at
// least this much renders in such pieces, so that what a host hears does not depend on its
// buffer size.
inline constexpr std::size_t PIECE_GRID = 64;
static_assert(BLOCK_FRAMES % PIECE_GRID == 0);

// What an engine's rendering cost, in the column order of the statistics log. Times are
// nanoseconds of a monotonic clock; the positions are fixed because the log and the load
// report read the record as a row of 22 numbers.
struct StageCosts {
    static constexpr std::size_t COUNT = 22;

    std::uint64_t voices_ns = 0;           // 0
    std::uint64_t resonance_ns = 0;        // 1
    std::uint64_t body_ns = 0;             // 2
    std::uint64_t mics_ns = 0;             // 3
    std::uint64_t eq_ns = 0;               // 4
    std::uint64_t room_ns = 0;             // 5
    std::uint64_t note_starts_ns = 0;      // 6
    std::uint64_t helpers_ns = 0;          // 7
    std::uint64_t note_wait_ns = 0;        // 8
    std::uint64_t note_here_ns = 0;        // 9
    std::uint64_t note_ring_ns = 0;        // 10
    std::uint64_t partials = 0;            // 11: peak per block or piece
    std::uint64_t resonance_partials = 0;  // 12: peak per block or piece
    std::uint64_t tails = 0;               // 13
    std::uint64_t blocks = 0;              // 14
    std::uint64_t body_busy = 0;           // 15
    std::uint64_t unnamed_16 = 0;          // 16: no engine fills it; the log still has the column
    std::uint64_t rooms_busy = 0;          // 17
    std::uint64_t segments = 0;            // 18
    std::uint64_t note_starts = 0;         // 19
    std::uint64_t spare_20 = 0;            // 20
    std::uint64_t spare_21 = 0;            // 21

    // The record as its 22 positions.
    std::array<std::uint64_t, COUNT> counters() const noexcept;
    static StageCosts from_counters(const std::array<std::uint64_t, COUNT>& values) noexcept;

    // Adds the costs of one more block or piece of the same engine: times and counts add up,
    // the two peak counters keep the larger value. The piece's own `blocks` (1) adds up too.
    void add_piece(const StageCosts& piece) noexcept;

    // Adds another engine's record, as a mixer does over its layers: everything adds up
    // except `blocks`, which takes the larger value (the layers ran over the same blocks).
    void combine(const StageCosts& other) noexcept;

    bool operator==(const StageCosts&) const = default;
};

// Process-wide measuring switch, off at start and switched on at most once. Engines read it at
// the start of every block or piece; while it is off they read no clock.
extern std::atomic<bool> MEASURING;

// Process-wide hook that every sound thread calls first when it starts (a live player installs
// one that raises the thread's priority). Only the first installation counts.
class SoundThreadStart {
public:
    using Fn = void (*)();

    // Installs `fn` unless a hook is already there; true when this call installed it.
    bool set(Fn fn) noexcept;
    // The installed hook, or nullptr.
    Fn get() const noexcept;
    // Calls the hook when one is installed.
    void call() const;

private:
    std::atomic<Fn> fn_{nullptr};
};

extern SoundThreadStart SOUND_THREAD_START;

// What an engine gives a mixer when it hands over its room: equal descriptions mean equal rooms;
// `room` is empty when the engine runs none; the mixer multiplies the room's output by `level`.
// The special members live beside the room's definition so that holders need not see it.
struct RoomHandOver {
    std::string description;
    std::unique_ptr<room::Room> room;
    float level = 1.0f;

    RoomHandOver(std::string description, std::unique_ptr<room::Room> room, float level) noexcept;
    RoomHandOver(RoomHandOver&&) noexcept;
    RoomHandOver& operator=(RoomHandOver&&) noexcept;
    ~RoomHandOver();
};

// Every sound source of the system, owned as one heap object by whoever renders it.
//
// Threads. An engine is built on a control thread (an engine-building worker), may be moved to
// the thread that renders it between calls, and is used by one thread at a time; it has no
// locking of its own. Two kinds of callers use it:
// - the rendering thread (the live player's engine thread, the plug-in's audio thread, an
//   offline render's worker, a layer mixer lending the engine to its pool for one block). On
//   this thread an operation allocates nothing, frees nothing, takes no lock, waits on nothing
//   but helper threads of its own block, and reads no clock unless MEASURING is on; event
//   queues keep their storage from block to block. These operations are noexcept.
// - a control thread, before the engine renders (`pieces`, `take_room`) or after it is retired
//   (destruction). These may allocate, free and block.
// Destruction never happens on the rendering thread: what a renderer retires goes to a queue
// that another thread empties (for a layer mix, the process's housekeeper, see
// layers::Housekeeper).
//
// Storage an engine that rings out will not touch again (the room of voices no new note will
// take), handed by the rendering thread to the thread that frees what mixes retire: destroying
// it frees that storage.
class Unneeded {
public:
    virtual ~Unneeded();
};

// Calling order: the events due in the coming block or piece with `event` or `event_on`, then
// `process` (or `process_piece`), and again. The virtual functions are declared in the order of
// the interface's slots.
class Engine {
public:
    Engine() = default;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    // Control thread.
    virtual ~Engine();

    // 1. Rendering thread, between blocks. Queue or apply an event at `offset` of the coming
    //    block or piece; offsets past the block (or the piece) count as its last frame.
    virtual void event(std::size_t offset, midi::EventKind kind) noexcept = 0;
    // 2. Rendering thread. Render one block of BLOCK_FRAMES frames into the start of both
    //    buffers (overwriting), applying the queued events at their offsets.
    virtual void process(std::span<float> left, std::span<float> right) noexcept = 0;
    // 3. Control thread, once, before the first block, by whoever chooses how to render. True:
    //    the caller renders with `process_piece` (pieces of any length up to a block); the
    //    engine may get ready for that here, and may allocate to do so. False: the caller
    //    renders whole blocks with `process` and never calls `process_piece`; asking changes
    //    nothing then.
    virtual bool pieces();
    // 4. Rendering thread. Render min(left.size(), BLOCK_FRAMES) frames, applying the queued
    //    events. Only after `pieces` answered true: engines that render only whole blocks stop
    //    the program here.
    virtual void process_piece(std::span<float> left, std::span<float> right) noexcept;
    // 5. Rendering thread; only reads. True when nothing sounds or waits: no voice, no queued
    //    event, no tail.
    virtual bool idle() noexcept = 0;
    // 6. Rendering thread; only reads. Notes sounding now.
    virtual std::size_t active_voices() noexcept = 0;
    // 7. Rendering thread, between blocks; allocates nothing and never waits. A note will come:
    //    an engine that prepares notes ahead may hand it to its own workers now.
    virtual void prefetch(std::uint8_t note, std::uint8_t velocity);
    // 8. Rendering thread, between blocks; allocates nothing and never waits. Drop what was
    //    announced or queued ahead and has not started to sound.
    virtual void forget_announced();
    // 9. Rendering thread; only reads. Notes prepared ahead and not yet played.
    virtual std::size_t notes_ahead();
    // 10. Rendering thread, between blocks. Costs since the previous call; the record is cleared.
    virtual StageCosts take_parts() noexcept;
    // 11. Rendering thread, between blocks. Costs of the most recent block or piece alone.
    virtual StageCosts last_piece() noexcept;
    // 12. As `prefetch`, for one MIDI channel; by default the channel is ignored.
    virtual void prefetch_on(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity);
    // 13. As `event`, for one MIDI channel; by default the channel is ignored.
    virtual void event_on(std::size_t offset, std::uint8_t channel, midi::EventKind kind) noexcept;
    // 14. Whoever holds the engine, on the thread the mixer's own operations name. The mixer
    //     behind this interface, for holders that only see an engine.
    virtual layers::LayerMix* layers();
    // 15. Control thread, once, before the engine renders, by a mixer taking it into a layer.
    //     Hands the engine's room over; afterwards the engine runs no room of its own. May
    //     allocate.
    virtual std::optional<RoomHandOver> take_room();
    // 16. Rendering thread, between blocks, by a mixer that has taken the engine out of its slot
    //     to let it ring out: it will be given no new note and no announcement from now on, only
    //     releases and pedals. An engine may let go of what only new notes would use (their
    //     preparation ahead, the room of voices not sounding); what it frees goes back on
    //     threads of its own, never this one. What it sounds stays as it would have.
    virtual void ring_out() noexcept;
    // 17. Rendering thread, between blocks, by whoever knows how the sound is used: true when
    //     it is heard as it is rendered (a host's real-time processing), false for a bounce (as
    //     an engine starts). Live, an engine may start a note of a large chord a call later than
    //     asked rather than have the rendering thread prepare or wait for it; a bounce sounds
    //     every note where it was asked for, the same however fast the engine's helpers are.
    virtual void live(bool live) noexcept;

    // Rendering thread, after ring_out, by a mixer that can hand what it gets to a thread that
    // frees it: what the engine let go of at ring_out and no longer touches, none by default.
    // Allocates and frees nothing; what an engine is not asked for it frees with itself.
    // Not one of the interface's slots.
    virtual std::unique_ptr<Unneeded> unneeded() noexcept;
};

// Stops the program when a buffer pair cannot hold `frames` frames: renderers always pass
// buffers of the right length, so a short one is a programming error, not bad input.
void require_frames(std::span<const float> left, std::span<const float> right, std::size_t frames);

// The frame inside a block or piece of `frames` frames at which an event with `offset` applies.
constexpr std::size_t clamp_offset(std::size_t offset, std::size_t frames) noexcept {
    if (frames == 0) return 0;
    return offset < frames ? offset : frames - 1;
}

}  // namespace korvane_core::stream
