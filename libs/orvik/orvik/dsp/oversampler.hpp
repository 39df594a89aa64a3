#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <span>

namespace orvik::dsp {

// Runs a stage at L times the base rate: `up` turns one base-rate sample into L high-rate ones and
// `down` turns L high-rate samples back into one, both through the same linear-phase Kaiser
// windowed-sinc low-pass of 12 taps per phase. The amplifier owns one per oversampled circuit and
// calls both on its audio thread; they allocate nothing, and a copy carries the whole history.
class Oversampler {
public:
    // The amplifier's sub-sample buffers hold this many values, so no factor may exceed it.
    static constexpr unsigned kMaxFactor = 8;
    static constexpr std::size_t kTapsPerPhase = 12;

    // factor 0 or 1 passes samples straight through; above kMaxFactor stops the program.
    explicit Oversampler(unsigned factor);

    // Writes factor() high-rate samples into out[0..factor()-1].
    void up(double x, std::array<double, kMaxFactor>& out) noexcept;

    // Takes the first min(count, factor(), samples.size()) samples and returns one base-rate
    // sample. At factor 1 it returns samples[0], which must exist.
    double down(std::span<const double> samples, std::size_t count) noexcept;

    // Fills the decimator's history with one value, as though it had held that level forever.
    void fill_down(double value) noexcept;

    unsigned factor() const noexcept { return factor_; }

    // The delay of an up-down pair in base-rate samples: (12 L - L) / L = 11 for L >= 2, none at
    // L = 1. Each direction delays by (12 L - 1) / 2 high-rate samples, but the decimator's output
    // belongs to the last of the L samples it takes, which wins back L - 1 of them.
    double latency() const noexcept {
        return factor_ < 2 ? 0.0 : static_cast<double>(tap_count_ - factor_) / static_cast<double>(factor_);
    }
    std::span<const double> taps() const noexcept { return {taps_.data(), tap_count_}; }

private:
    static constexpr std::size_t kMaxTaps = kTapsPerPhase * kMaxFactor;

    std::array<double, kMaxTaps> taps_{};
    // Both rings are written twice, at i and i + length, so each filter window is one contiguous
    // run starting at the newest sample.
    std::array<double, 2 * kTapsPerPhase> up_history_{};
    std::array<double, 2 * kMaxTaps> down_history_{};
    std::size_t up_pos_ = 0;
    std::size_t down_pos_ = 0;
    std::size_t tap_count_ = 1;
    unsigned factor_ = 1;
};

// The oversampling factor of one amplifier: the ORVIK_OS switch (2 when unset), held to 1..8
// since the sub-sample buffers hold 8 values and 0 would make the time step infinite, then halved
// from 88 kHz up (never below 1), where the base rate alone already clears the audio band.
unsigned oversampling_factor(std::optional<unsigned> os_switch, double rate) noexcept;

}  // namespace orvik::dsp
