#pragma once
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace orvik::cab {

// A process-wide cache shared by every thread that builds an amplifier. The lock covers only a
// look-up or a store, never the computation, so two threads may compute one entry at once and
// the later store replaces the earlier (both hold the same values). Once it holds `empty_at`
// entries it is emptied whole before the next store, which bounds it without bookkeeping.
template <typename Key, typename Value>
class SharedCache {
public:
    explicit SharedCache(std::size_t empty_at) : empty_at_(empty_at) {}

    std::shared_ptr<const Value> find(const Key& key) const {
        std::lock_guard lock(mutex_);
        const auto it = map_.find(key);
        return it == map_.end() ? nullptr : it->second;
    }

    void store(const Key& key, std::shared_ptr<const Value> value) {
        std::lock_guard lock(mutex_);
        if (map_.size() >= empty_at_) map_.clear();
        map_.insert_or_assign(key, std::move(value));
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return map_.size();
    }

private:
    mutable std::mutex mutex_;
    std::map<Key, std::shared_ptr<const Value>> map_;
    std::size_t empty_at_;
};

}  // namespace orvik::cab
