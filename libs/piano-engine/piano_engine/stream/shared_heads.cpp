#include "piano_engine/stream/shared_heads.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "korvane_base/per_process.hpp"

namespace piano_engine::stream::body {
namespace {

using Head = conv::Convolver::Head;

template <class List>
bool same_bytes(const List& a, const List& b) noexcept {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0);
}

// Bytes, not values: a zero's sign and every other bit of a spectrum reach the convolution.
bool same(const Head& a, const Head& b) noexcept {
    return a.partitions == b.partitions && a.small_count == b.small_count &&
           same_bytes(a.parts, b.parts) && same_bytes(a.small_parts, b.small_parts) && same_bytes(a.taps, b.taps);
}

class Heads {
public:
    std::shared_ptr<const Head> one(std::shared_ptr<const Head> made) {
        const std::lock_guard guard(lock_);
        std::erase_if(alive_, [](const std::weak_ptr<const Head>& w) { return w.expired(); });
        for (const auto& w : alive_)
            if (auto head = w.lock(); head && same(*head, *made)) return head;
        alive_.push_back(made);
        return made;
    }
    // The heads of the process before a fork stay with it; the child's come afresh.
    void forsake(Heads*) noexcept {}

private:
    std::mutex lock_;
    std::vector<std::weak_ptr<const Head>> alive_;
};

Heads& heads() {
    static korvane_base::PerProcess<Heads> kept("the piano's body heads: the fork handler could not be registered",
                                                [] { return new Heads; });
    return kept.get();
}

}  // namespace

std::shared_ptr<const conv::Convolver::Head> one_head(std::shared_ptr<const conv::Convolver::Head> made) {
    return heads().one(std::move(made));
}

}  // namespace piano_engine::stream::body
