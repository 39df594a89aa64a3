#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace piano_engine::model {

// The felt-hammer simulation's result: (amplitude, start phase) per partial number from 1.
using StrikeTable = std::vector<std::array<double, 2>>;

// What a simulation depends on besides the model's fixed knobs and rate.
struct StrikeKey {
    std::size_t key = 0;
    std::uint8_t velocity = 0;  // after the velocity curve
    bool soft = false;
    std::size_t partials = 0;
    friend bool operator==(const StrikeKey&, const StrikeKey&) = default;
};

// The model's cache of strike tables, shared by every thread that prepares notes. The lock is
// held only to look up or insert, never while simulating; tables are immutable once made.
class StrikeCache {
public:
    std::shared_ptr<const StrikeTable> find(const StrikeKey& key) const;
    // A later insert of the same key replaces the earlier table (they are equal).
    void insert(const StrikeKey& key, std::shared_ptr<const StrikeTable> table);
    std::size_t size() const;

private:
    struct Hash {
        std::size_t operator()(const StrikeKey& k) const noexcept;
    };
    mutable std::mutex mutex_;
    std::unordered_map<StrikeKey, std::shared_ptr<const StrikeTable>, Hash> map_;
};

}  // namespace piano_engine::model
