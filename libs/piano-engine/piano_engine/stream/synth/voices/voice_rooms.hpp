#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <vector>

// The room of the piano engine's free voices that no strike has reached yet, mapped just ahead of
// need by a thread other than the rendering one.
//
// An engine keeps 256 voices, each with room for the sound's largest note, but the music it plays
// seldom sounds more than some tens at once. The free voices are a stack (a strike takes the top,
// an ended voice goes back on top), so the voices deep in it are reached only when that many sound
// at once. Their rooms are reserved but left unmapped; the rendering thread, which must meet no
// fresh page, notes how deep the stack has ever been taken (one relaxed store, no lock), and a
// look-ahead worker maps the rooms of the AHEAD voices below that depth, or below the depth the
// strikes queued for a call will reach, whenever it wakes, so that the rendering thread finds
// mapped room under it. Mapping a page changes nothing it holds, so a worker may map a room that
// the rendering thread is filling at the same moment; it reads only the fixed table of the rooms'
// blocks made here, never the voices themselves. A room once mapped stays mapped until the
// engine frees it. An engine whose look-ahead never started (nothing announced, start_ahead never
// called) has no worker to map them: past the top BUILT voices its rendering thread maps a room
// as it first fills it.
//
// Threads: made with the engine; lowered and expect on its rendering thread (never wait, allocate
// or lock); map_ahead on any other thread (system calls that map pages).
namespace piano_engine::stream::synth {

class VoiceRooms {
public:
    // Voices at the top of the stack whose rooms the engine maps as it is built, on the building
    // thread: every key struck at once and a few still ringing. A new engine, which takes over
    // from the old one in the middle of a call, is then ready for the deepest chord before any
    // worker has woken (its workers may be behind that very call's preparations). Each voice
    // here costs an instance the room of the sound's largest note, some 150 kB.
    static constexpr std::size_t BUILT = 96;
    // Voices below the deepest the stack has been whose rooms are kept mapped, once the music has
    // gone past those mapped at the build. A call's strikes are queued before it renders, and the
    // call wakes a worker to map the rooms they will reach (expect) before it prepares the first
    // of them: the first AHEAD strikes of a chord find their rooms mapped with no worker's help
    // (more than two hands and a forearm strike at once), and the worker maps the rest of a larger
    // cluster while those are prepared.
    static constexpr std::size_t AHEAD = 32;
    // The stack depths at which the rendering thread wakes a worker to map more.
    static constexpr std::size_t EVERY = 8;

    // A block of a voice's room: where it starts and how long it is.
    struct Block {
        const void* at = nullptr;
        std::size_t bytes = 0;
    };
    // A voice's room: its partials' and residual lists' room, its residual stream, its place in
    // the list of sounding voices and its share of the damper glides' room.
    using Room = std::array<Block, 6>;

    // The rooms of the voices at stack positions 0..rooms.size()-1 (the bottom first), all
    // unmapped; those above them are mapped already. `stack` is the stack's full size.
    VoiceRooms(std::vector<Room> rooms, std::size_t stack);

    // Rendering thread: the free stack is down to `size` voices. True when a worker should be
    // woken to map the rooms below.
    bool lowered(std::size_t size) noexcept;
    // Rendering thread, at the start of a call: its queued strikes will take the free stack down
    // to `size` voices. True when a worker should be woken now to map the rooms they reach, so
    // that a chord larger than AHEAD finds them mapped while the first of it is being prepared.
    bool expect(std::size_t size) noexcept;
    // Maps the rooms of the AHEAD positions below the deepest the stack has been, those not
    // mapped yet; the rooms are claimed one at a time, so several threads may call it at once.
    void map_ahead() noexcept;
    // Positions from the bottom whose rooms are not mapped (nor being mapped).
    std::size_t unmapped() const noexcept { return unmapped_.load(std::memory_order_relaxed); }

private:
    const std::vector<Room> rooms_;
    std::atomic<std::size_t> lowest_;    // the fewest free voices the stack has held
    std::atomic<std::size_t> expected_;  // the fewest a call's queued strikes will leave
    std::atomic<std::size_t> unmapped_;  // positions below this are not mapped
};

}  // namespace piano_engine::stream::synth
