#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test twice: in the optimised build with
# warnings as errors, and under AddressSanitizer and UndefinedBehaviorSanitizer; then the tests
# labelled threads a third time under ThreadSanitizer (scripts/test-steps.sh: the tests labelled
# realtime after the others).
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
  bash scripts/test-steps.sh "$preset" "$jobs"
done
