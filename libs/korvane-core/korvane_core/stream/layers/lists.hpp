#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "korvane_core/stream/engine.hpp"
#include "korvane_core/stream/layers/delay_queue.hpp"
#include "korvane_core/stream/layers/mix_state.hpp"

namespace korvane_core::stream::layers {

// Slots of a mix, 0 to 4.
inline constexpr std::size_t SLOTS = 5;

// How many halls and ringing engines a mix holds without growing its lists; a block renders at
// most SLOTS + ringing sources. Halls outlive their sources while their tails ring (up to about
// 14 s), so quick sound changes can keep many alive.
struct Capacity {
    std::size_t halls = 16;
    std::size_t ringing = 16;
};

// One source of a block: a slot's layer or a ringing entry, with its gains at the start and the
// end of the block.
struct Item {
    Engine* engine = nullptr;
    float gain_start = 0.0f;
    float gain_end = 0.0f;
    bool voiced = false;   // has active voices this block
    bool on_pool = false;  // rendered by a pool job this block
};

// Where a source plays this block: its send hall, its room level, and the hall it is leaving
// with the leaving hall's weight at the start and the end of the block.
struct Job {
    std::optional<std::size_t> send;
    float room_level = 1.0f;
    std::optional<std::size_t> fading;
    float fade_start = 0.0f;
    float fade_end = 0.0f;
};

// A source's own block, when it cannot render straight into the output.
struct Pair {
    std::vector<float> left;
    std::vector<float> right;
};

// What a pool thread renders for one source.
struct PieceJob {
    Engine* engine = nullptr;
    std::span<float> left;
    std::span<float> right;
    bool whole_block = false;
};

// Everything of a mix whose length changes while it plays, made whole for one capacity so that
// rendering and retiring never grow a list: the halls, the ringing engines and the working
// lists of a block (one scratch pair per possible source).
struct Lists {
    static std::unique_ptr<Lists> make(Capacity capacity);

    Capacity capacity;
    std::vector<std::optional<Hall>> halls;  // an emptied entry stays, so indexes never move
    std::vector<Ringing> ringing;            // oldest first
    std::vector<Item> items;
    std::vector<Job> jobs;
    std::vector<std::uint32_t> hall_uses;
    std::vector<bool> hall_shared;
    std::vector<Pair> scratch;
    std::vector<PieceJob> piece_jobs;
    std::vector<Queued> due;

    std::size_t sources() const noexcept;
};

}  // namespace korvane_core::stream::layers
