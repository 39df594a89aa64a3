#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The sympathetic bank's lookup from a partial's key to its element's position. Open addressing
// with linear probing in one flat list, so that inserting and erasing within the reserved size
// neither allocates nor frees (the pedal adds and the segments remove elements on the rendering
// thread); it grows, once, only past its largest size so far.
namespace piano_engine::stream::synth {

// What makes two partials one oscillator: the bit patterns of their frequency and decay.
struct BankKey {
    std::uint64_t frequency = 0;
    std::uint64_t decay = 0;
    friend bool operator==(const BankKey&, const BankKey&) = default;
};

class BankIndex {
public:
    // Room for this many keys without growing.
    void reserve(std::size_t keys);
    std::optional<std::size_t> find(BankKey key) const noexcept;
    // A key not yet held; grows the table when it would be more than half full.
    void insert(BankKey key, std::size_t position);
    // Moves a held key to a new position.
    void move(BankKey key, std::size_t position) noexcept;
    void erase(BankKey key) noexcept;
    // Asks the processor to fetch the slot where a search for key starts, so that a search a
    // little later does not wait for memory.
    void foresee(BankKey key) const noexcept;
    std::size_t size() const noexcept { return count_; }

private:
    struct Slot {
        BankKey key;
        std::size_t position = 0;
        bool used = false;
    };
    std::size_t home(BankKey key) const noexcept;
    // The slot holding key, or the free slot where it would go.
    std::size_t probe(BankKey key) const noexcept;
    void rebuild(std::size_t slots);

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

}  // namespace piano_engine::stream::synth
