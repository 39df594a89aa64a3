/*
 * Turns a recorded list in frames into a replayable take in seconds: find the first note on, shift
 * and cap the times, sort, then append the closing releases.
 */
#include "korvane/keytake/finished_take.hpp"

#include <algorithm>

#include "korvane/keytake/held.hpp"

namespace korvane::keytake {

namespace {

using korvane_core::midi::EventKind;
using Tag = EventKind::Tag;

bool is_pedal(Tag tag) noexcept { return tag == Tag::Sustain || tag == Tag::Sostenuto || tag == Tag::Soft; }

}  // namespace

std::optional<FinishedTake> finish(const std::vector<Played>& list, std::uint64_t end, double rate) {
    const auto first =
        std::find_if(list.begin(), list.end(), [](const Played& p) { return p.kind.tag() == Tag::NoteOn; });
    if (first == list.end()) return std::nullopt;
    const std::uint64_t zero = first->time;
    // Earlier frames give 0 instead of wrapping the unsigned difference. At rate 48000 with zero
    // at 96000, frame 240000 gives 3.0.
    const auto seconds_since = [&](std::uint64_t t) { return t > zero ? static_cast<double>(t - zero) / rate : 0.0; };

    FinishedTake take;
    take.length = std::max(0.05, seconds_since(end));
    take.events.reserve(list.size());
    for (auto it = list.begin(); it != first; ++it)
        if (is_pedal(it->kind.tag())) take.events.push_back({0.0, it->kind});
    for (auto it = first; it != list.end(); ++it)
        take.events.push_back({std::min(seconds_since(it->time), take.length), it->kind});
    // Stability keeps events of equal time in recorded order, so pedals placed at 0 stay ahead of
    // the first note.
    std::stable_sort(take.events.begin(), take.events.end(),
                     [](const FinishedTake::Timed& a, const FinishedTake::Timed& b) { return a.time < b.time; });

    // Replayed after sorting, so the last state in time order decides the releases; they go at the
    // length, which no event exceeds, and the order holds.
    Held held;
    for (const auto& e : take.events) held.apply(e.kind);
    held.releases([&](EventKind kind) { take.events.push_back({take.length, kind}); });
    return take;
}

}  // namespace korvane::keytake
