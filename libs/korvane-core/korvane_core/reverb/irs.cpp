#include "korvane_core/reverb/irs.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <mutex>
#include <string>
#include <utility>

#include "korvane_base/fatal.hpp"
#include "korvane_base/numeric.hpp"
#include "korvane_core/reverb/room_types.hpp"
#include "korvane_core/reverb/generic.hpp"
#include "korvane_core/reverb/kept_irs.hpp"
#include "korvane_core/reverb/room_model.hpp"

namespace korvane_core::reverb {

Irs::Irs(Form form, std::vector<std::vector<float>> responses) : form_(form), responses_(std::move(responses)) {
    const std::size_t want = form == Form::parallel ? 2 : 4;
    if (responses_.size() != want) korvane_base::fatal("impulse responses do not fit their form");
    for (const auto& r : responses_)
        if (r.size() != responses_.front().size()) korvane_base::fatal("impulse responses of unequal length");
}

namespace {

// Doubles compared by bit pattern, so that a cached room is reused only for exactly the same
// settings. amount is left out: it sets the wet level, not the responses.
using Key = std::array<std::uint64_t, 7>;

Key key_of(const dsp::ReverbSpec& spec, double rate, std::uint64_t seed) {
    return {std::bit_cast<std::uint64_t>(spec.decay),      std::bit_cast<std::uint64_t>(spec.size),
            std::bit_cast<std::uint64_t>(spec.predelay),   std::bit_cast<std::uint64_t>(spec.brightness),
            spec.character, std::bit_cast<std::uint64_t>(rate), seed};
}

constexpr std::size_t cache_entries = 6;

struct Cache {
    std::mutex lock;
    std::vector<std::pair<Key, std::shared_ptr<const Irs>>> entries;  // oldest first
};

Cache& cache() {
    static Cache c;
    return c;
}

std::vector<std::vector<float>> synthesise(const dsp::ReverbSpec& spec, double rate, std::uint64_t seed) {
    if (const RoomType* room = room_type(spec.character)) return room_responses(spec, *room, rate, seed);
    std::vector<std::vector<float>> channels;
    channels.push_back(generic_channel(spec, rate, seed, generic_left));
    channels.push_back(generic_channel(spec, rate, seed, generic_right));
    return channels;
}

// The responses from the room's kept file when it checks out, else synthesised and kept.
std::shared_ptr<const Irs> made(const dsp::ReverbSpec& spec, double rate, std::uint64_t seed) {
    const bool cross = room_type(spec.character) != nullptr;
    const Irs::Form form = cross ? Irs::Form::cross : Irs::Form::parallel;
    const std::size_t count = cross ? 4 : 2;
    // No response of either kind runs past 14 s (the generic one past 6 s) and one sample.
    const std::size_t longest = korvane_base::saturating_cast<std::size_t>(std::floor((cross ? 14.0 : 6.0) * rate)) + 1;
    const std::string key = kept_irs::key(spec, rate, seed);
    if (auto kept = kept_irs::read(key, count, longest)) return std::make_shared<const Irs>(form, std::move(*kept));
    auto responses = synthesise(spec, rate, seed);
    kept_irs::write(key, responses);
    return std::make_shared<const Irs>(form, std::move(responses));
}

}  // namespace

std::shared_ptr<const Irs> irs(const dsp::ReverbSpec& spec, double rate, std::uint64_t seed) {
    const Key key = key_of(spec, rate, seed);
    Cache& c = cache();
    {
        std::lock_guard guard(c.lock);
        for (const auto& [k, value] : c.entries)
            if (k == key) return value;
    }
    // Synthesis (or reading the kept file) runs unlocked: builds of other sounds must not wait for
    // a long hall. Two threads that miss the same key both make it and both store; later lookups
    // find the older entry.
    auto value = made(spec, rate, seed);
    std::lock_guard guard(c.lock);
    if (c.entries.size() >= cache_entries) c.entries.erase(c.entries.begin());
    c.entries.emplace_back(key, value);
    return value;
}

}  // namespace korvane_core::reverb
