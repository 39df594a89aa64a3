#include "korvane_base/simd.hpp"

#include <atomic>

namespace korvane_base::simd {

namespace {

std::atomic<bool> g_forced_portable{false};

bool processor_runs_avx2() noexcept {
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return supported;
}

}  // namespace

bool has_avx2() noexcept {
    return processor_runs_avx2() && !g_forced_portable.load(std::memory_order_relaxed);
}

void force_portable(bool portable) noexcept { g_forced_portable.store(portable, std::memory_order_relaxed); }

}  // namespace korvane_base::simd
