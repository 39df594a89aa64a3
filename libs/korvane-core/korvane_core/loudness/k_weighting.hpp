#pragma once
#include <emmintrin.h>

namespace korvane_core::loudness {

// The K-weighting of loudness measurement: a high shelf (the head's effect) followed by a
// high-pass, both designed at the take's rate and run in double precision. One filter per
// channel; the state carries through the whole take.
class KWeighting {
public:
    explicit KWeighting(double rate) noexcept;

    // Inline: it runs once per sample and channel, in the loop of whoever measures.
    double run(double x) noexcept { return high_pass_.run(shelf_.run(x)); }

    // A section's coefficients, normalised by a0.
    struct Coefficients {
        double b0, b1, b2, a1, a2;
    };
    static Coefficients shelf(double rate) noexcept;
    static Coefficients high_pass(double rate) noexcept;

private:
    // Transposed direct form II: two state values per section.
    struct Section {
        Coefficients c;
        double s1 = 0.0, s2 = 0.0;

        double run(double x) noexcept {
            const double y = c.b0 * x + s1;
            s1 = c.b1 * x - c.a1 * y + s2;
            s2 = c.b2 * x - c.a2 * y;
            return y;
        }
    };

    Section shelf_;
    Section high_pass_;
};

// Both channels' K-weighting at once, left in the low lane and right in the high lane of one
// SSE2 register (baseline on x86-64): each lane does what KWeighting::run does, operation for
// operation, with no fused multiply-add, so each channel is filtered to the same bits as with a
// KWeighting of its own, in half the instructions.
class StereoKWeighting {
public:
    explicit StereoKWeighting(double rate) noexcept
        : shelf_(KWeighting::shelf(rate)), high_pass_(KWeighting::high_pass(rate)) {}

    // The frame's weighted energy: yl * yl + yr * yr, with yl and yr the channels' filter outputs.
    // Inline: it runs once per frame, in the loop of whoever measures.
    double energy(double left, double right) noexcept {
        const __m128d y = high_pass_.run(shelf_.run(_mm_set_pd(right, left)));
        const __m128d square = _mm_mul_pd(y, y);
        return _mm_cvtsd_f64(square) + _mm_cvtsd_f64(_mm_unpackhi_pd(square, square));
    }

private:
    struct Section {
        __m128d b0, b1, b2, a1, a2;
        __m128d s1 = _mm_setzero_pd(), s2 = _mm_setzero_pd();

        explicit Section(const KWeighting::Coefficients& c) noexcept
            : b0(_mm_set1_pd(c.b0)), b1(_mm_set1_pd(c.b1)), b2(_mm_set1_pd(c.b2)), a1(_mm_set1_pd(c.a1)),
              a2(_mm_set1_pd(c.a2)) {}

        __m128d run(__m128d x) noexcept {
            const __m128d y = _mm_add_pd(_mm_mul_pd(b0, x), s1);
            s1 = _mm_add_pd(_mm_sub_pd(_mm_mul_pd(b1, x), _mm_mul_pd(a1, y)), s2);
            s2 = _mm_sub_pd(_mm_mul_pd(b2, x), _mm_mul_pd(a2, y));
            return y;
        }
    };

    Section shelf_;
    Section high_pass_;
};

}  // namespace korvane_core::loudness
