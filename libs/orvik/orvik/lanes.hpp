#pragma once

namespace orvik {

// Four doubles as one value, for the kernels written once and compiled twice (with AVX2 and
// without): with AVX2 they are one register, without it the compiler splits them into halves.
// Every lane takes the operations the scalar form would, so both builds give the same bits.
using Lanes = double __attribute__((vector_size(32)));

// Always inlined, like the kernels built on them, so that no vector crosses a call whose
// convention would depend on the instruction set. The compiler still notes that convention at
// every inlined use in a build without AVX2, so the note is off for every file that includes this
// one: such a file keeps its vectors inside inlined code.
#pragma GCC diagnostic ignored "-Wpsabi"
[[gnu::always_inline]] inline Lanes load_lanes(const double* p) noexcept {
    Lanes v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

[[gnu::always_inline]] inline void store_lanes(double* p, const Lanes& v) noexcept {
    __builtin_memcpy(p, &v, sizeof v);
}

}  // namespace orvik
