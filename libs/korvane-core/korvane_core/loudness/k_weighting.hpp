#pragma once

namespace korvane_core::loudness {

// The K-weighting of loudness measurement: a high shelf (the head's effect) followed by a
// high-pass, both designed at the take's rate and run in double precision. One filter per
// channel; the state carries through the whole take.
class KWeighting {
public:
    explicit KWeighting(double rate) noexcept;

    // Inline: it runs once per sample and channel, in the loop of whoever measures.
    double run(double x) noexcept { return high_pass_.run(shelf_.run(x)); }

private:
    // Transposed direct form II: two state values per section.
    struct Section {
        double b0, b1, b2, a1, a2;
        double s1 = 0.0, s2 = 0.0;

        double run(double x) noexcept {
            const double y = b0 * x + s1;
            s1 = b1 * x - a1 * y + s2;
            s2 = b2 * x - a2 * y;
            return y;
        }
    };

    Section shelf_;
    Section high_pass_;
};

}  // namespace korvane_core::loudness
