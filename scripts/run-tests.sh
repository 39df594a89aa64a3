#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test twice: in the optimised build with
# warnings as errors, and under AddressSanitizer and UndefinedBehaviorSanitizer; then the tests
# labelled threads a third time under ThreadSanitizer (scripts/test-steps.sh: the tests labelled
# realtime after the others).
#
# Each build but the first compiles while the previous build's tests run, at the lowest priority:
# the tests spend much of their time waiting (windows in Xvfb, child programs, the last long tests
# while the processors run out of others), and the build takes only what they leave. No test's
# verdict depends on how busy the machine is; the tests labelled realtime, which judge against the
# clock, wait until that build has finished and run on an otherwise quiet machine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/ccache-env.sh
jobs=$(nproc)

# A build in the background: its own process group, so that an early exit can stop all of it; its
# output in build/<preset>-build.log, shown when it fails.
background=""
background_preset=""
start_build() {
  local preset=$1
  mkdir -p build
  setsid nice -n 19 bash -c 'cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j "$2"' \
    build-in-background "$preset" "$jobs" >"build/$preset-build.log" 2>&1 &
  background=$!
  background_preset=$preset
}
finish_build() {
  local status=0
  wait "$background" || status=$?
  background=""
  if [ "$status" != 0 ]; then
    cat "build/$background_preset-build.log"
    echo "The $background_preset build failed." >&2
    exit "$status"
  fi
}
stop_background() {
  if [ -n "$background" ]; then kill -- "-$background" 2>/dev/null || true; fi
}
trap stop_background EXIT

# The tool alone, as the main job builds it (no window programs, tests or benchmarks): configured
# only, so a break of that build's set-up shows here without a third build of the libraries.
echo "== main configure"
cmake --preset main >/dev/null
echo "== ci build"
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$jobs"
previous=""
for preset in ci asan tsan; do
  case "$preset" in
    ci) next=asan ;;
    asan) next=tsan ;;
    *) next="" ;;
  esac
  if [ -n "$previous" ]; then
    echo "== $preset build, the rest"
    finish_build
    echo "== $previous realtime tests"
    bash scripts/test-steps.sh --only realtime "$previous" "$jobs"
  fi
  if [ -n "$next" ]; then
    start_build "$next"
    echo "== $preset tests, the $next build alongside"
    bash scripts/test-steps.sh --only plain "$preset" "$jobs"
  else
    echo "== $preset tests"
    bash scripts/test-steps.sh "$preset" "$jobs"
  fi
  previous=$preset
done
