#pragma once
#include <complex>
#include <cstddef>

namespace korvane_core::stream::conv {

// acc[k] += a[k] * b[k] for k below count (complex products). Both versions compute each bin with
// the same operations in the same order (products, then difference and sum, then the add, never
// fused), so they give identical results bit for bit.
void mac_avx2(std::complex<float>* acc, const std::complex<float>* a, const std::complex<float>* b,
              std::size_t count) noexcept;
void mac_portable(std::complex<float>* acc, const std::complex<float>* a, const std::complex<float>* b,
                  std::size_t count) noexcept;

// The fastest version this processor runs, unless korvane_base::simd forces the portable one.
void mac(std::complex<float>* acc, const std::complex<float>* a, const std::complex<float>* b,
         std::size_t count) noexcept;

// Two responses against one input spectrum in one pass, which reads b once: acc1 += a1 b and
// acc2 += a2 b, each bit for bit as mac gives it.
void mac2_avx2(std::complex<float>* acc1, std::complex<float>* acc2, const std::complex<float>* a1,
               const std::complex<float>* a2, const std::complex<float>* b, std::size_t count) noexcept;
void mac2_portable(std::complex<float>* acc1, std::complex<float>* acc2, const std::complex<float>* a1,
                   const std::complex<float>* a2, const std::complex<float>* b, std::size_t count) noexcept;
void mac2(std::complex<float>* acc1, std::complex<float>* acc2, const std::complex<float>* a1,
          const std::complex<float>* a2, const std::complex<float>* b, std::size_t count) noexcept;

// The sum of a[k] * b[k] for k below count. Results may differ from a plain loop in the last
// bits (it sums in several lanes), but not between processors.
float dot(const float* a, const float* b, std::size_t count) noexcept;

}  // namespace korvane_core::stream::conv
