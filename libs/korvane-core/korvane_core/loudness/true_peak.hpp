#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace korvane_core::loudness {

// The true peak of a take in dB relative to full scale: the larger of both channels, from
// four-times oversampling; minus infinity when every sample is 0.
double true_peak_db(std::span<const float> left, std::span<const float> right);

// The same measure taken in pieces, for a take read from a file a block at a time: fed the
// take's samples in order, in blocks of any length, it gives what `true_peak_db` gives on the
// whole take, bit for bit. It keeps a few samples per channel and allocates nothing.
class TruePeakMeter {
public:
    // Taps of the interpolating filter: each window of this many samples gives three values.
    static constexpr std::size_t TAPS = 16;

    // The next samples of each channel (the two blocks need not be equally long).
    void add(std::span<const float> left, std::span<const float> right);

    double db() const;

private:
    // One channel's position in the take and the samples the next windows still need.
    struct Channel {
        std::array<float, TAPS - 1> tail{};  // the last samples, whose windows wait for later ones
        std::size_t kept = 0;
        std::uint64_t seen = 0;     // samples so far
        std::uint64_t checked = 0;  // samples compared with the quiet threshold so far
        std::uint64_t loud = 0;     // the last one found above it
        bool any_loud = false;

        void scan(std::span<const float> x, float& peak);
        // Compares the samples of `x` (whose first sample is the take's sample `base`) from
        // `checked` up to `until` with the quiet threshold, given as the largest float not above it.
        void mark(std::span<const float> x, std::uint64_t base, std::uint64_t until, float quiet);
        // The windows of `x` (whose first sample is the take's sample `base`) that begin before
        // `starts`, as far as `x` holds them.
        void windows(std::span<const float> x, std::uint64_t base, std::size_t starts, float& peak);
    };

    Channel left_, right_;
    float peak_ = 0.0f;
};

}  // namespace korvane_core::loudness
