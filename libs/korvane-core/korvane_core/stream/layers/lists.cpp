#include "korvane_core/stream/layers/lists.hpp"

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
    lists->halls.reserve(capacity.halls);
    lists->ringing.reserve(capacity.ringing);
    lists->items.reserve(sources);
    lists->jobs.reserve(sources);
    lists->hall_uses.reserve(capacity.halls);
    lists->hall_shared.reserve(capacity.halls);
    lists->piece_jobs.reserve(sources);
    lists->due.reserve(DUE_RESERVE);
    lists->scratch.reserve(sources);
    for (std::size_t i = 0; i < sources; ++i) {
        lists->scratch.push_back(Pair{std::vector<float>(BLOCK_FRAMES), std::vector<float>(BLOCK_FRAMES)});
    }
    return lists;
}

}  // namespace korvane_core::stream::layers
