/*
 * Stands in for a sound engine whose output a test can predict. Events collect in a queue until a
 * block or piece is asked for; rendering then sorts them by offset, applies each at its frame and
 * writes the same samples to both channels. Applying an event updates the table of held keys,
 * which sets the loudness of the sine and whether the engine counts as idle. Call counters,
 * applied events and stage costs gather alongside for the test to read.
 */
#include "support/test_engine.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "korvane_core/stream/room.hpp"

namespace korvane_test {

using korvane_core::midi::EventKind;
using korvane_core::stream::BLOCK_FRAMES;
using korvane_core::stream::StageCosts;

TestEngine::TestEngine() : TestEngine(Options{}) {}

namespace {

// Records the thread that frees it.
struct LetGo final : korvane_core::stream::Unneeded {
    explicit LetGo(std::shared_ptr<std::atomic<std::thread::id>> freed) : freed(std::move(freed)) {}
    ~LetGo() override { freed->store(std::this_thread::get_id()); }
    std::shared_ptr<std::atomic<std::thread::id>> freed;
};

}  // namespace

TestEngine::TestEngine(Options options) : options_(std::move(options)) {
    if (options_.let_go) let_go_ = std::make_unique<LetGo>(options_.let_go);
    // Storage kept between blocks, so a test can check that rendering allocates nothing.
    queue_.reserve(256);
    applied_.reserve(4096);
}

void TestEngine::event(std::size_t offset, EventKind kind) noexcept { event_on(offset, 0, kind); }

void TestEngine::event_on(std::size_t offset, std::uint8_t channel, EventKind kind) noexcept {
    ++calls_.events;
    queue_.push_back({offset, channel, kind});
}

void TestEngine::process(std::span<float> left, std::span<float> right) noexcept {
    ++calls_.processes;
    korvane_core::stream::require_frames(left, right, BLOCK_FRAMES);
    render(left, right, BLOCK_FRAMES);
}

bool TestEngine::pieces() { return options_.renders_pieces; }

void TestEngine::process_piece(std::span<float> left, std::span<float> right) noexcept {
    // Without piece support the base class takes over, and the call is not counted in
    // process_pieces.
    if (!options_.renders_pieces) {
        Engine::process_piece(left, right);
        return;
    }
    ++calls_.process_pieces;
    const std::size_t frames = std::min(left.size(), BLOCK_FRAMES);
    korvane_core::stream::require_frames(left, right, frames);
    render(left, right, frames);
}

void TestEngine::render(std::span<float> left, std::span<float> right, std::size_t frames) {
    const bool measuring = korvane_core::stream::MEASURING.load(std::memory_order_relaxed);
    // The frame loop matches only offsets below `frames`, and whatever it leaves is dropped by the
    // clear after it, so late offsets must be brought inside first.
    for (auto& q : queue_) q.offset = korvane_core::stream::clamp_offset(q.offset, frames);
    // Insertion sort: stable like std::stable_sort, but without its temporary buffer, so the
    // engine can stand in for a real one in tests that count allocations.
    for (std::size_t i = 1; i < queue_.size(); ++i) {
        // The strict comparison keeps events of equal offset in arrival order, so a NoteOff queued
        // before a NoteOn of the same key still comes first.
        for (std::size_t k = i; k > 0 && queue_[k].offset < queue_[k - 1].offset; --k) std::swap(queue_[k], queue_[k - 1]);
    }

    StageCosts piece;
    std::size_t next = 0;
    for (std::size_t j = 0; j < frames; ++j) {
        float impulse = 0.0f;
        while (next < queue_.size() && queue_[next].offset == j) {
            const Queued& q = queue_[next++];
            if (q.kind.tag() == EventKind::Tag::NoteOn && q.kind.velocity() > 0) {
                ++piece.note_starts;
                // Several notes on one frame give one impulse of the loudest: velocities 64 and
                // 127 give 1.0, not a sum.
                impulse = std::max(impulse, static_cast<float>(q.kind.velocity()) / 127.0f);
            }
            apply(q, j);
        }
        const float s = sample(impulse);
        left[j] = s;
        right[j] = s;
    }
    queue_.clear();
    // Advanced only after the loop, since apply() adds the frame in the block to it: after 512
    // rendered frames, an event on frame 10 is recorded at 522.
    frames_ += frames;

    if (measuring) {
        piece.blocks = 1;
        piece.segments = 1;
        // The keys still held when the piece ends, not the most held during it.
        piece.partials = held_;
        last_ = piece;
        parts_.add_piece(piece);
    }
}

void TestEngine::apply(const Queued& q, std::size_t frame_in_block) {
    applied_.push_back({q.offset, frame_in_block, frames_ + frame_in_block, q.channel, q.kind});
    const auto key = static_cast<std::size_t>(q.kind.key() & 0x7f);
    const bool on = q.kind.tag() == EventKind::Tag::NoteOn && q.kind.velocity() > 0;
    const bool off = q.kind.tag() == EventKind::Tag::NoteOff ||
                     (q.kind.tag() == EventKind::Tag::NoteOn && q.kind.velocity() == 0);
    if (on) {
        // A repeated NoteOn for a held key only replaces its velocity; counting it again would
        // leave held_ above zero after the single NoteOff.
        if (down_[key] == 0) ++held_;
        down_[key] = q.kind.velocity();
    } else if (off && down_[key] != 0) {
        down_[key] = 0;
        --held_;
    }
}

float TestEngine::sample(float impulse) noexcept {
    switch (options_.source) {
        case Source::Constant:
            return options_.level;
        case Source::Impulse:
            return options_.level * impulse;
        case Source::Sine:
            break;
    }
    // Returns before the phase moves, so the next note continues the sine where the last one
    // stopped.
    if (held_ == 0) return 0.0f;
    std::uint8_t loudest = 0;
    for (auto v : down_) loudest = std::max(loudest, v);
    const double s = std::sin(2.0 * std::numbers::pi * phase_);
    phase_ += options_.frequency / options_.rate;
    // Keeps the phase within one cycle, so precision does not fade over long renders. At the
    // default 1000 Hz and 48000 frames a second, a cycle takes 48 frames.
    phase_ -= std::floor(phase_);
    return static_cast<float>(options_.level * (static_cast<double>(loudest) / 127.0) * s);
}

bool TestEngine::idle() noexcept {
    ++calls_.idles;
    if (options_.source == Source::Constant) return false;
    // An impulse is over within its frame, so held keys keep only the sine from being idle.
    return queue_.empty() && (options_.source == Source::Impulse || held_ == 0);
}

std::size_t TestEngine::active_voices() noexcept { return options_.source == Source::Impulse ? 0 : held_; }

void TestEngine::prefetch(std::uint8_t note, std::uint8_t velocity) {
    // The count before this call is the free index; past the array's end, only the count and the
    // latest pair are kept.
    if (calls_.prefetches < prefetched_.size()) prefetched_[calls_.prefetches] = {note, velocity};
    ++calls_.prefetches;
    last_prefetch_ = {note, velocity};
}

void TestEngine::forget_announced() {
    ++calls_.forgets;
    queue_.clear();
}

StageCosts TestEngine::take_parts() noexcept {
    ++calls_.take_parts;
    StageCosts out = parts_;
    parts_ = {};
    return out;
}

StageCosts TestEngine::last_piece() noexcept { return last_; }

void TestEngine::ring_out() noexcept { ++calls_.ring_outs; }

std::unique_ptr<korvane_core::stream::Unneeded> TestEngine::unneeded() noexcept {
    // Moving the object out leaves null behind, so it is handed over at most once.
    return calls_.ring_outs != 0 ? std::move(let_go_) : nullptr;
}

std::optional<korvane_core::stream::RoomHandOver> TestEngine::take_room() {
    ++calls_.take_rooms;
    if (!options_.room_description) return std::nullopt;
    return korvane_core::stream::RoomHandOver(*options_.room_description, nullptr, options_.room_level);
}

}  // namespace korvane_test
