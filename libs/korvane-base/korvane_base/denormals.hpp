#pragma once
#include <xmmintrin.h>

namespace korvane_base {

// Flushes denormal results and treats denormal inputs as zero on the calling thread for the
// guard's lifetime, then restores the previous mode. Decaying filters and reverb tails would
// otherwise fall into the slow denormal range and cost many times their normal price.
class FlushDenormals {
public:
    FlushDenormals() noexcept : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlushToZero | kDenormalsAreZero); }
    ~FlushDenormals() { _mm_setcsr(saved_); }
    FlushDenormals(const FlushDenormals&) = delete;
    FlushDenormals& operator=(const FlushDenormals&) = delete;

private:
    static constexpr unsigned kFlushToZero = 0x8000;
    static constexpr unsigned kDenormalsAreZero = 0x0040;
    unsigned saved_;
};

}  // namespace korvane_base
