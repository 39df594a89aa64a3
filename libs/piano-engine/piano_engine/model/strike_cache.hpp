#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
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

// The model's cache of strike tables, shared by every thread that prepares notes. Tables are
// immutable once published and live as long as the cache.
//
// Threads: find never locks, waits or allocates, so a rendering thread may look up. insert (any
// thread but a rendering one) allocates the table it keeps. The sound's construction calls
// reserve for its count of partials: that makes the look-up table for that count and a store of
// tables with room for that many partials, which keep_in_place fills from the rendering threads
// of every engine that plays the sound without allocating, freeing, locking or waiting (each
// table claims its place in the store first). Only reserve, insert of a new count and the
// destructor take the cache's lock.
class StrikeCache {
public:
    StrikeCache() = default;
    StrikeCache(const StrikeCache&) = delete;
    StrikeCache& operator=(const StrikeCache&) = delete;
    ~StrikeCache();

    // The table kept for `key`, or nullptr.
    const StrikeTable* find(const StrikeKey& key) const noexcept;
    // Keeps `table` for `key` unless one is kept already (they are equal); the table kept.
    const StrikeTable* insert(const StrikeKey& key, StrikeTable table);
    // A copy of `table` from the store reserved for key.partials, or nullptr when that count has
    // no store or the store is used up (the caller then keeps using its own table).
    const StrikeTable* keep_in_place(const StrikeKey& key, std::span<const std::array<double, 2>> table) noexcept;
    // Look-ups for `partials` from now on, and a store of `tables` tables of up to that many
    // partials for keep_in_place. A second call for the same count changes nothing.
    void reserve(std::size_t partials, std::size_t tables);
    // Tables kept.
    std::size_t size() const noexcept { return size_.load(std::memory_order_relaxed); }

private:
    static constexpr std::size_t KEYS = 88, VELOCITIES = 128, COUNTS = 4;
    // Every table for one count of partials: a slot per key, velocity and soft flag.
    struct Layer {
        explicit Layer(std::size_t p) : partials(p), slots(KEYS * VELOCITIES * 2) {}
        std::size_t partials;
        std::vector<std::atomic<const StrikeTable*>> slots;
        std::vector<StrikeTable> store;  // reserved tables for keep_in_place
        std::atomic<std::size_t> store_used{0};  // places claimed, possibly past the store's end
        bool in_store(const StrikeTable* t) const noexcept {
            return !store.empty() && t >= store.data() && t < store.data() + store.size();
        }
    };
    static std::size_t slot_of(const StrikeKey& key) noexcept;
    Layer* layer(std::size_t partials) const noexcept;
    Layer& layer_made(std::size_t partials);
    bool publish(Layer& l, std::size_t slot, const StrikeTable* table) noexcept;

    std::array<std::atomic<Layer*>, COUNTS> layers_{};
    std::atomic<std::size_t> size_{0};
    std::mutex make_;  // making a layer, never while rendering
};

}  // namespace piano_engine::model
