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
#include <thread>
#include <utility>
#include <vector>

#include "korvane_base/closing_channel.hpp"
#include "piano_engine/model/model.hpp"
#include "piano_engine/model/note_scratch.hpp"

// The engine's look-ahead: notes announced before they are struck are described on four worker
// threads while the render thread goes on, and the strike takes the finished description when
// its announcement matches. A worker uses the strike's own inputs and note seed, so a prepared
// description is exactly the one the strike would compute: the sound never depends on whether
// the workers were fast enough.
//
// Threads: start, announce, keep and take run on the engine's render thread. start starts the
// workers (it allocates); announce never waits (it sends one small request and may allocate when
// the request queue grows); take waits at most 1.5 ms for a matching description, polling the
// results (reading the clock only then) without sleeping or locking, allocates nothing (the ready
// list keeps room for every announcement) and frees nothing: the descriptions it is done with go
// back to the workers, which drop them. The destructor closes both channels and joins the
// workers: a worker busy with a description finishes it first, so the wait is at most one note
// description long.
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
    // How long a matching strike waits for its description before computing it itself.
    static constexpr std::chrono::microseconds PATIENCE{1500};

    // A strike announced and not yet struck or discarded. `ticket` is the strike number the
    // note is expected to have.
    struct Announcement {
        std::uint8_t soft = 0;
        std::uint8_t note = 0;
        std::uint8_t velocity = 0;
        std::uint64_t ticket = 0;
        bool operator==(const Announcement&) const = default;
    };
    struct Request {
        std::uint8_t note = 0;
        std::uint8_t velocity = 0;
        bool soft = false;
        std::uint64_t ticket = 0;
    };
    struct Result {
        std::uint64_t ticket = 0;
        model::NoteSpec spec;
    };

    // Starts a worker thread on a body; throws std::system_error when it cannot.
    using Spawn = std::function<std::thread(std::function<void()>)>;

    // The workers over the shared note model, a copy of the engine's note limits and its seed.
    // When a worker cannot start, those already started are stopped and the look-ahead stays
    // closed: announcements do nothing and every strike computes its note itself.
    static std::unique_ptr<Ahead> start(std::shared_ptr<const model::Model> model, const model::NoteLimits& limits,
                                        std::uint64_t seed, const Spawn& spawn = spawn_thread);

    Ahead(const Ahead&) = delete;
    Ahead& operator=(const Ahead&) = delete;
    ~Ahead();

    // Announces the strike of `note` at `velocity` with the soft pedal as it stands, to come
    // after `strikes` strikes; nothing while 128 announcements wait, once no worker is left, or
    // for a note off the keyboard (21..108), which is never struck.
    void announce(std::uint64_t strikes, std::uint8_t note, std::uint8_t velocity, bool soft);

    // Files one finished description under its ticket, replacing one already there.
    void keep(Result result);

    // The strike's take-over for strike number `strikes`: discards stale announcements; when
    // the front one is this note, velocity and soft flag with this ticket, removes it and waits
    // for its description (at most 1.5 ms). Afterwards drops every description for an earlier
    // strike. Nothing when there is no match or the description came too late.
    std::optional<model::NoteSpec> take(std::uint64_t strikes, std::uint8_t note, std::uint8_t velocity, bool soft);
    // The same take-over into `out` (through `scratch`, see NoteScratch::adopt): true when the
    // description came; `out` is then it, made without allocating where `out` has room for it.
    bool take(std::uint64_t strikes, std::uint8_t note, std::uint8_t velocity, bool soft, model::NoteScratch& scratch,
              model::NoteSpec& out);

    // Files every finished description already waiting; those for strikes before `strikes`
    // are dropped. The take-over does this itself; a caller may do it earlier.
    void collect(std::uint64_t strikes) noexcept;

    // False when the workers could not start.
    bool running() const noexcept { return !requests_->closed(); }
    std::size_t announced() const noexcept { return count_; }
    const Announcement& announced(std::size_t i) const noexcept { return queue_[(head_ + i) % MOST_ANNOUNCED]; }
    std::size_t ready() const noexcept { return ready_.size(); }
    bool ready(std::uint64_t ticket) const noexcept;

    // Descriptions handed back and not yet dropped by a worker.
    std::size_t spent() const noexcept;

    // Requests from the render thread to the workers: a fixed ring with one sender that neither
    // allocates, waits nor locks (it wakes a sleeping worker through the kernel); the workers take
    // from it one at a time under a lock of their own and sleep while it is empty.
    class Requests {
    public:
        static constexpr std::size_t ROOM = 2 * MOST_ANNOUNCED;
        // False (nothing sent) when the ring is full or closed.
        bool send(const Request& r) noexcept;
        // A worker: the next request, waiting for one; nothing once closed.
        std::optional<Request> receive() noexcept;
        void close() noexcept;
        bool closed() const noexcept { return closed_.load(); }

    private:
        std::array<Request, ROOM + 1> ring_{};
        std::atomic<std::size_t> head_{0}, tail_{0};
        std::atomic<std::uint32_t> news_{0};  // bumped by every send and by close: the futex word
        std::atomic<bool> closed_{false};
        std::mutex takers_;  // among the workers only
    };

    // A ring of descriptions the render thread is done with, emptied by the workers (one at a
    // time): handing over neither allocates, frees nor locks.
    class Spent {
    public:
        static constexpr std::size_t ROOM = 4 * MOST_ANNOUNCED;
        Spent() : ring_(ROOM + 1) {}
        // Render thread: false (the description untouched) when the ring is full.
        bool push(model::NoteSpec& spec) noexcept;
        // A worker: drops everything handed over so far.
        void drop() noexcept;
        std::size_t waiting() const noexcept;

    private:
        std::vector<model::NoteSpec> ring_;
        std::atomic<std::size_t> head_{0}, tail_{0};
        std::mutex droppers_;  // among the workers only
    };

private:
    Ahead();
    static std::thread spawn_thread(std::function<void()> body);
    void drop_front() noexcept;
    // The take-over up to the description: true when ready_ starts with this strike's.
    bool settle(std::uint64_t strikes, std::uint8_t note, std::uint8_t velocity, bool soft);
    // Hands back every description for this strike and the ones before it.
    void hand_back(std::uint64_t strikes) noexcept;
    void hand_back(model::NoteSpec& spec) noexcept;

    std::shared_ptr<Requests> requests_;
    std::shared_ptr<korvane_base::ClosingChannel<Result>> results_;
    std::shared_ptr<Spent> spent_;
    std::vector<std::thread> workers_;

    // The announcements in strike order, a ring of at most 128.
    std::array<Announcement, MOST_ANNOUNCED> queue_{};
    std::size_t head_ = 0, count_ = 0;
    // Finished descriptions by ticket, in ticket order. Every ticket it holds belongs to a queued
    // announcement or to the strike taking it, so it stays within its reserved 128 + 1.
    std::vector<Result> ready_;
};

}  // namespace piano_engine::stream::synth
