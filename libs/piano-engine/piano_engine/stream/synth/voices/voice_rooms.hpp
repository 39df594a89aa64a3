#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The room of the piano engine's free voices deep in their stack: mapped just ahead of need, and
// given back to the system once the music has left it alone for a while, both by a thread other
// than the rendering one.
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
// blocks made here, never the voices themselves. The rooms of the top BUILT voices are mapped by
// the thread that makes the engine ready to be played live (map_top, from start_ahead); an engine
// that only renders offline (a measurement, which strikes a few notes one after another) never
// is, and holds only the rooms its workers map ahead of its strikes. An engine whose look-ahead
// never started (nothing announced, start_ahead never called) has no worker to map them: its
// rendering thread maps a room as it first fills it.
//
// Giving a room back (MADV_DONTNEED) drops what it holds, so it must never meet the rendering
// thread's writes. A voice's lists change hands at its strikes (the look-ahead's prepared lists
// become the voice's, and the voice's go back to the workers), so which blocks lie under a stack
// position is known only to the rendering thread: once a QUIET stretch of frames has gone by in
// which the stack never came within KEPT voices of some depth, the rendering thread writes down
// the own blocks of the free voices below that depth (settle, place), fences them off and wakes a
// worker, which gives their pages back (release_asked) and lifts the fence. Until then the
// rendering thread takes no voice below the fence; should a chord need one before the worker has
// begun, the rendering thread calls the release off and takes it (reachable); only while the
// worker is giving pages back, a moment, does such a strike take over a sounding voice instead, as
// when all 256 sound. KEPT rooms stay mapped above the fence, more than every key struck at once,
// and the rooms below come back ahead of need as before. A stretch in which nothing was struck at
// all leaves only AHEAD rooms above the fence: an engine that has left its slot and rings out
// (which is given no new note) holds the rooms of what still sounds and little more, and one the
// music has paused keeps room for two hands and a forearm at once, the rest of a cluster mapped by
// the workers while those are prepared, as for the deep rooms.
//
// An engine told that it only rings out from now on (ring_out) is struck no more: from then on
// it looks more often and keeps no room above the fewest free voices, nor has any mapped ahead,
// so that it holds the rooms of the voices still sounding alone, and each look gives back only
// the rooms freed since the last (those below were given back and nothing has touched them).
// Once it hands its free voices over, the room of the voices' lists that no strike will fill goes
// back with them (give_back_tails), while the rendering thread keeps strikes out of it.
//
// Threads: made with the engine; lowered, expect, settle, place, reachable, ring_out, give_back_too,
// give_back_ends, give_back_tails and tails_given on its rendering thread (never wait, allocate or
// lock); map_ahead and release_asked on any other thread (system calls that map and unmap pages).
namespace piano_engine::stream::synth {

class VoiceRooms {
public:
    // Voices at the top of the stack whose rooms an engine to be played live maps before it is
    // played, on its building thread (map_top): every key struck at once and a few still ringing. A new engine, which takes over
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
    // Rooms that stay mapped above the fewest free voices a quiet stretch has left, when those
    // below go back: every key struck at once, and a few still ringing, find their rooms mapped.
    // After a stretch without a strike, AHEAD stay.
    static constexpr std::size_t KEPT = 96;

    // A block of a voice's room: where it starts and how long it is.
    struct Block {
        const void* at = nullptr;
        std::size_t bytes = 0;
    };
    // A voice's room: its partials' and residual lists' room and its residual stream (OWN blocks,
    // which go with the voice), then its place in the list of sounding voices and its share of the
    // damper glides' room (which belong to the stack position).
    using Room = std::array<Block, 6>;
    static constexpr std::size_t OWN = 4;
    // Of those, the lists, whose room goes back when the music leaves it alone.
    static constexpr std::size_t LISTS = 3;

    // The rooms of the voices at stack positions 0..rooms.size()-1 (the bottom first), of which
    // the top `mapped` are mapped already and the others not; those above the table are mapped
    // and never go back. `stack` is the stack's full size; `quiet` the frames after which rooms
    // the music has not come near go back.
    VoiceRooms(const std::vector<Room>& rooms, std::size_t stack, std::uint64_t quiet, std::size_t mapped = 0);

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
    // Building thread, before the engine is played (any thread but the rendering one): maps the
    // rooms of the top `partials.size()` positions of the table, those not mapped yet, the i-th
    // from the top with the first `partials[i]` bytes of its partials' block only, and counts them
    // mapped. Mapping changes nothing a room holds, so it is safe at any time.
    void map_top(std::span<const std::size_t> partials) noexcept;
    // Positions from the bottom whose rooms are not mapped (nor being mapped).
    std::size_t unmapped() const noexcept { return unmapped_.load(std::memory_order_relaxed); }

    // Rendering thread, at the start of a call of `frames` frames whose queued strikes (`struck`:
    // at least one) leave `size` voices free, before expect: the depth below which the free
    // voices' rooms should go back now, or 0. When it is not 0 the caller gives place() the own
    // blocks of each free voice below it, then ask_release().
    std::size_t settle(std::size_t size, std::uint64_t frames, bool struck) noexcept;
    // Rendering thread: the own blocks of the free voice at stack position `position`.
    void place(std::size_t position, const std::array<Block, OWN>& own) noexcept;
    // Rendering thread: fences off the positions below `depth` (the one settle gave) and has the
    // next worker that wakes give their rooms back. `size` is the free voices now.
    void ask_release(std::size_t depth, std::size_t size) noexcept;
    // Rendering thread: the positions below this hold rooms that are being given back or may be
    // (0 for none): the rendering thread leaves their lists alone, but through reachable.
    std::size_t fenced() const noexcept { return fence_; }
    // Rendering thread: whether the free voice at `position` may be taken now. False only while a
    // worker gives the rooms below the fence back.
    bool reachable(std::size_t position) noexcept;
    // Gives back the rooms the rendering thread fenced off, when it asked; any thread but the
    // rendering one. The fence is lifted once they are gone.
    void release_asked() noexcept;
    // Rooms given back so far.
    std::uint64_t released() const noexcept { return released_.load(std::memory_order_relaxed); }

    // Rendering thread: nothing will be struck any more (see above). From the next call on, the
    // rooms of the free voices go back every `every` frames, none kept.
    void ring_out(std::uint64_t every) noexcept;
    // Rendering thread, once: room of the engine's other lists that nothing will write any more
    // (the sympathetic bank's past what an engine that rings out may still add), for the next
    // worker that wakes to give back with the rooms (release_asked).
    static constexpr std::size_t OTHERS = 4;
    void give_back_too(const std::array<Block, OTHERS>& others) noexcept;
    // Rendering thread, once, after give_back_too: room at the ends of the engine's voice lists
    // and of its damper glides that no voice will fill again (an engine that let go of its free
    // voices holds fewer), for whoever gives back the rooms next.
    static constexpr std::size_t ENDS = 3;
    void give_back_ends(const std::array<Block, ENDS>& ends) noexcept;
    // Rendering thread, at most once: room in voices' partials lists past the oscillators they
    // hold as the engine hands over what it no longer needs (at most as many blocks as the table
    // has positions). Nothing fills that room again but a strike made in such a list: until the
    // tails are gone (tails_given) the rendering thread makes none there, and afterwards the
    // pages it meets there come fresh and keep what it writes. Given back with the rooms, by
    // whoever gives back the rooms next.
    void give_back_tails(std::span<const Block> tails) noexcept;
    // Whether the tails asked for are gone, or none were asked for: from then on nothing the
    // rendering thread writes can meet their release. Acquired, so that it is so for every write
    // the caller makes after.
    bool tails_given() const noexcept { return tails_.load(std::memory_order_acquire) == IDLE; }

private:
    struct Place {
        std::atomic<const void*> at{nullptr};
        std::atomic<std::size_t> bytes{0};
    };
    enum Phase : std::uint8_t { IDLE, ASKED, RELEASING };

    // Maps the positions from `want` up that are not mapped yet, claiming them one at a time from
    // the top down, so that several threads may map at once; the i-th position from the top only
    // over the first partials[i] bytes of its partials' block, where that is given.
    void map_down_to(std::size_t want, std::span<const std::size_t> partials = {}) noexcept;

    std::vector<std::array<Place, 6>> rooms_;
    std::atomic<std::size_t> lowest_;    // the fewest free voices the stack has held
    std::atomic<std::size_t> expected_;  // the fewest a call's queued strikes will leave
    std::atomic<std::size_t> unmapped_;  // positions below this are not mapped
    std::atomic<std::uint8_t> phase_{IDLE};
    std::atomic<std::size_t> release_below_{0};
    std::atomic<std::size_t> release_from_{0};  // positions below it hold nothing mapped
    std::atomic<bool> ringing_out_{false};
    std::array<Place, OTHERS> others_;
    std::atomic<bool> others_asked_{false};
    bool others_given_ = false;  // the rendering thread's own
    std::array<Place, ENDS> ends_;
    std::atomic<bool> ends_asked_{false};
    std::vector<Place> tail_places_;  // as many as the table has positions
    std::atomic<std::size_t> tail_count_{0};
    std::atomic<std::uint8_t> tails_{IDLE};
    std::atomic<std::uint64_t> released_{0};
    // The rendering thread's own: the fence, the fewest free voices since the last look, and the
    // frames since.
    std::size_t fence_ = 0;
    std::size_t recent_low_;
    std::uint64_t frames_ = 0;
    bool struck_ = false;  // something was struck since the last look
    // Ringing out: the positions below it were given back and neither the rendering thread nor a
    // worker has touched them since.
    std::size_t untouched_ = 0;
    bool asked_ringing_out_ = false;  // the release behind the fence was asked while ringing out
    std::uint64_t quiet_;
};

}  // namespace piano_engine::stream::synth
