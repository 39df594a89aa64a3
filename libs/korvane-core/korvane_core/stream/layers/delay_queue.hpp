#pragma once
#include <cstdint>
#include <vector>

#include "korvane_base/reserve_touched.hpp"
#include "korvane_core/midi/event_kind.hpp"

namespace korvane_core::stream::layers {

// One event waiting for its frame on the mix's clock.
struct Queued {
    std::uint64_t due = 0;
    midi::EventKind event;
};

// A layer's delayed events in order of arrival. Storage is kept when entries leave, so a warm
// queue routes and hands out events without allocating.
class DelayQueue {
public:
    // Grows only past the reserved room.
    void push(std::uint64_t due, midi::EventKind event) { entries_.push_back({due, event}); }
    // Control thread: room for `count` entries before the queue has to grow, every page of it
    // mapped now rather than when the rendering thread first fills it.
    void reserve(std::size_t count) { korvane_base::reserve_touched(entries_, count); }
    bool empty() const noexcept { return entries_.empty(); }
    std::size_t size() const noexcept { return entries_.size(); }
    const std::vector<Queued>& entries() const noexcept { return entries_; }
    void clear() noexcept { entries_.clear(); }

    // Drops the note starts still waiting (velocity above 0); releases and the rest stay in order.
    void drop_note_ons() noexcept;

    // Moves every entry due before `end` into `out` (cleared first), sorted by due frame with
    // arrival order kept among equal frames; the rest stay, in order. `out` keeps its storage.
    void take_due(std::uint64_t end, std::vector<Queued>& out);

private:
    std::vector<Queued> entries_;
};

}  // namespace korvane_core::stream::layers
