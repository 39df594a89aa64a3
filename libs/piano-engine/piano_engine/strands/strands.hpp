#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace piano_engine::strands {

// Every note's partials are grouped into this many strands.
inline constexpr std::size_t STRANDS = 20;
// Anchor sets sit at key indexes 0, 12, ... 96, so keys 0..87 always have one above them.
inline constexpr std::size_t ANCHOR_SETS = 9;
inline constexpr std::size_t KEYS = 88;

// A position in the unit disc: distance from the centre is a strand's strength, angle its phase.
struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// A cluster of strands that move together.
struct Group {
    double pace = 0;   // in [0.2, 2) as drawn, [0.1, 3] after a variation
    double shift = 0;  // in [-3, 3) as drawn, [-4, 4] after a variation
    double lean = 0;   // in [-1, 1]
    friend bool operator==(const Group&, const Group&) = default;
};

using Row = std::array<Point, STRANDS>;

// Where the strands of a tone seed sit along the keyboard, before any variation.
struct Layout {
    std::array<std::optional<std::size_t>, STRANDS> group_of{};  // none for a free strand
    std::vector<Row> anchors;                                    // ANCHOR_SETS rows
    std::vector<Group> groups;                                   // 1 to 4

    // Drawn from the seed; the attractor (clamped to 0..3) pulls every strand toward the first
    // group's centre. Same arguments, same layout; seed 0 is a layout like any other.
    static Layout make(std::uint64_t seed, double attractor);
};

// The strand layout of one piano, with its per-key offsets, onset shapes and grain depths.
// Built once per engine while it is constructed (allocates), then read-only from any thread.
struct Strands {
    std::array<std::optional<std::size_t>, STRANDS> group_of{};
    std::vector<Row> anchors;
    std::vector<Row> key_offsets;                       // KEYS rows
    std::vector<std::array<double, 2>> key_rates;       // KEYS (phase, rate) pairs
    std::vector<Group> groups;
    std::vector<std::array<double, STRANDS>> key_values;  // KEYS rows
    double spread = 0;
    double key_variation = 0;
    std::array<double, STRANDS> onset_depth{};
    std::array<double, STRANDS> onset_time{};
    double depth = 0;
    std::array<double, STRANDS> grain{};

    // s1 draws the layout; s2 with mix > 0 varies it (ignored when 0 or equal to s1); s seeds
    // the per-key tables and, when 0, turns spread, depth and grain off.
    static Strands build(std::uint64_t s1, std::uint64_t s2, double mix, std::uint64_t s, double spread,
                         double key_variation, double attractor, double depth, double texture);

    // Strand i's position at key index k: between the anchor sets around the key plus the key's
    // own offset, kept inside the unit disc. A strand index above 19 is a programming error.
    Point point(std::size_t key, std::size_t strand) const noexcept;

    friend bool operator==(const Strands&, const Strands&) = default;
};

}  // namespace piano_engine::strands
