/*
 * Advances the modes of a struck string by one time step under a constant hammer force, using the
 * exact solution of a damped oscillator rather than a numerical approximation of it. modes_step
 * picks a path by processor: the vector path takes four modes at a time and leaves the remainder
 * to step_one, which the portable loop uses for every mode. Displacements x and velocities u are
 * updated in place, so the caller carries them from step to step. Both paths must keep the same
 * operations in the same order, or their results would differ in the last bits.
 */
#include "piano_engine/hammer/strike.hpp"

#include <immintrin.h>

#include <algorithm>

#include "korvane_base/simd.hpp"

namespace piano_engine::hammer::strike {
namespace {

// The shortest list sets the bound, so no list is read or written past its end.
std::size_t count(std::span<const ModeStep> modes, std::span<const double> shapes, std::span<double> x,
                  std::span<double> u) noexcept {
    return std::min({modes.size(), shapes.size(), x.size(), u.size()});
}

// Every operation rounded in the order written, so that the vector lanes give the same bits.
inline void step_one(const ModeStep& m, double shape, double force, double mass, double& x, double& u) noexcept {
    // The displacement at which the mode would settle under this force; with no force it is 0 and
    // the mode just rings down. omega must not be 0, as it divides below.
    const double r = ((force * shape) / mass) / (m.omega * m.omega + m.sigma * m.sigma);
    const double d = x - r;
    // Combines velocity and decay into the sine part of the solution. For a quarter turn without
    // decay or force (cos 0, sin 1, decay 1, omega 2), x = 1 and u = 0 become x = 0 and u = -2.
    const double w = m.sigma * d + u;
    const double x1 = (m.cos * d + m.sin * (w / m.omega)) * m.decay + r;
    // Uses the old u and d, so both new values are worked out before either is stored.
    const double u1 = m.decay * (m.cos * u - m.sin * (m.omega * d + (w * m.sigma) / m.omega));
    x = x1;
    u = u1;
}

}  // namespace

void modes_step_portable(std::span<const ModeStep> modes, std::span<const double> shapes, double force, double mass,
                         std::span<double> x, std::span<double> u) noexcept {
    const std::size_t n = count(modes, shapes, x, u);
    for (std::size_t i = 0; i < n; ++i) step_one(modes[i], shapes[i], force, mass, x[i], u[i]);
}

__attribute__((target("avx2"))) void modes_step_avx2(std::span<const ModeStep> modes, std::span<const double> shapes,
                                                     double force, double mass, std::span<double> x,
                                                     std::span<double> u) noexcept {
    const std::size_t n = count(modes, shapes, x, u);
    const __m256d f = _mm256_set1_pd(force);
    const __m256d m = _mm256_set1_pd(mass);
    std::size_t i = 0;
    // Ten modes take two rounds here and leave two for the scalar loop.
    for (; i + 4 <= n; i += 4) {
        const ModeStep* p = modes.data() + i;
        // The intrinsic takes the highest lane first, so p[3] leads and p[0] lands in lane 0, in
        // line with the loads below.
        const __m256d decay = _mm256_set_pd(p[3].decay, p[2].decay, p[1].decay, p[0].decay);
        const __m256d c = _mm256_set_pd(p[3].cos, p[2].cos, p[1].cos, p[0].cos);
        const __m256d s = _mm256_set_pd(p[3].sin, p[2].sin, p[1].sin, p[0].sin);
        const __m256d om = _mm256_set_pd(p[3].omega, p[2].omega, p[1].omega, p[0].omega);
        const __m256d sg = _mm256_set_pd(p[3].sigma, p[2].sigma, p[1].sigma, p[0].sigma);
        const __m256d phi = _mm256_loadu_pd(shapes.data() + i);
        const __m256d xv = _mm256_loadu_pd(x.data() + i);
        const __m256d uv = _mm256_loadu_pd(u.data() + i);

        // Mirrors step_one operation by operation. Fusing a multiply and an add would skip a
        // rounding and break the equality of the two paths.
        const __m256d r = _mm256_div_pd(_mm256_div_pd(_mm256_mul_pd(f, phi), m),
                                        _mm256_add_pd(_mm256_mul_pd(om, om), _mm256_mul_pd(sg, sg)));
        const __m256d d = _mm256_sub_pd(xv, r);
        const __m256d w = _mm256_add_pd(_mm256_mul_pd(sg, d), uv);
        const __m256d x1 = _mm256_add_pd(
            _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(c, d), _mm256_mul_pd(s, _mm256_div_pd(w, om))), decay), r);
        const __m256d inner = _mm256_add_pd(_mm256_mul_pd(om, d), _mm256_div_pd(_mm256_mul_pd(w, sg), om));
        const __m256d u1 = _mm256_mul_pd(decay, _mm256_sub_pd(_mm256_mul_pd(c, uv), _mm256_mul_pd(s, inner)));
        _mm256_storeu_pd(x.data() + i, x1);
        _mm256_storeu_pd(u.data() + i, u1);
    }
    for (; i < n; ++i) step_one(modes[i], shapes[i], force, mass, x[i], u[i]);
}

void modes_step(std::span<const ModeStep> modes, std::span<const double> shapes, double force, double mass,
                std::span<double> x, std::span<double> u) noexcept {
    // The check has to come first, because AVX2 instructions fault on a processor without them.
    if (korvane_base::simd::has_avx2()) modes_step_avx2(modes, shapes, force, mass, x, u);
    else modes_step_portable(modes, shapes, force, mass, x, u);
}

}  // namespace piano_engine::hammer::strike
