#pragma once
#include <complex>
#include <cstddef>
#include <memory>

namespace korvane_base::fft {

// A real-input FFT of one length, planned once and shared by everyone who asks for that length.
// Neither direction normalises: inverse(forward(x)) is x times the length.
// Plans are immutable after creation, so one plan may run on several threads at once.
template <typename T>
class RealFft {
public:
    // The shared plan for length n (n >= 2). Planning takes one process-wide lock, since the FFT
    // library's planner is not thread-safe; running a plan takes none and allocates nothing.
    static std::shared_ptr<const RealFft> plan(std::size_t n);

    std::size_t size() const noexcept { return n_; }
    std::size_t bins() const noexcept { return n_ / 2 + 1; }

    // size() samples to bins() complex values.
    void forward(const T* in, std::complex<T>* out) const noexcept;

    // bins() complex values to size() samples. The input is used as scratch and left undefined:
    // keeping it would make the FFT library allocate a buffer on every call, and every caller
    // clears or drops its spectrum afterwards anyway. Returns false, doing nothing, unless the
    // imaginary parts of bin 0 and (for even sizes) the last bin are zero, because such a
    // spectrum has no real signal.
    [[nodiscard]] bool inverse(std::complex<T>* in, T* out) const noexcept;

    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    struct Token;
    RealFft(Token, std::size_t n);

private:
    std::size_t n_;
    void* forward_plan_;
    void* inverse_plan_;
};

extern template class RealFft<float>;
extern template class RealFft<double>;

}  // namespace korvane_base::fft
