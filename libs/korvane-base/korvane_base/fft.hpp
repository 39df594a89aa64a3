#pragma once
#include <atomic>
#include <complex>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

#include "korvane_base/mapped_blocks.hpp"

namespace korvane_base::fft {

// Which transforms of a length a caller runs: each direction is planned the first time someone
// asks for it, since planning a long transform costs far more than running it once.
enum class Uses { both, forward, inverse };

// A real-input FFT of one length, planned once per process and shared by everyone who asks for
// that length. Neither direction normalises: inverse(forward(x)) is x times the length.
// A plan's directions, once made, are immutable, so one plan may run on several threads at once.
template <typename T>
class RealFft {
public:
    // The shared plan for length n (n >= 2), with at least the directions `uses` made. Planning
    // takes one process-wide lock, since the FFT library's planner is not thread-safe; a length
    // and direction asked for again is not planned again. Running a plan takes no lock and
    // allocates nothing.
    static std::shared_ptr<const RealFft> plan(std::size_t n, Uses uses = Uses::both);

    // The shared plan for length n that runs only on arrays starting at multiples of
    // kAlignment bytes (AlignedVector), for the audio thread: plans free to take any array may
    // need scratch buffers, which the FFT library then allocates on every call at larger
    // lengths. Same locking as plan().
    static std::shared_ptr<const RealFft> plan_aligned(std::size_t n, Uses uses = Uses::both);

    // A forward plan for length n (n >= 2) that belongs to the caller alone and goes when it
    // drops it, for measuring inputs of any length once each: the shared plans stay for the life
    // of the process, and one per length seen would grow without bound. It has no inverse.
    // Made and destroyed under the same lock as the shared plans.
    static std::unique_ptr<const RealFft> plan_unshared(std::size_t n);

    // How many transforms of this precision the process has planned so far, shared or not.
    static std::size_t planned() noexcept;

    std::size_t size() const noexcept { return n_; }
    std::size_t bins() const noexcept { return n_ / 2 + 1; }

    // size() samples to bins() complex values. Stops the program on a plan made without it.
    void forward(const T* in, std::complex<T>* out) const noexcept;

    // bins() complex values to size() samples. The input is used as scratch and left undefined:
    // keeping it would make the FFT library allocate a buffer on every call, and every caller
    // clears or drops its spectrum afterwards anyway. Returns false, doing nothing, unless the
    // imaginary parts of bin 0 and (for even sizes) the last bin are zero, because such a
    // spectrum has no real signal. Stops the program on a plan made without it.
    [[nodiscard]] bool inverse(std::complex<T>* in, T* out) const noexcept;

    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    struct Token;
    RealFft(Token, std::size_t n, bool aligned);
    // Makes the directions of `uses` this plan still lacks; the caller holds the planner's lock.
    void make(Token, Uses uses) const;

private:
    std::size_t n_;
    bool aligned_;
    // Written once each, under the planner's lock, before the plan is handed to whoever asked
    // for that direction; read without a lock by those who run it.
    mutable std::atomic<void*> forward_plan_{nullptr};
    mutable std::atomic<void*> inverse_plan_{nullptr};
};

// The alignment aligned plans need, and storage that keeps it.
inline constexpr std::size_t kAlignment = 64;

// Convolvers' spectra and lines run to megabytes: their large blocks are mappings of their own
// (mapped_blocks.hpp), which go back to the system when a room or an engine is destroyed.
template <typename T>
using AlignedAllocator = MappedAllocator<T, kAlignment>;

template <typename T>
using AlignedVector = std::vector<T, AlignedAllocator<T>>;

// Many complex single-precision transforms of one small length run as one call, over arrays
// laid out [point][transform]: point p of transform t at in[p * in_stride + t], and likewise
// out. Consecutive transforms sit side by side, which lets the FFT library run several at once in
// its vector code. The plan is made for one layout and runs only on arrays laid out so, starting
// at multiples of kAlignment bytes, never in place; running it allocates nothing and takes no
// lock. Made and destroyed under the planner's lock, off the audio thread.
class ComplexBatch {
public:
    enum class Sign { kForward, kBackward };  // e^(-2πi nk/n) or e^(+2πi nk/n); neither normalises

    ComplexBatch(std::size_t n, std::size_t count, std::size_t in_stride, std::size_t out_stride, Sign sign);
    ~ComplexBatch();
    ComplexBatch(const ComplexBatch&) = delete;
    ComplexBatch& operator=(const ComplexBatch&) = delete;

    void run(const std::complex<float>* in, std::complex<float>* out) const noexcept;

private:
    void* plan_;
};

extern template class RealFft<float>;
extern template class RealFft<double>;

}  // namespace korvane_base::fft
