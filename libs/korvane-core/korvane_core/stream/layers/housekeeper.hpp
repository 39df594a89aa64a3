#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "korvane_base/per_process.hpp"
#include "korvane_core/stream/layers/reclaim.hpp"

namespace korvane_core::stream::layers {

// The process's one "korvane reclaim" thread: it destroys what the rendering threads of all
// live mixes retire, so that no program has to remember to, and a retired sound (a piano engine
// holds some 180 MB and four look-ahead threads) is gone soon after it has rung out. It looks at
// every queue every LOOK_EVERY, at normal priority, and at once when `hurry` asks.
//
// After a round that destroyed something, or when `trim_soon` asked, it gives the heap's free
// pages back to the system (korvane_base::trim_heap), so that what the process holds follows what
// it uses: the heap keeps what is freed for later use, in the arenas of whichever threads made
// it. Trimming here keeps that work off every thread that plays or switches sounds.
//
// Threads. `enter` and `leave` run on control threads (a mix's construction and destruction) and
// take a lock; the thread's own work frees memory and takes locks, never on a rendering thread.
// Nothing here is called from a rendering thread: it only fills the queues.
class Housekeeper {
public:
    static constexpr std::chrono::milliseconds LOOK_EVERY{10};

    Housekeeper();
    ~Housekeeper();
    Housekeeper(const Housekeeper&) = delete;
    Housekeeper& operator=(const Housekeeper&) = delete;

    // Control thread: the queue is emptied from now on. May allocate.
    void enter(ReclaimQueue& queue);
    // Control thread: the queue is no longer looked at once this returns (it waits for a pass
    // that is emptying the queue right now), so its owner may destroy it.
    void leave(ReclaimQueue& queue) noexcept;
    // Any control thread: look at the queues now rather than at the next round.
    void hurry() noexcept;
    // Any thread but a rendering one, once it has freed much itself (destroyed a mix, a sound or
    // an instance) or built an engine (whose temporaries are freed): the heap is trimmed at the
    // next round. Takes the lock.
    void trim_soon() noexcept;

    // Things destroyed so far, over all queues.
    std::uint64_t destroyed() const noexcept;
    // Trims so far.
    std::uint64_t trims() const noexcept;

private:
    void run() noexcept;
    void pass(std::unique_lock<std::mutex>& lock) noexcept;

    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable passed_;     // a queue's emptying has ended
    std::vector<ReclaimQueue*> queues_;
    ReclaimQueue* emptying_ = nullptr;  // the queue being emptied outside the lock
    std::uint64_t destroyed_ = 0;
    std::uint64_t trims_ = 0;
    bool hurried_ = false;
    bool trim_due_ = false;
    bool stop_ = false;
    std::thread thread_;

    friend class korvane_base::PerProcess<Housekeeper>;
    // In a forked child: keeps the housekeeper left before this one reachable.
    void forsake(Housekeeper* before) noexcept { forsaken_before_ = before; }
    Housekeeper* forsaken_before_ = nullptr;
};

// The process-wide housekeeper, made on first use (the first mix) and kept until the process
// ends or the module that holds it is unloaded, when its thread is joined.
//
// A process forked from one that had a housekeeper gets a housekeeper of its own on first use:
// the old one's thread did not come along, and its lock may have been held at the fork for
// good, so the child never touches it again, nor does it empty the queues of the mixes the child
// inherited (their rendering threads did not come along either).
Housekeeper& housekeeper();

// Any thread but a rendering one: asks the process's housekeeper to trim the heap at its next
// round (Housekeeper::trim_soon). A process that never made a mix has none, and none is started
// for this: the calling thread trims the heap itself (the tool playing one sound, after building
// it).
void trim_heap_soon() noexcept;

}  // namespace korvane_core::stream::layers
