#include "korvane_core/stream/layers/lists.hpp"

#include "korvane_base/reserve_touched.hpp"

namespace korvane_core::stream::layers {

namespace {

// Delayed events that may fall due in one block before the list grows.
constexpr std::size_t DUE_RESERVE = 1024;

}  // namespace

std::size_t Lists::sources() const noexcept { return SLOTS + capacity.ringing; }

std::unique_ptr<Lists> Lists::make(Capacity capacity) {
    auto lists = std::make_unique<Lists>();
    lists->capacity = capacity;
    const std::size_t sources = lists->sources();
    // Every page mapped here: the rendering thread fills these lists, and larger ones come in
    // while it plays.
    korvane_base::reserve_touched(lists->halls, capacity.halls);
    korvane_base::reserve_touched(lists->ringing, capacity.ringing);
    korvane_base::reserve_touched(lists->items, sources);
    korvane_base::reserve_touched(lists->jobs, sources);
    korvane_base::reserve_touched(lists->hall_uses, capacity.halls);
    lists->hall_shared.reserve(capacity.halls);
    korvane_base::reserve_touched(lists->piece_jobs, sources);
    korvane_base::reserve_touched(lists->due, DUE_RESERVE);
    lists->scratch.reserve(sources);
    for (std::size_t i = 0; i < sources; ++i) {
        lists->scratch.push_back(Pair{std::vector<float>(BLOCK_FRAMES), std::vector<float>(BLOCK_FRAMES)});
    }
    return lists;
}

}  // namespace korvane_core::stream::layers
