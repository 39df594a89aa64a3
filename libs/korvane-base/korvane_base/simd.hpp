#pragma once

namespace korvane_base::simd {

// Which instruction set the kernels chosen at run time use (the convolver's multiply-add, the
// oscillator bank, the circuit solver's kernels). Every such kernel asks has_avx2() where it
// dispatches, so one switch moves them all.
//
// True when this processor runs AVX2 and the portable paths are not forced. The processor is
// asked once per process; the answer is cached, so calling this on the audio thread is cheap and
// allocates nothing. Engines call it once while they are built to settle the probe off the audio
// thread.
bool has_avx2() noexcept;

// Makes every run-time-chosen kernel take its portable path (true) or the fastest path this
// processor runs (false, the default). Tests and benchmarks use it to compare the two paths,
// which must agree bit for bit; it is meant to be set while no audio thread renders.
void force_portable(bool portable) noexcept;

}  // namespace korvane_base::simd
