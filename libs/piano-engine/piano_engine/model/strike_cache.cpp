#include "piano_engine/model/strike_cache.hpp"

#include <algorithm>

namespace piano_engine::model {

StrikeCache::~StrikeCache() {
    for (auto& entry : layers_) {
        Layer* l = entry.load();
        if (!l) continue;
        for (auto& slot : l->slots) {
            const StrikeTable* t = slot.load();
            if (t && !l->in_store(t)) delete t;
        }
        delete l;
    }
}

std::size_t StrikeCache::slot_of(const StrikeKey& key) noexcept {
    return (key.key * VELOCITIES + key.velocity) * 2 + (key.soft ? 1 : 0);
}

StrikeCache::Layer* StrikeCache::layer(std::size_t partials) const noexcept {
    for (const auto& entry : layers_) {
        Layer* l = entry.load(std::memory_order_acquire);
        if (!l) return nullptr;
        if (l->partials == partials) return l;
    }
    return nullptr;
}

StrikeCache::Layer& StrikeCache::layer_made(std::size_t partials) {
    std::lock_guard lock(make_);
    for (auto& entry : layers_) {
        Layer* l = entry.load(std::memory_order_acquire);
        if (l && l->partials == partials) return *l;
        if (!l) {
            l = new Layer(partials);
            entry.store(l, std::memory_order_release);
            return *l;
        }
    }
    // More counts than any engine uses at once: the oldest layer serves as it stands, so the
    // caller keeps its table without a slot (see insert).
    return *layers_.back().load();
}

const StrikeTable* StrikeCache::find(const StrikeKey& key) const noexcept {
    if (key.key >= KEYS || key.velocity >= VELOCITIES) return nullptr;
    const Layer* l = layer(key.partials);
    return l ? l->slots[slot_of(key)].load(std::memory_order_acquire) : nullptr;
}

bool StrikeCache::publish(Layer& l, std::size_t slot, const StrikeTable* table) noexcept {
    const StrikeTable* none = nullptr;
    if (!l.slots[slot].compare_exchange_strong(none, table, std::memory_order_acq_rel)) return false;
    size_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

const StrikeTable* StrikeCache::insert(const StrikeKey& key, StrikeTable table) {
    if (key.key >= KEYS || key.velocity >= VELOCITIES) return nullptr;
    Layer& l = layer_made(key.partials);
    auto made = std::make_unique<const StrikeTable>(std::move(table));
    if (l.partials != key.partials) return nullptr;
    const std::size_t slot = slot_of(key);
    if (publish(l, slot, made.get())) return made.release();
    return l.slots[slot].load(std::memory_order_acquire);
}

const StrikeTable* StrikeCache::keep_in_place(const StrikeKey& key, std::span<const std::array<double, 2>> table) noexcept {
    if (key.key >= KEYS || key.velocity >= VELOCITIES) return nullptr;
    Layer* l = layer(key.partials);
    // Every table of the store has the same room.
    if (!l || l->store.empty() || table.size() > l->store.front().capacity()) return nullptr;
    // A place is claimed before it is written, since engines playing one sound keep their tables
    // from their own rendering threads at once. One that lost the race to publish the same table
    // leaves its place unused: the store then holds one table less, nothing more.
    std::size_t at = l->store_used.load(std::memory_order_relaxed);
    do {
        if (at >= l->store.size()) return nullptr;
    } while (!l->store_used.compare_exchange_weak(at, at + 1, std::memory_order_relaxed));
    StrikeTable& kept = l->store[at];
    kept.assign(table.begin(), table.end());
    const std::size_t slot = slot_of(key);
    if (!publish(*l, slot, &kept)) return l->slots[slot].load(std::memory_order_acquire);
    return &kept;
}

void StrikeCache::reserve(std::size_t partials, std::size_t tables) {
    Layer& l = layer_made(partials);
    std::lock_guard lock(make_);
    if (l.partials != partials || !l.store.empty()) return;
    std::vector<StrikeTable> store(tables);
    for (StrikeTable& t : store) t.reserve(std::max<std::size_t>(partials, 1));
    l.store = std::move(store);
}

}  // namespace piano_engine::model
