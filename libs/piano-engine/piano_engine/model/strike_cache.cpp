#include "piano_engine/model/strike_cache.hpp"

#include "korvane_base/splitmix.hpp"

namespace piano_engine::model {

std::size_t StrikeCache::Hash::operator()(const StrikeKey& k) const noexcept {
    const std::uint64_t packed = (static_cast<std::uint64_t>(k.key) << 40) ^ (static_cast<std::uint64_t>(k.velocity) << 32) ^
                                 (static_cast<std::uint64_t>(k.soft) << 31) ^ static_cast<std::uint64_t>(k.partials);
    return static_cast<std::size_t>(korvane_base::SplitMix64(packed).next());
}

std::shared_ptr<const StrikeTable> StrikeCache::find(const StrikeKey& key) const {
    std::lock_guard lock(mutex_);
    const auto it = map_.find(key);
    return it == map_.end() ? nullptr : it->second;
}

void StrikeCache::insert(const StrikeKey& key, std::shared_ptr<const StrikeTable> table) {
    std::lock_guard lock(mutex_);
    map_.insert_or_assign(key, std::move(table));
}

std::size_t StrikeCache::size() const {
    std::lock_guard lock(mutex_);
    return map_.size();
}

}  // namespace piano_engine::model
