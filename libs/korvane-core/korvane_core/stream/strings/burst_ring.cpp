#include "korvane_core/stream/strings/burst_ring.hpp"

#include <algorithm>

#include "korvane_base/reserve_touched.hpp"

namespace korvane_core::stream::strings {

BurstRing::BurstRing(std::size_t capacity)
    : samples_(std::make_shared<Samples>(capacity, 0.0)),
      quiet_(std::make_unique<Quiet>()),
      data_(samples_->data()),
      size_(capacity) {
    quiet_->samples = samples_;
}

std::unique_ptr<BurstRing::Quiet> BurstRing::quiet() noexcept {
    if (!quiet_) return nullptr;
    quiet_->quiet = true;
    // Everything before the next sample to take has been taken and cleared, and nothing was
    // added past the last sample written: only the places between may hold something.
    if (pending()) {
        quiet_->from = static_cast<std::size_t>(taken_ % size_);
        quiet_->count = static_cast<std::size_t>(std::min<std::uint64_t>(end_ - taken_, size_));
    }
    return std::move(quiet_);
}

BurstRing::Quiet::~Quiet() {
    if (!quiet || !samples || samples->empty()) return;
    // The ring, if it still lives, only reads the other places (as zeros, whether given back or
    // not) and clears these as it plays them; `samples` keeps the storage itself alive until this
    // is done. A page shared with the places still to be played stays.
    double* const data = samples->data();
    const std::size_t size = samples->size();
    const auto give_back = [&](std::size_t from, std::size_t to) {
        if (to > from) korvane_base::give_back(data + from, (to - from) * sizeof(double));
    };
    if (count == 0) {
        give_back(0, size);
    } else if (from + count <= size) {
        give_back(0, from);
        give_back(from + count, size);
    } else {
        give_back(from + count - size, from);
    }
}

}  // namespace korvane_core::stream::strings
