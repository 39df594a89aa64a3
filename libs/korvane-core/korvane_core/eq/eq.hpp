#pragma once
#include <array>
#include <optional>
#include <span>
#include <vector>

#include "korvane_core/eq/section.hpp"

namespace korvane_core::eq {

// The eight-band output equaliser. Neighbouring sections overlap, so the section gains are
// solved (twelve correction passes) until the cascade meets each knob's target at its band's
// measuring frequency. Built once per engine; process() allocates nothing.
class Eq {
public:
    // Measuring frequency of each band, where the solved response must meet its knob.
    static constexpr std::array<double, 8> measuring = {40, 125, 250, 500, 1000, 2000, 4000, 12000};

    // From the knob values of a sound (table order). Absent when every target is negligible
    // (below 1e-6 dB); present but empty when the solved gains all came out negligible.
    static std::optional<Eq> make(std::span<const double> values, double rate);

    // From the eight band targets in dB, band order (each held to -12..12), for engines whose
    // knob sets are not the sound's (the piano engine's output equaliser). Same rules as make.
    static std::optional<Eq> from_targets(const std::array<double, 8>& targets, double rate);

    // Filters both channels in place, each over its own length, state carried across calls.
    // A channel whose state is settled at zero and whose slice is all exact zeros is skipped.
    void process(std::span<float> left, std::span<float> right) noexcept;

    const std::vector<Section>& sections() const noexcept { return sections_; }

private:
    // Filter memory of one section: z1 and z2 for the left channel, then for the right.
    struct State {
        double left_z1 = 0, left_z2 = 0, right_z1 = 0, right_z2 = 0;
    };

    std::vector<Section> sections_;
    std::vector<State> state_;
};

}  // namespace korvane_core::eq
