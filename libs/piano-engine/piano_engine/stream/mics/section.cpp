/*
 * Runs second-order filters in place, one at a time or up to eight side by side. Both paths load
 * the states, step through the samples and store the states back, so a filter continues seamlessly
 * into the next block.
 */
#include "piano_engine/stream/mics/section.hpp"

#include <immintrin.h>

#include <algorithm>
#include <array>

#include "korvane_base/fatal.hpp"

namespace piano_engine::stream::mics {

Section Section::of(const korvane_core::eq::Section& d) noexcept {
    return {static_cast<float>(d.a1), static_cast<float>(d.a2), 0.0f, 0.0f,
            static_cast<float>(d.b0), static_cast<float>(d.b1), static_cast<float>(d.b2)};
}

void Section::run(std::span<float> samples) noexcept {
    // With b0 = 0.5, b1 = 0.25, a1 = -0.5 and the rest zero, input 1, 0 gives 0.5, then z1 = 0.25
    // + 0.25 = 0.5 as the second output.
    float z1 = s1, z2 = s2;
    for (float& v : samples) {
        const float x = v;
        const float y = b0 * x + z1;
        // z1 takes the old z2, so it must be updated first.
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        v = y;
    }
    s1 = z1;
    s2 = z2;
}

// Only this function is compiled for AVX2, so callers must check the processor first. Jobs in one
// call need separate sections, since each lane works on its own copy of the states.
__attribute__((target("avx2"))) void run_lanes_avx2(const Job* jobs, std::size_t count) noexcept {
    if (count == 0 || count > 8) korvane_base::fatal("microphone filter lanes: 1 to 8 jobs");
    std::size_t n = jobs[0].count;
    // Lanes without a job stay all zero.
    alignas(32) std::array<float, 8> a1{}, a2{}, s1{}, s2{}, b0{}, b1{}, b2{}, x{};
    for (std::size_t j = 0; j < count; ++j) {
        const Section& s = *jobs[j].section;
        a1[j] = s.a1;
        a2[j] = s.a2;
        s1[j] = s.s1;
        s2[j] = s.s2;
        b0[j] = s.b0;
        b1[j] = s.b1;
        b2[j] = s.b2;
        n = std::min(n, jobs[j].count);
    }
    const __m256 va1 = _mm256_load_ps(a1.data()), va2 = _mm256_load_ps(a2.data());
    const __m256 vb0 = _mm256_load_ps(b0.data()), vb1 = _mm256_load_ps(b1.data()), vb2 = _mm256_load_ps(b2.data());
    __m256 z1 = _mm256_load_ps(s1.data()), z2 = _mm256_load_ps(s2.data());
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < count; ++j) x[j] = jobs[j].samples[i];
        const __m256 vx = _mm256_load_ps(x.data());
        const __m256 y = _mm256_add_ps(_mm256_mul_ps(vb0, vx), z1);
        // Separate multiplies and adds round as in Section::run; a fused step could change the
        // last bits.
        z1 = _mm256_add_ps(z2, _mm256_sub_ps(_mm256_mul_ps(vb1, vx), _mm256_mul_ps(va1, y)));
        z2 = _mm256_sub_ps(_mm256_mul_ps(vb2, vx), _mm256_mul_ps(va2, y));
        _mm256_store_ps(x.data(), y);
        for (std::size_t j = 0; j < count; ++j) jobs[j].samples[i] = x[j];
    }
    _mm256_store_ps(s1.data(), z1);
    _mm256_store_ps(s2.data(), z2);
    for (std::size_t j = 0; j < count; ++j) {
        jobs[j].section->s1 = s1[j];
        jobs[j].section->s2 = s2[j];
    }
}

}  // namespace piano_engine::stream::mics
