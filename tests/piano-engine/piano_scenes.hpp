#pragma once
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "piano_engine/midi/event_kind.hpp"
#include "piano_engine/stream/synth/engine.hpp"

// Short performances that reach every kind of work a strike, a release or a pedal makes on the
// rendering thread: a phrase with the soft pedal, a pedalled chord under the sostenuto, a flood
// of strikes past the voice reserve, bursts of "All notes off" (every key released, the sustain
// lifted), and every key at a velocity sweeping the whole range.
namespace korvane_test::piano_scenes {

using piano_engine::midi::EventKind;

struct Timed {
    std::size_t block;
    std::uint64_t offset;
    EventKind event;
};

struct Scene {
    std::string_view name;
    std::vector<Timed> events;
    std::size_t blocks;
};

inline void all_notes_off(std::vector<Timed>& out, std::size_t block, std::uint64_t offset) {
    for (std::uint8_t k = 21; k <= 108; ++k) out.push_back({block, offset, EventKind::note_off(k)});
    out.push_back({block, offset, EventKind::sustain(0)});
}

inline std::vector<Scene> scenes() {
    std::vector<Scene> all;
    {
        Scene s{"phrase", {}, 140};
        const std::uint8_t melody[] = {60, 62, 64, 65, 67, 65, 64, 62, 72, 71, 69, 67, 48, 55, 52, 60};
        for (std::size_t i = 0; i < std::size(melody); ++i) {
            const std::size_t at = i * 7;
            const auto velocity = static_cast<std::uint8_t>(40 + (i * 37) % 80);
            s.events.push_back({at, (i * 131) % 1024, EventKind::note_on(melody[i], velocity)});
            s.events.push_back({at + 5, (i * 71) % 1024, EventKind::note_off(melody[i])});
            if (i == 6) s.events.push_back({at, 3, EventKind::soft(100)});
            if (i == 10) s.events.push_back({at, 3, EventKind::soft(0)});
        }
        all.push_back(std::move(s));
    }
    {
        Scene s{"pedalled chord", {}, 120};
        s.events.push_back({0, 0, EventKind::sustain(127)});
        for (std::uint8_t k : {36, 48, 52, 55, 60, 64, 91}) s.events.push_back({1, k * 3u, EventKind::note_on(k, 96)});
        s.events.push_back({6, 10, EventKind::sostenuto(127)});
        for (std::uint8_t k : {36, 48, 52, 55, 60, 64, 91}) s.events.push_back({20, 500, EventKind::note_off(k)});
        for (std::uint8_t p : {100, 64, 30, 0}) s.events.push_back({30 + p / 10u, 200, EventKind::sustain(p)});
        s.events.push_back({50, 0, EventKind::note_on(67, 80)});
        s.events.push_back({60, 0, EventKind::sustain(90)});
        s.events.push_back({70, 0, EventKind::sostenuto(0)});
        s.events.push_back({80, 0, EventKind::sustain(0)});
        all.push_back(std::move(s));
    }
    {
        // 320 strikes in three blocks: more voices than the engine keeps, so the quietest give way.
        Scene s{"flood", {}, 12};
        for (std::size_t i = 0; i < 320; ++i) {
            const auto key = static_cast<std::uint8_t>(21 + (i * 29) % 88);
            s.events.push_back({i / 110, (i * 97) % 1024, EventKind::note_on(key, static_cast<std::uint8_t>(1 + (i * 53) % 127))});
            if (i % 3 == 0) s.events.push_back({i / 110, (i * 97 + 5) % 1024, EventKind::note_off(key)});
        }
        all.push_back(std::move(s));
    }
    {
        Scene s{"all notes off", {}, 40};
        for (std::size_t burst = 0; burst < 4; ++burst) {
            const std::size_t at = burst * 8;
            s.events.push_back({at, 0, EventKind::sustain(127)});
            for (std::uint8_t k : {40, 47, 52, 59, 64}) s.events.push_back({at, k * 5u, EventKind::note_on(k, 90)});
            for (std::size_t n = 0; n < 15; ++n) all_notes_off(s.events, at + 3, 64 * n);
        }
        all.push_back(std::move(s));
    }
    {
        Scene s{"velocity sweep", {}, 100};
        for (std::size_t i = 0; i < 88; ++i) {
            const auto key = static_cast<std::uint8_t>(21 + i);
            const auto velocity = static_cast<std::uint8_t>(1 + i * 126 / 87);
            s.events.push_back({i, (i * 41) % 1024, EventKind::note_on(key, velocity)});
            s.events.push_back({i + 2, 0, EventKind::note_off(key)});
        }
        all.push_back(std::move(s));
    }
    for (Scene& s : all)
        std::stable_sort(s.events.begin(), s.events.end(), [](const Timed& a, const Timed& b) { return a.block < b.block; });
    return all;
}

// Plays a scene in whole blocks; `each` sees every rendered block.
template <typename Each>
void play(piano_engine::stream::synth::SynthEngine& e, const Scene& s, Each&& each) {
    std::vector<float> l(1024), r(1024);
    std::size_t next = 0;
    for (std::size_t b = 0; b < s.blocks; ++b) {
        for (; next < s.events.size() && s.events[next].block == b; ++next) e.event(s.events[next].offset, s.events[next].event);
        e.run(l, r, 1024, false);
        each(std::span<const float>(l), std::span<const float>(r));
    }
}

// A scene as a host with a short buffer plays it: pieces of `piece` frames, every note announced
// `lead` frames before it sounds (as the players announce what they hold back), every event at its
// own frame. Each `next` renders one piece; nothing in it allocates.
class InPieces {
public:
    InPieces(const Scene& s, std::size_t piece, std::size_t lead) : piece_(piece), lead_(lead), end_(s.blocks * 1024) {
        for (const Timed& t : s.events) timed_.push_back({t.block * 1024 + std::min<std::size_t>(t.offset, 1023), t.event});
        std::stable_sort(timed_.begin(), timed_.end(), [](const At& a, const At& b) { return a.frame < b.frame; });
    }

    // The next piece into the first `piece` frames of l and r; false once the scene is over.
    bool next(piano_engine::stream::synth::SynthEngine& e, std::span<float> l, std::span<float> r) {
        if (start_ >= end_) return false;
        for (; announced_ < timed_.size() && timed_[announced_].frame < start_ + piece_ + lead_; ++announced_)
            if (timed_[announced_].event.tag() == static_cast<std::uint8_t>(EventKind::Tag::NoteOn))
                e.prefetch(timed_[announced_].event.key(), timed_[announced_].event.velocity());
        for (; next_ < timed_.size() && timed_[next_].frame < start_ + piece_; ++next_)
            e.event(timed_[next_].frame - start_, timed_[next_].event);
        e.run(l, r, piece_, true);
        start_ += piece_;
        return true;
    }

private:
    struct At {
        std::size_t frame;
        EventKind event;
    };
    std::vector<At> timed_;
    std::size_t piece_, lead_, end_, start_ = 0, next_ = 0, announced_ = 0;
};

// Plays a whole scene in pieces (see InPieces); `each` sees every rendered piece.
template <typename Each>
void play_in_pieces(piano_engine::stream::synth::SynthEngine& e, const Scene& s, std::size_t piece, std::size_t lead, Each&& each) {
    InPieces pieces(s, piece, lead);
    std::vector<float> l(piece), r(piece);
    while (pieces.next(e, l, r)) each(std::span<const float>(l), std::span<const float>(r));
}

// FNV-1a over the bit patterns of every sample given, in order, and the largest magnitude.
struct Fingerprint {
    std::uint64_t h = 0xCBF29CE484222325ULL;
    float peak = 0;
    void add(std::span<const float> x) {
        for (float v : x) {
            peak = std::max(peak, std::fabs(v));
            std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
            for (int i = 0; i < 4; ++i, bits >>= 8) h = (h ^ (bits & 0xFF)) * 0x100000001B3ULL;
        }
    }
};

}  // namespace korvane_test::piano_scenes
