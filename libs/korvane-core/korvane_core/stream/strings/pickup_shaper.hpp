#pragma once
#include <complex>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "korvane_base/fft.hpp"
#include "korvane_core/pluck/setup.hpp"

namespace korvane_core::stream::strings {

// Gives a finger noise the colour of the pickup it is heard through: the run is centred in a
// power-of-two frame with 2048 samples of room on each side, weighted per frequency by the
// pickup's response blended with the direct sound (`pickup_mix`; a piezo passes everything
// unchanged), and faded in over 5 ms.
//
// Built with the engine (plans every transform length from 8192 up to what the longest run
// needs, tabulates the gains and allocates the work buffers: planning takes the FFT library's
// lock). `shape` then runs on the engine's audio thread and allocates nothing.
class PickupShaper {
    struct Size {
        std::shared_ptr<const korvane_base::fft::RealFft<double>> fft;
        std::vector<double> gains;  // per bin, divided by the length (the transform does not normalise)
    };
    // Shared with `dropped_`, which gives the pages of their tails back wherever it is destroyed:
    // while the shaper lives it still holds them mapped, and once the shaper is gone it keeps them
    // alive itself until it has done.
    struct Work {
        korvane_base::fft::AlignedVector<double> run;
        korvane_base::fft::AlignedVector<double> frame;
        korvane_base::fft::AlignedVector<std::complex<double>> spectrum;
    };

public:
    // What the shaper gives up once no run longer than some bound can come any more (see
    // `drop_above`): the gain tables of the longer transforms, and the pages of the work buffers
    // (the run's room among them) past what the longest run still to come writes. Made with the
    // shaper. Destroying it (on a thread that may make system calls) frees the tables and gives
    // those pages back to the system; it shares the work buffers with the shaper, so that it may
    // go before the shaper or after it.
    class Dropped {
    public:
        ~Dropped();

    private:
        friend class PickupShaper;
        std::vector<Size> sizes;  // room for all of the shaper's, reserved with it
        std::shared_ptr<Work> work;
        bool dropped = false;
        std::size_t run_kept = 0, frame_kept = 0, spectrum_kept = 0;  // places of the work buffers still used
    };

    PickupShaper(const pluck::Setup& setup, double rate, std::size_t longest);

    // Room for the caller to make a run in before it shapes it: `longest` places, of which a run
    // writes only as many as it is long. Rendering thread.
    std::span<double> run_room() noexcept { return work_->run; }

    // Shapes the samples in place. A run longer than the one the shaper was built for keeps its
    // tail unshaped but faded like the rest (it cannot happen with the engine's own noises).
    void shape(std::span<double> samples) noexcept;

    // The transform length for a run of n samples: the smallest power of two above n + 4095.
    static std::size_t frame_for(std::size_t n) noexcept;

    // The promise that no run longer than `longest` samples (none at all for 0) is made or shaped
    // any more: the tables and the work buffers' room only longer runs use go to what is
    // returned, once (nothing afterwards, and nothing when no longer run was planned for). What
    // `shape` gives stays bit for bit.
    // Rendering thread; no system call, allocates and frees nothing.
    std::unique_ptr<Dropped> drop_above(std::size_t longest) noexcept;

    // Where the work buffers lie and how long they are, in bytes: for tests and meters.
    std::span<const std::byte> run_bytes() const noexcept;
    std::span<const std::byte> frame_bytes() const noexcept;
    std::span<const std::byte> spectrum_bytes() const noexcept;

private:
    std::vector<Size> sizes_;  // 8192, 16384, ...
    std::shared_ptr<Work> work_;
    std::unique_ptr<Dropped> dropped_;
    double fade_ = 1.0;  // samples of the fade-in
};

}  // namespace korvane_core::stream::strings
