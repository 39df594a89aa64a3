#!/usr/bin/env bash
# Runs a built preset's tests as CI does: test-steps.sh <preset> <processors> [ctest options...]
# (the options go to each ctest call, e.g. -R). The tests labelled realtime judge a player, a paced
# call or a held notice against the clock; they run after the others, so that the rest of the suite
# does not compete with them for the processors, with as many jobs as processors: they spend most
# of their time waiting for the clock, not working.
set -uo pipefail
preset=${1:?usage: test-steps.sh <preset> <processors> [ctest options...]}
processors=${2:?usage: test-steps.sh <preset> <processors> [ctest options...]}
shift 2
cd "$(dirname "$0")/.."
# In the optimised build a quarter of the tests' time is waiting (windows in Xvfb, child
# programs), which half as many tests again as processors fill; the sanitizer builds' tests are
# bound by their own work, and more of them only compete.
jobs=$processors
[ "$preset" = ci ] && jobs=$((processors + processors / 2))
status=0
if [ "$preset" = tsan ]; then
  # Only the threads programs are built here, and ThreadSanitizer slows every case alike: one step.
  ctest --preset "$preset" -j "$jobs" "$@" || status=$?
else
  ctest --preset "$preset" -j "$jobs" -LE '^realtime$' "$@" || status=$?
  echo "== $preset realtime tests"
  ctest --preset "$preset" -j "$processors" -L '^realtime$' "$@" || status=$?
fi
exit "$status"
