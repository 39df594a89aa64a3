/*
 * Maps keys to positions in one flat slot table: a search starts at the key's home slot and walks
 * on, wrapping at the end, to the key or the first free slot. The slot count is a power of two,
 * which the masks need, and at most half the slots are used, so that every walk ends. Erasing
 * closes the gap it leaves, since a free slot means the key is absent.
 */
#include "piano_engine/stream/synth/bank/bank_index.hpp"

#include <algorithm>
#include <bit>

namespace piano_engine::stream::synth {

std::size_t BankIndex::home(BankKey key) const noexcept {
    // The frequency and decay bits differ mostly in their low mantissa bits: mix them fully.
    std::uint64_t z = key.frequency ^ std::rotl(key.decay, 29) ^ 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return static_cast<std::size_t>(z) & (slots_.size() - 1);
}

std::size_t BankIndex::probe(BankKey key) const noexcept {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = home(key);
    while (slots_[i].used && !(slots_[i].key == key)) i = (i + 1) & mask;
    return i;
}

void BankIndex::rebuild(std::size_t slots) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(slots, Slot{});
    for (const Slot& s : old)
        if (s.used) slots_[probe(s.key)] = s;
}

void BankIndex::reserve(std::size_t keys) {
    const std::size_t want = std::bit_ceil(std::max<std::size_t>(2 * keys, 16));
    if (want > slots_.size()) rebuild(want);
}

std::optional<std::size_t> BankIndex::find(BankKey key) const noexcept {
    if (slots_.empty()) return std::nullopt;
    const Slot& s = slots_[probe(key)];
    if (!s.used) return std::nullopt;
    return s.position;
}

void BankIndex::insert(BankKey key, std::size_t position) {
    // With 16 slots, the ninth key asks for room for 18 keys, which gives 64 slots.
    if (2 * (count_ + 1) > slots_.size()) reserve(2 * (count_ + 1));
    Slot& s = slots_[probe(key)];
    if (!s.used) ++count_;
    s = {key, position, true};
}

void BankIndex::move(BankKey key, std::size_t position) noexcept {
    if (slots_.empty()) return;
    Slot& s = slots_[probe(key)];
    if (s.used) s.position = position;
}

void BankIndex::foresee(BankKey key) const noexcept {
    if (!slots_.empty()) __builtin_prefetch(&slots_[home(key)]);
}

void BankIndex::erase(BankKey key) noexcept {
    if (slots_.empty()) return;
    const std::size_t mask = slots_.size() - 1;
    std::size_t hole = probe(key);
    if (!slots_[hole].used) return;
    --count_;
    // Shift later members of the probe run back, so that no search stops early at the hole.
    for (std::size_t j = (hole + 1) & mask; slots_[j].used; j = (j + 1) & mask) {
        const std::size_t h = home(slots_[j].key);
        // A member stays when its home lies after the hole, up to j, counted around the end;
        // otherwise a search for it would stop at the hole. With 16 slots, hole 14 and j 1, homes
        // 15, 0 and 1 stay, while home 14 moves back.
        const bool stays = hole <= j ? (hole < h && h <= j) : (hole < h || h <= j);
        if (stays) continue;
        slots_[hole] = slots_[j];
        hole = j;
    }
    slots_[hole] = Slot{};
}

}  // namespace piano_engine::stream::synth
