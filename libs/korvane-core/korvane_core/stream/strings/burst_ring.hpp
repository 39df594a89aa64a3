#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "korvane_base/mapped_blocks.hpp"

namespace korvane_core::stream::strings {

// The finished noise bursts of one side of the string engine (finger noises added to the voices,
// or knocks added to the body's input), kept as one sum at absolute sample positions: a burst is
// added in when it is made, at the sample of its note, and each call of the renderer takes the
// samples of its frames out. Overlapping bursts simply add.
//
// Sized with the engine for the longest burst its knobs allow plus two blocks, so nothing is
// ever allocated while rendering. Audio thread only, but for destroying what `quiet` returns.
class BurstRing {
    // Shared with `quiet_`, which gives the ring's silent pages back wherever it is destroyed.
    using Samples = korvane_base::MappedVector<double>;

public:
    // What the ring hands on once nothing is added to it any more (see `quiet`). Made with the
    // ring. Destroying it (on a thread that may make system calls) gives back to the system every
    // page of the ring that holds no sample still to be played; it shares the ring's storage, so
    // that it may go before the ring or after it.
    class Quiet {
    public:
        ~Quiet();

    private:
        friend class BurstRing;
        std::shared_ptr<Samples> samples;
        bool quiet = false;
        std::size_t from = 0, count = 0;  // the places still to be played
    };

    explicit BurstRing(std::size_t capacity);

    // Adds x at absolute sample `at` (not before the next sample to be taken). Samples are kept
    // as 32-bit floats would hold them, as each burst is made at that precision.
    void add(std::uint64_t at, double x) noexcept {
        if (at < taken_ || at - taken_ >= size_) return;  // outside the ring: sized never to happen
        data_[at % size_] += static_cast<double>(static_cast<float>(x));
        if (at + 1 > end_) end_ = at + 1;
    }

    // Adds the next out.size() samples into out, clears them and moves on. With nothing left to
    // play every place is already clear; otherwise the ring is walked from the first place on,
    // with one division for the call rather than one for every sample.
    template <typename T>
    void take_into(std::span<T> out) noexcept {
        if (pending()) {
            std::size_t at = static_cast<std::size_t>(taken_ % size_);
            for (std::size_t k = 0; k < out.size(); ++k) {
                double& s = data_[at];
                if (s != 0.0) {
                    out[k] = static_cast<T>(out[k] + s);
                    s = 0.0;
                }
                if (++at == size_) at = 0;
            }
        }
        taken_ += out.size();
    }

    // The promise that nothing is added any more: the ring's pages that hold no sample still to
    // be played hold only zeros, which take_into then neither changes nor, read back as zeros
    // from pages given back, tells apart. They go to what is returned, once (nothing afterwards).
    // What take_into gives stays bit for bit. Rendering thread; no system call, allocates and
    // frees nothing.
    std::unique_ptr<Quiet> quiet() noexcept;

    // Whether samples remain to be played.
    bool pending() const noexcept { return end_ > taken_; }

    std::size_t capacity() const noexcept { return size_; }
    // Where the ring's storage lies, in bytes: for tests and meters.
    std::span<const std::byte> bytes() const noexcept { return std::as_bytes(std::span(data_, size_)); }

    // What the ring holds for absolute sample `at` (0 outside it), and one past the last sample
    // written: for tests and meters.
    double peek(std::uint64_t at) const noexcept {
        return at < taken_ || at - taken_ >= size_ ? 0.0 : data_[at % size_];
    }
    std::uint64_t end() const noexcept { return end_; }

private:
    std::shared_ptr<Samples> samples_;
    std::unique_ptr<Quiet> quiet_;
    double* data_ = nullptr;
    std::size_t size_ = 0;
    std::uint64_t taken_ = 0;  // absolute sample of the next one to take
    std::uint64_t end_ = 0;    // one past the last sample written
};

}  // namespace korvane_core::stream::strings
