#pragma once
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "korvane_base/closing_channel.hpp"
#include "piano_engine/model/model.hpp"
#include "piano_engine/model/note_scratch.hpp"
#include "piano_engine/stream/synth/ahead/prepare.hpp"
#include "piano_engine/stream/synth/voices/voice_rooms.hpp"

// The engine's look-ahead: strikes announced before they come are prepared on four worker threads
// while the render thread goes on (their descriptions and their voices' partials, see
// prepare.hpp), and the strike takes what was prepared when its announcement matches. A worker
// uses the strike's own inputs and note seed, so what it prepares is exactly what the strike
// would make: the sound never depends on whether the workers were fast enough. A plucked strike
// chooses its string from what sounds at its frame, which an announcement can only foresee: it is
// prepared on the string the strike is expected to choose and on up to two more that the strike
// would choose were a string held now let go first, those after every expected one.
//
// A strike takes a preparation's oscillators, residual lists and residual stream over into its
// voice and gives the voice's own back in their place, copying only the residual's first samples; the workers fill the lists handed back again,
// so once the first strikes have gone round, preparing allocates nothing either.
//
// A strike that falls inside the render call that announced it (a host's block longer than the
// renderer's hold) finds the workers still busy with its chord. Rather than wait idle or make its
// voice alone while they go on with the others, the render thread then takes its share: it takes
// the next request no worker has begun, of a strike due in this call, and prepares it itself into
// lists of its own (HELPERS of them, each with room for the largest note, made with the look-ahead),
// until its own preparation is ready. The lists of its share come back to it, not to the workers.
//
// An engine that only rings out from now on (ring_out) strikes nothing more: the look-ahead drops
// its announcements, hands back what was prepared, and hands its own lists and scratch to the
// workers, which free them with every list waiting to be filled again and with their own
// scratches, prepare nothing more, and go on mapping and giving back the engine's voice rooms.
//
// Threads: start, announce, keep, take, release and ring_out run on the engine's render thread. start starts
// the workers and makes the render thread's lists (it allocates); announce never waits, allocates or
// locks (it puts small requests in fixed rings, waking a worker); take prepares requests of this
// call's strikes as long as its own is not ready and has lists to prepare into, and otherwise waits
// at most 1.5 ms for a matching preparation, polling the results (reading the clock only then)
// without sleeping or locking; it allocates nothing (the ready list keeps room for every
// announcement) and frees nothing: what it is done with goes back to the workers, which fill it
// again or drop it, or to the render thread's own lists. The destructor closes both channels and
// joins the workers: a worker busy with a note finishes it first, so the wait is at most one
// preparation long.
namespace piano_engine::stream::synth {

// The seed of the strike with strike number `strike`: the engine seed times the 64-bit FNV prime
// plus the strike number, wrapping.
constexpr std::uint64_t note_seed(std::uint64_t engine_seed, std::uint64_t strike) noexcept {
    return engine_seed * 0x100000001B3ULL + strike;
}

class Ahead {
public:
    static constexpr std::size_t WORKERS = 4;
    static constexpr std::size_t MOST_ANNOUNCED = 128;
    // Strings a plucked announcement is prepared on: the expected one and at most two others.
    static constexpr std::size_t MOST_CHOICES = 3;
    // Preparations the render thread makes room for, to take its share of a chord's.
    static constexpr std::size_t HELPERS = 8;
    // How long a strike waits for its preparation before making it itself. Once a wait has run
    // out, the later strikes of the same rendered piece do not wait: a cluster whose workers
    // have fallen behind waits once, not per note.
    static constexpr std::chrono::microseconds PATIENCE{1500};

    // A strike announced and not yet struck or discarded. `ticket` is the strike number the
    // note is expected to have; `choices` the strings it is prepared on (plucked; the expected
    // one first), none for the struck piano.
    struct Announcement {
        std::uint8_t soft = 0;
        std::uint8_t note = 0;
        std::uint8_t velocity = 0;
        std::uint64_t ticket = 0;
        std::array<Choice, MOST_CHOICES> choices{};
        std::size_t count = 0;
        bool operator==(const Announcement&) const = default;
    };
    struct Request {
        std::uint8_t note = 0;
        std::uint8_t velocity = 0;
        bool soft = false;
        std::uint64_t ticket = 0;
        std::optional<Choice> choice;
    };
    struct Result {
        std::uint64_t ticket = 0;
        std::optional<Choice> choice;
        PreparedVoice voice;
        bool own = false;  // prepared by the render thread, in lists that come back to it
    };

    // Starts a worker thread on a body; throws std::system_error when it cannot.
    using Spawn = std::function<std::thread(std::function<void()>)>;

    // The workers over the engine's strike inputs. When a worker cannot start, those already
    // started are stopped and the look-ahead stays closed: announcements do nothing and every
    // strike makes its voice itself.
    static std::unique_ptr<Ahead> start(std::shared_ptr<const StrikeInputs> inputs, const Spawn& spawn = spawn_thread);
    // The same, the workers also mapping the engine's voice rooms ahead of need whenever they
    // wake (none: nothing to map).
    static std::unique_ptr<Ahead> start(std::shared_ptr<const StrikeInputs> inputs, std::shared_ptr<VoiceRooms> rooms,
                                        const Spawn& spawn = spawn_thread);

    Ahead(const Ahead&) = delete;
    Ahead& operator=(const Ahead&) = delete;
    ~Ahead();

    // Announces the strike of `note` at `velocity` with the soft pedal as it stands, to come
    // after `strikes` strikes, prepared on `choices` (plucked, the expected string first; at most
    // MOST_CHOICES are used) or, with none, as the struck piano; nothing while 128 announcements
    // wait, once no worker is left, or for a note off the keyboard (21..108), which is never
    // struck.
    void announce(std::uint64_t strikes, std::uint8_t note, std::uint8_t velocity, bool soft,
                  std::span<const Choice> choices = {});

    // Wakes a worker to map voice rooms (VoiceRooms::lowered said so); never waits, allocates or
    // locks.
    void nudge() noexcept { requests_->nudge(); }

    // Files one finished preparation under its ticket and string, replacing one already there.
    void keep(Result result);

    // The strike's take-over for strike number `strikes` on `choice` (plucked) or none (struck):
    // discards stale announcements and hands back what was prepared for earlier strikes; when the
    // front announcement is this note, velocity and soft flag with this ticket, removes it and,
    // when it was prepared on this choice and `usable`, waits for that preparation (at most
    // patience()). The preparation found stays valid until release(strikes), and the strike may swap
    // its lists for lists of the same room; null when there is none.
    PreparedVoice* take(std::uint64_t strikes, std::uint8_t note, std::uint8_t velocity, bool soft,
                        std::optional<Choice> choice = std::nullopt, bool usable = true);
    // Hands back every preparation for strike number `strikes` and the ones before it.
    void release(std::uint64_t strikes) noexcept { hand_back(strikes); }

    // Whether strike number `strikes` of `note` at `velocity` with the soft flag `soft` was
    // announced and no preparation of it (on any string it was asked for) has come yet: files
    // what the workers have sent first, and changes nothing else. Never waits, allocates or frees.
    bool coming(std::uint64_t strikes, std::uint8_t note, std::uint8_t velocity, bool soft) noexcept;

    // A new piece is rendered: its strikes may wait again, and while they wait the render thread
    // prepares requests of the strikes before number `horizon` (those of this piece) itself.
    void begin_piece(std::uint64_t horizon = 0) noexcept {
        patience_ = PATIENCE;
        horizon_ = horizon;
    }
    // How long the next strike of this piece may wait: PATIENCE, or nothing once a wait ran out.
    std::chrono::nanoseconds patience() const noexcept { return patience_; }

    // Files every finished preparation already waiting; those for strikes before `strikes`
    // are handed back. The take-over does this itself; a caller may do it earlier. Returns how
    // many of them belong to strikes of this piece still to come.
    std::size_t collect(std::uint64_t strikes) noexcept;

    // Render thread: nothing will be announced or struck any more (see above); never waits,
    // allocates or frees. A strike that comes all the same is made at the strike.
    void ring_out() noexcept;

    // Any thread but the render thread, once the render thread no longer uses the look-ahead
    // (its destructor, or whoever holds it after the engine handed it over): closes both
    // channels, joins the workers and gives back the voice rooms the render thread fenced off
    // and no worker got round to. Once stopped, nothing more happens; a second caller waits
    // for the first.
    void stop() noexcept;

    // False when the workers could not start.
    bool running() const noexcept { return !requests_->closed(); }
    std::size_t announced() const noexcept { return count_; }
    const Announcement& announced(std::size_t i) const noexcept { return queue_[(head_ + i) % MOST_ANNOUNCED]; }
    std::size_t ready() const noexcept { return ready_.size() - ready_from_; }
    bool ready(std::uint64_t ticket, std::optional<Choice> choice = std::nullopt) const noexcept;

    // Requests from the render thread to the workers: two fixed rings, the expected preparations
    // and the spare ones, with one sender that neither allocates, waits nor locks (it wakes a
    // sleeping worker through the kernel). The workers take from them one at a time, the expected
    // ones first, and sleep while both are empty; the render thread may take an expected one
    // too. No taker waits on another: each slot's sequence number tells whether it holds a
    // request for the taker at its position, and a taker claims that position by one exchange
    // (D. Vyukov's bounded queue).
    class Spent;
    class Requests {
    public:
        static constexpr std::size_t ROOM = 2 * MOST_ANNOUNCED * MOST_CHOICES;
        // False (nothing sent) when the ring is full or closed.
        bool send(const Request& r, bool spare = false) noexcept;
        // A worker: the next request, waiting for one; nothing once closed. Each time it wakes,
        // it first maps the voice rooms of `rooms` that are due (when given), and frees what
        // `spent` was given to drop (when given); with `until_abandoned`, it returns nothing
        // once `spent` is abandoned, for the worker to free its own lists.
        std::optional<Request> receive(VoiceRooms* rooms = nullptr, Spent* spent = nullptr,
                                       bool until_abandoned = false) noexcept;
        // Wakes a waiting worker without a request, for its other chores.
        void nudge() noexcept;
        // The render thread: the oldest expected request no one has taken, when its ticket is
        // below `below`; never waits.
        std::optional<Request> take_before(std::uint64_t below) noexcept;
        void close() noexcept;
        bool closed() const noexcept { return closed_.load(); }

    private:
        class Ring {
        public:
            Ring() noexcept;
            bool push(const Request& r) noexcept;
            std::optional<Request> pop(std::uint64_t below) noexcept;

        private:
            struct Slot {
                // pos + 1: holds the request sent at pos; pos + ROOM: free for the send at pos + ROOM.
                std::atomic<std::size_t> sequence{0};
                std::atomic<std::uint64_t> ticket{0};  // the request's, readable before claiming it
                Request request;
            };
            std::array<Slot, ROOM> slots_;
            std::size_t sent_ = 0;  // the sender's alone
            std::atomic<std::size_t> taken_{0};
        };
        std::array<Ring, 2> rings_;
        std::atomic<std::uint32_t> news_{0};  // bumped by every send and by close: the futex word
        std::atomic<bool> closed_{false};
    };

    // A ring of preparations the render thread is done with, which the workers fill again (one at
    // a time): handing over neither allocates, frees nor locks.
    class Spent {
    public:
        static constexpr std::size_t ROOM = 4 * MOST_ANNOUNCED * MOST_CHOICES;
        // Preparations kept waiting to be filled again: every key's, struck at once. A larger
        // burst's are dropped as the workers come to them, so that it leaves no lasting store
        // (each holds room for the sound's largest note, about 240 kB at Final for the default
        // sound on the piano engine, more for a guitar whose long pick taps come rendered).
        // Dropping them frees memory, which holds up every thread's page faults, the render
        // thread's among them: a chord of the whole keyboard must not.
        static constexpr std::size_t KEPT = 96;
        Spent() : ring_(ROOM + 1) {}
        // Render thread: false (the preparation untouched) when the ring is full; otherwise its
        // lists go into the ring, leaving it with none.
        bool push(PreparedVoice& voice) noexcept;
        // A worker: a preparation with the lists of the oldest one handed over, to be filled
        // again, dropping those beyond KEPT first; an empty one when none waits.
        PreparedVoice reuse() noexcept;
        // Render thread: the look-ahead rings out. Takes the render thread's own lists and
        // scratch (leaving both empty) for a worker to free, and has the workers drop every list
        // handed back from now on; neither allocates nor frees.
        void abandon(std::vector<PreparedVoice>& lists, std::unique_ptr<PrepareScratch>& scratch) noexcept;
        // True once abandon was called: nothing is prepared any more.
        bool abandoned() const noexcept { return abandoned_.load(std::memory_order_acquire); }
        // A worker, once abandoned: frees what abandon took and every list waiting, and gives
        // the heap's free pages back when that was anything.
        void drop_abandoned() noexcept;

    private:
        // What of a preparation is worth keeping: its lists and its residual stream, whose room
        // the next preparation fills. The description's values around them are made again by
        // every preparation, so a slot leaves them out: the ring has room for every request the
        // request rings hold, and most of a preparation's bytes are its description's.
        struct Lists {
            std::vector<model::Partial> partials;
            std::vector<std::uint8_t> strands;
            std::optional<std::vector<float>> residual_left, residual_right;
            Oscs oscillators;
            std::vector<sympathetic::Drive> drives;
            std::unique_ptr<residual::Stream> residual;
            std::vector<float> first_left, first_right;
        };
        std::vector<Lists> ring_;
        std::atomic<std::size_t> head_{0}, tail_{0};
        std::mutex takers_;  // among the workers only
        // What abandon took, for the first worker that wakes.
        std::vector<PreparedVoice> abandoned_lists_;
        std::unique_ptr<PrepareScratch> abandoned_scratch_;
        std::atomic<bool> abandoned_{false};
    };

private:
    // `choices`: the preparations an announcement may have (MOST_CHOICES plucked, else one).
    explicit Ahead(std::size_t choices);
    static std::thread spawn_thread(std::function<void()> body);
    void drop_front() noexcept;
    // The take-over up to the preparation: true when ready_ holds this strike's on `choice`.
    bool settle(std::uint64_t strikes, std::uint8_t note, std::uint8_t velocity, bool soft, std::optional<Choice> choice,
                bool usable);
    Result* find(std::uint64_t ticket, std::optional<Choice> choice) noexcept;
    // Hands back every preparation for this strike and the ones before it.
    void hand_back(std::uint64_t strikes) noexcept;
    void hand_back(Result& result) noexcept;
    // The render thread's share: prepares one request of a strike from `strikes` up to the
    // piece's horizon that no worker has begun, into lists of its own; false when there is none
    // or no lists are left.
    bool help(std::uint64_t strikes) noexcept;

    std::shared_ptr<Requests> requests_;
    std::shared_ptr<korvane_base::ClosingChannel<Result>> results_;
    std::shared_ptr<Spent> spent_;
    std::vector<std::thread> workers_;
    // The rooms the workers map and give back, none when they have none.
    std::shared_ptr<VoiceRooms> rooms_;
    std::mutex stopping_;  // between the threads that may stop the workers

    // The announcements in strike order, a ring of at most 128.
    std::array<Announcement, MOST_ANNOUNCED> queue_{};
    std::size_t head_ = 0, count_ = 0;
    // Finished preparations in ticket order. Every ticket it holds belongs to a queued
    // announcement or to the strike taking it, each with one preparation a string it may be
    // prepared on (the struck piano's one), so it stays within its reserved room.
    std::vector<Result> ready_;
    // ready_ from here on; those before it are handed back already (their lists gone with them).
    std::size_t ready_from_ = 0;
    std::chrono::nanoseconds patience_ = PATIENCE;
    std::uint64_t horizon_ = 0;
    // What the render thread prepares its share with: the strike inputs, a scratch that keeps the
    // strike tables it simulates in the engine's own store, and its free lists, each with room for
    // the largest note, its residual lists included (the scratch's own residual lists are always
    // lent to one of them, so a preparation never has two to keep).
    std::shared_ptr<const StrikeInputs> inputs_;
    std::unique_ptr<PrepareScratch> help_scratch_;
    std::vector<PreparedVoice> help_;
};

}  // namespace piano_engine::stream::synth
