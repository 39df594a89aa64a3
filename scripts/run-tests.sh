#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test twice: in the optimised build with
# warnings as errors, and under AddressSanitizer and UndefinedBehaviorSanitizer; then the tests
# labelled threads a third time under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/ccache-env.sh
jobs=$(nproc)
# The tool alone, as the main job builds it (no window programs, tests or benchmarks): configured
# only, so a break of that build's set-up shows here without a third build of the libraries.
echo "== main configure"
cmake --preset main >/dev/null
for preset in ci asan tsan; do
  echo "== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset tests"
  # In the optimised build a quarter of the tests' time is waiting (players running in real time,
  # windows in Xvfb, child programs), which half as many tests again as processors fill; the
  # sanitizer builds' tests are bound by their own work, and more of them only compete.
  test_jobs=$jobs
  [ "$preset" = ci ] && test_jobs=$((jobs + jobs / 2))
  ctest --preset "$preset" -j "$test_jobs"
done
