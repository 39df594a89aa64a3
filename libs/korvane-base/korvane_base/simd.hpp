#pragma once
#include <atomic>

namespace korvane_base::simd {

namespace detail {
// Which kernels run: -1 until first asked, then 1 for AVX2 and 0 for the portable ones. Kept
// where has_avx2() reads it inline: the circuit solver asks before every small matrix product,
// dozens of times a sample, and a call with the probe's guard behind it cost more than some of
// the products it chose for.
inline constinit std::atomic<int> kernels{-1};
// Probes the processor and settles `kernels`, unless force_portable settled it first.
int settle_kernels() noexcept;
}  // namespace detail

// Which instruction set the kernels chosen at run time use (the convolver's multiply-add, the
// oscillator bank, the circuit solver's kernels). Every such kernel asks has_avx2() where it
// dispatches, so one switch moves them all.
//
// True when this processor runs AVX2 and the portable paths are not forced. The processor is
// asked once per process; the answer is cached, so calling this on the audio thread is cheap and
// allocates nothing. Engines call it once while they are built to settle the probe off the audio
// thread.
inline bool has_avx2() noexcept {
    const int k = detail::kernels.load(std::memory_order_relaxed);
    return (k < 0 ? detail::settle_kernels() : k) != 0;
}

// Makes every run-time-chosen kernel take its portable path (true) or the fastest path this
// processor runs (false, the default). Tests and benchmarks use it to compare the two paths,
// which must agree bit for bit; it is meant to be set while no audio thread renders.
void force_portable(bool portable) noexcept;

}  // namespace korvane_base::simd
