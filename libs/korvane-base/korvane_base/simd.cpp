/*
 * Settles the shared kernel choice from a processor probe made once; forcing overwrites the
 * choice, while settling fills it only if still unset.
 */
#include "korvane_base/simd.hpp"

namespace korvane_base::simd {

namespace {

bool processor_runs_avx2() noexcept {
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return supported;
}

}  // namespace

int detail::settle_kernels() noexcept {
    int expected = -1;
    const int probed = processor_runs_avx2() ? 1 : 0;
    // A force_portable that came first keeps its choice.
    if (kernels.compare_exchange_strong(expected, probed, std::memory_order_relaxed)) return probed;
    // The failed exchange has loaded the choice already stored, 0 or 1, into `expected`.
    return expected;
}

void force_portable(bool portable) noexcept {
    detail::kernels.store(portable || !processor_runs_avx2() ? 0 : 1, std::memory_order_relaxed);
}

}  // namespace korvane_base::simd
