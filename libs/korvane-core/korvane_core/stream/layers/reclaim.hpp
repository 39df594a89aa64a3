#pragma once
#include <atomic>
#include <cstddef>
#include <memory>
#include <variant>
#include <vector>

#include "korvane_core/stream/engine.hpp"
#include "korvane_core/stream/layers/lists.hpp"
#include "korvane_core/stream/layers/mix_state.hpp"

namespace korvane_core::stream::layers {

// What a mix's rendering thread has finished with: a ringing engine that fell silent, a hall
// whose tail died away, a room or hall made for a layer and not needed, or storage the mix has
// outgrown. Destroying any of these frees memory (a long hall holds tens of megabytes), which
// the rendering thread must not do.
using Retired = std::variant<std::monostate, Ringing, Hall, std::unique_ptr<room::Room>, std::unique_ptr<Engine>,
                             std::unique_ptr<Lists>>;

// A fixed ring between the thread that renders a mix (the only one that hands things over) and
// one housekeeping thread that destroys them. Made whole at construction; handing over and taking
// out allocate nothing, free nothing and take no lock.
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

    // The housekeeping thread (one at a time; the rendering thread itself between blocks where
    // freeing does no harm, as in offline renders): destroys everything handed over so far and
    // returns how many things that was.
    std::size_t destroy_retired() noexcept;

    // Things waiting to be destroyed.
    std::size_t waiting() const noexcept;

private:
    std::vector<Retired> ring_;
    std::atomic<std::size_t> head_{0};  // next to take out; written by the housekeeping thread
    std::atomic<std::size_t> tail_{0};  // next to fill; written by the rendering thread
};

}  // namespace korvane_core::stream::layers
