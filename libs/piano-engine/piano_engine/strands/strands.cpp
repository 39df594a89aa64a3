/*
 * Draws where the 20 strands of a piano sit in the unit disc along the keyboard, and reads a
 * strand's place at a key back from the result. Layout::make turns one seed into groups, base
 * positions and anchor sets; Strands::build takes these over, varies them from a second seed and
 * adds onset shapes, levels and per-key tables. Each stage has a generator of its own, so a stage
 * may draw more or fewer numbers without disturbing the others, but within a stage the order of
 * draws decides the result. Strands::point indexes the tables that build fills, so build comes
 * first.
 */
#include "piano_engine/strands/strands.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "korvane_base/fatal.hpp"
#include "korvane_base/splitmix.hpp"

namespace piano_engine::strands {
namespace {

using korvane_base::SplitMix64;

constexpr std::uint64_t G = 0x9E3779B97F4A7C15ULL;
constexpr double TWO_PI = 2.0 * std::numbers::pi;
// Onset times are 0.08 x 5^u seconds, drawn as exp(u ln 5 + ln 0.08).
constexpr double LN_5 = 1.6094379124341003;
constexpr double LN_0_08 = -2.5257286443082556;

// Brings a point outside the unit circle back onto it and keeps its angle: (3, 4) has length 5 and
// becomes (0.6, 0.8). It divides only above length 1, so the centre causes no division by zero.
Point inside_disc(Point p) noexcept {
    const double length = std::sqrt(p.x * p.x + p.y * p.y);
    if (length > 1.0) return {p.x / length, p.y / length};
    return p;
}

// Equal ratios of time are equally likely: u = 0.5 gives 0.08 x sqrt(5), about 0.18 s, not the
// midpoint 0.24 s.
double draw_onset_time(SplitMix64& rng) noexcept { return std::exp(rng.uniform() * LN_5 + LN_0_08); }

}  // namespace

Layout Layout::make(std::uint64_t seed, double attractor) {
    SplitMix64 rng((seed * G) ^ 0x9E3779B928EEA914ULL);
    Layout out;

    const double pick = rng.uniform();
    // Counts of 1, 2, 3 and 4 have chances 0.4, 0.3, 0.2 and 0.1.
    const std::size_t count = pick < 0.4 ? 1 : pick < 0.7 ? 2 : pick < 0.9 ? 3 : 4;
    std::vector<Point> centres(count);
    std::vector<double> sizes(count);
    for (std::size_t g = 0; g < count; ++g) {
        // The square root spreads the centres evenly over the disc's area; without it they would
        // crowd the middle.
        const double r = std::sqrt(rng.uniform()) * 0.85;
        const double t = rng.uniform() * TWO_PI;
        sizes[g] = rng.uniform() * 0.22 + 0.04;
        centres[g] = {r * std::cos(t), r * std::sin(t)};
    }

    Row base{};
    for (std::size_t i = 0; i < STRANDS; ++i) {
        const double a = rng.uniform();
        const double b = rng.uniform();
        // About one strand in five is free and keeps an empty group_of. Here b becomes its radius;
        // below it chooses the group.
        if (a >= 0.8) {
            const double r = std::sqrt(b);
            const double t = rng.uniform() * TWO_PI;
            base[i] = {r * std::cos(t), r * std::sin(t)};
            continue;
        }
        // The first group takes three of the count + 2 equal parts of b, every other group one.
        const double q = b * static_cast<double>(count + 2);
        // With four groups and b = 0.75, q is 4.5 and k is floor(2.5) = 2.
        const std::size_t k = q < 3.0 ? 0 : std::min(count - 1, static_cast<std::size_t>(std::floor(q - 2.0)));
        const double gx = rng.gaussian();
        const double gy = rng.gaussian();
        base[i] = inside_disc({centres[k].x + sizes[k] * gx, centres[k].y + sizes[k] * gy});
        out.group_of[i] = k;
    }

    const double p0 = 0.8 - 0.6 * rng.uniform();
    // An attractor of 0 moves nothing; with p0 = 0.5, an attractor of 2 pulls 0.75 of the way. p0
    // is drawn even at 0, so the groups and anchors after it see the same draws.
    const double pull = 1.0 - std::pow(p0, std::clamp(attractor, 0.0, 3.0));
    for (Point& p : base) p = {p.x + (centres[0].x - p.x) * pull, p.y + (centres[0].y - p.y) * pull};

    out.groups.resize(count);
    for (Group& g : out.groups) {
        g.pace = rng.uniform() * 1.8 + 0.2;
        g.shift = (2.0 * rng.uniform() - 1.0) * 3.0;
        g.lean = 2.0 * rng.uniform() - 1.0;
    }

    // Each strand wanders from one anchor set to the next with some momentum.
    std::array<Point, STRANDS> velocity{};
    out.anchors.resize(ANCHOR_SETS);
    for (Row& row : out.anchors) {
        for (std::size_t i = 0; i < STRANDS; ++i) {
            const double gx = rng.gaussian();
            const double gy = rng.gaussian();
            // Only the velocity carries over between rows. It is added to the base, not to the
            // previous anchor, so a strand stays near its base: a velocity of 0.1 leaves 0.07 in
            // the next row and 0.049 in the one after.
            velocity[i] = {gx * 0.05 + 0.7 * velocity[i].x, gy * 0.05 + 0.7 * velocity[i].y};
            row[i] = inside_disc({base[i].x + velocity[i].x, base[i].y + velocity[i].y});
        }
    }
    return out;
}

Strands Strands::build(std::uint64_t s1, std::uint64_t s2, double mix, std::uint64_t s, double spread,
                       double key_variation, double attractor, double depth, double texture) {
    const double spread_on = s != 0 ? std::clamp(spread, 0.0, 16.0) : 0.0;
    const bool varied = mix > 0 && s2 != 0 && s2 != s1;
    Layout layout = Layout::make(s1, attractor);

    Strands out;
    out.group_of = layout.group_of;
    out.anchors = std::move(layout.anchors);
    out.groups = std::move(layout.groups);

    if (varied) {
        SplitMix64 rng(s2 ^ 0x9E370783E5342BB1ULL);
        for (std::size_t i = 0; i < STRANDS; ++i) {
            // One shift serves all the anchor sets, so a strand's whole path moves together,
            // except where the disc's edge stops it.
            const double dx = (rng.gaussian() * 0.07) * mix;
            const double dy = (rng.gaussian() * 0.07) * mix;
            for (Row& row : out.anchors) row[i] = inside_disc({row[i].x + dx, row[i].y + dy});
        }
        for (Group& g : out.groups) {
            const double ga = rng.gaussian();
            const double gb = rng.gaussian();
            const double gc = rng.gaussian();
            // m is a relative change, and its floor of -0.9 keeps the factor at 0.1 or more. With
            // mix 1 and ga = 1, a pace of 1.5 becomes 1.8.
            const double m = std::clamp(ga * (0.2 * mix), -0.9, 3.0);
            g.pace = std::clamp((m + 1.0) * g.pace, 0.1, 3.0);
            g.shift = std::clamp(gb * (0.8 * mix) + g.shift, -4.0, 4.0);
            g.lean = std::clamp(gc * (0.25 * mix) + g.lean, -1.0, 1.0);
        }
    }

    {
        SplitMix64 rng((s1 * G) ^ 0x9E3779B9A1DD3604ULL);
        std::vector<std::array<double, 2>> onsets(out.groups.size());
        for (auto& o : onsets) {
            o[0] = 2.0 * rng.uniform() - 1.0;
            o[1] = draw_onset_time(rng);
        }
        for (std::size_t i = 0; i < STRANDS; ++i) {
            if (const auto k = out.group_of[i]) {
                // Strands of a group share one onset time and scatter only in depth.
                out.onset_depth[i] = std::clamp(rng.gaussian() * 0.25 + onsets[*k][0], -1.0, 1.0);
                out.onset_time[i] = onsets[*k][1];
            } else {
                out.onset_depth[i] = 2.0 * rng.uniform() - 1.0;
                out.onset_time[i] = draw_onset_time(rng);
            }
        }
    }

    // Stays local: it reaches the result only as grain, when spread is on.
    std::array<double, STRANDS> level{};
    {
        SplitMix64 rng((s1 * G) ^ 0x9E3779B901CD77F0ULL);
        std::vector<double> group_level(out.groups.size());
        for (double& l : group_level) {
            const double u = rng.uniform();
            l = u * u;
        }
        for (std::size_t i = 0; i < STRANDS; ++i) {
            if (const auto k = out.group_of[i]) {
                level[i] = std::clamp(rng.gaussian() * 0.1 + group_level[*k], 0.0, 1.0);
            } else {
                const double u = rng.uniform();
                level[i] = u * u;
            }
        }
    }

    if (varied) {
        SplitMix64 rng(s2 ^ 0x9E3779B9315C3BB2ULL);
        for (std::size_t i = 0; i < STRANDS; ++i) {
            const double g1 = rng.gaussian();
            const double g2 = rng.gaussian();
            const double g3 = rng.gaussian();
            out.onset_depth[i] = std::clamp(g1 * (0.15 * mix) + out.onset_depth[i], -1.0, 1.0);
            // The exponential makes the change a ratio, so the time cannot turn negative.
            out.onset_time[i] = std::clamp(std::exp(g2 * (0.2 * mix)) * out.onset_time[i], 0.05, 0.6);
            level[i] = std::clamp(g3 * (0.1 * mix) + level[i], 0.0, 1.0);
        }
    }

    {
        // These tables are filled even when s is 0, because point reads key_offsets whatever the
        // seed.
        SplitMix64 rng(s ^ 0x9E3712DC061C3D47ULL);
        out.key_offsets.resize(KEYS);
        for (Row& row : out.key_offsets) {
            for (Point& p : row) {
                const double x = rng.gaussian() * 0.07;
                const double y = rng.gaussian() * 0.07;
                p = {x, y};
            }
        }
        out.key_rates.resize(KEYS);
        for (auto& r : out.key_rates) {
            r[0] = rng.uniform() * TWO_PI;
            // The cut at 2.5 holds the rate within 0.7 to 1.3.
            r[1] = std::clamp(rng.gaussian(), -2.5, 2.5) * 0.12 + 1.0;
        }
    }
    {
        SplitMix64 rng(s ^ 0x9E3737AF355D0240ULL);
        out.key_values.resize(KEYS);
        for (auto& row : out.key_values)
            for (double& v : row) v = rng.gaussian() * 0.15;
    }

    out.spread = spread_on;
    out.key_variation = std::clamp(key_variation, 0.0, 8.0);
    if (spread_on != 0.0) {
        out.depth = std::clamp(depth, 0.0, 16.0);
        const double grain_scale = std::clamp(texture, 0.0, 16.0);
        for (std::size_t i = 0; i < STRANDS; ++i) out.grain[i] = level[i] * grain_scale;
    }
    return out;
}

Point Strands::point(std::size_t key, std::size_t strand) const noexcept {
    if (strand >= STRANDS) korvane_base::fatal("strand index out of range");
    // Key 30 gives f = 2 and t = 0.5, halfway between sets 2 and 3. The cap of 7 keeps f + 1
    // inside the nine sets.
    const std::size_t f = std::min<std::size_t>(key / 12, 7);
    const double t = static_cast<double>(key) / 12.0 - static_cast<double>(f);
    const Point a = anchors[f][strand];
    const Point b = anchors[f + 1][strand];
    const Point off = key_offsets[std::min<std::size_t>(key, KEYS - 1)][strand];
    return inside_disc({a.x + t * (b.x - a.x) + key_variation * off.x, a.y + t * (b.y - a.y) + key_variation * off.y});
}

}  // namespace piano_engine::strands
