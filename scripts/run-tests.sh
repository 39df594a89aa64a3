#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test twice: in the optimised build with
# warnings as errors, and under AddressSanitizer and UndefinedBehaviorSanitizer; then the tests
# labelled threads a third time under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/ccache-env.sh
jobs=$(nproc)
for preset in ci asan tsan; do
  echo "== $preset build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset tests"
  ctest --preset "$preset" -j "$jobs"
done
