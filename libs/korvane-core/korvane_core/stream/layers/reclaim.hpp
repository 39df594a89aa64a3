#pragma once
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "korvane_core/stream/engine.hpp"
#include "korvane_core/stream/layers/lists.hpp"
#include "korvane_core/stream/layers/mix_state.hpp"

namespace korvane_core::stream::layers {

// What a mix's rendering thread has finished with: a ringing engine that fell silent, a hall
// whose tail died away, a room or hall made for a layer and not needed, storage the mix has
// outgrown, or what an engine that rings out let go of. Destroying any of these frees memory (a long hall holds tens of megabytes, a piano
// engine far more, and its look-ahead threads end), which the rendering thread must not do.
using Retired = std::variant<std::monostate, Ringing, Hall, std::unique_ptr<room::Room>, std::unique_ptr<Engine>,
                             std::unique_ptr<Lists>, std::unique_ptr<Unneeded>>;

// A fixed ring between the thread that renders a mix (the only one that hands things over) and
// the housekeeping threads that destroy them. Made whole at construction; handing over and
// asking for room allocate nothing, free nothing and take no lock.
//
// Places may be set aside for things that are certain to come: a layer made ready on a control
// thread sets aside what its `set` may hand over, so that what rings out later never takes the
// places a `set` counts on.
class ReclaimQueue {
public:
    // Control thread: room for `capacity` things at once.
    explicit ReclaimQueue(std::size_t capacity);
    ReclaimQueue(const ReclaimQueue&) = delete;
    ReclaimQueue& operator=(const ReclaimQueue&) = delete;

    // Rendering thread: whether `count` more things fit now. A caller that must hand over
    // several things at once (a hall and its engine) asks first and otherwise keeps them for a
    // later block.
    bool has_room(std::size_t count = 1) const noexcept;
    // Rendering thread: hands `thing` over; false (and `thing` untouched) when the queue is full.
    bool push(Retired& thing) noexcept;

    // Any housekeeping thread (they take turns; the rendering thread itself between blocks where
    // freeing does no harm, as in offline renders): destroys everything handed over so far and
    // returns how many things that was. Takes a lock that only housekeepers share.
    std::size_t destroy_retired() noexcept;

    // Any thread: things waiting to be destroyed.
    std::size_t waiting() const noexcept;
    // The most things the ring holds at once.
    std::size_t capacity() const noexcept { return ring_.size() - 1; }

    // Any thread: sets aside, or gives back, places for things certain to come.
    void set_aside(std::size_t count) noexcept { aside_.fetch_add(count, std::memory_order_acq_rel); }
    void give_back(std::size_t count) noexcept { aside_.fetch_sub(count, std::memory_order_acq_rel); }
    std::size_t aside() const noexcept { return aside_.load(std::memory_order_acquire); }

private:
    std::vector<Retired> ring_;
    std::atomic<std::size_t> head_{0};  // next to take out; written by the housekeeper in turn
    std::atomic<std::size_t> tail_{0};  // next to fill; written by the rendering thread
    std::atomic<std::size_t> aside_{0};
    std::mutex housekeepers_;           // one housekeeper empties the ring at a time
};

// Places set aside in a queue for a layer made ready and not yet set, given back when the layer
// is set or dropped unset. Moves; never copies.
class SetAside {
public:
    SetAside() noexcept = default;
    SetAside(std::shared_ptr<ReclaimQueue> queue, std::size_t count) noexcept;
    SetAside(SetAside&& other) noexcept;
    SetAside& operator=(SetAside&& other) noexcept;
    ~SetAside();

    // Gives the places back now. On the rendering thread this only counts: the mix that renders
    // holds the queue too, so the queue is never freed here.
    void give_back() noexcept;

private:
    std::shared_ptr<ReclaimQueue> queue_;
    std::size_t count_ = 0;
};

}  // namespace korvane_core::stream::layers
