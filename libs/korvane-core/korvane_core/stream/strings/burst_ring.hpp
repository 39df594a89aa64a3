#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace korvane_core::stream::strings {

// The finished noise bursts of one side of the string engine (finger noises added to the voices,
// or knocks added to the body's input), kept as one sum at absolute sample positions: a burst is
// added in when it is made, at the sample of its note, and each call of the renderer takes the
// samples of its frames out. Overlapping bursts simply add.
//
// Sized with the engine for the longest burst its knobs allow plus two blocks, so nothing is
// ever allocated while rendering. Audio thread only.
class BurstRing {
public:
    explicit BurstRing(std::size_t capacity) : samples_(capacity, 0.0) {}

    // Adds x at absolute sample `at` (not before the next sample to be taken). Samples are kept
    // as 32-bit floats would hold them, as each burst is made at that precision.
    void add(std::uint64_t at, double x) noexcept {
        if (at < taken_ || at - taken_ >= samples_.size()) return;  // outside the ring: sized never to happen
        samples_[at % samples_.size()] += static_cast<double>(static_cast<float>(x));
        if (at + 1 > end_) end_ = at + 1;
    }

    // Adds the next out.size() samples into out, clears them and moves on. With nothing left to
    // play every place is already clear; otherwise the ring is walked from the first place on,
    // with one division for the call rather than one for every sample.
    template <typename T>
    void take_into(std::span<T> out) noexcept {
        if (pending()) {
            const std::size_t size = samples_.size();
            std::size_t at = static_cast<std::size_t>(taken_ % size);
            for (std::size_t k = 0; k < out.size(); ++k) {
                double& s = samples_[at];
                if (s != 0.0) {
                    out[k] = static_cast<T>(out[k] + s);
                    s = 0.0;
                }
                if (++at == size) at = 0;
            }
        }
        taken_ += out.size();
    }

    // Whether samples remain to be played.
    bool pending() const noexcept { return end_ > taken_; }

    std::size_t capacity() const noexcept { return samples_.size(); }

    // What the ring holds for absolute sample `at` (0 outside it), and one past the last sample
    // written: for tests and meters.
    double peek(std::uint64_t at) const noexcept {
        return at < taken_ || at - taken_ >= samples_.size() ? 0.0 : samples_[at % samples_.size()];
    }
    std::uint64_t end() const noexcept { return end_; }

private:
    std::vector<double> samples_;
    std::uint64_t taken_ = 0;  // absolute sample of the next one to take
    std::uint64_t end_ = 0;    // one past the last sample written
};

}  // namespace korvane_core::stream::strings
