#!/usr/bin/env bash
# Runs a built preset's tests as CI does: test-steps.sh [--only plain|realtime] <preset> <processors>
# [ctest options...] (the options go to each ctest call, e.g. -R). The tests labelled realtime judge
# a player, a paced call or a held notice against the clock; they run after the others, so that the
# rest of the suite does not compete with them for the processors, with as many jobs as processors:
# they spend most of their time waiting for the clock, not working. --only runs one of the two steps
# (scripts/run-tests.sh runs the realtime step once nothing else runs beside it).
set -uo pipefail
usage="usage: test-steps.sh [--only plain|realtime] <preset> <processors> [ctest options...]"
only=""
if [ "${1:-}" = --only ]; then
  only=${2:-}
  case "$only" in
    plain | realtime) ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
  shift 2
fi
preset=${1:?$usage}
processors=${2:?$usage}
shift 2
cd "$(dirname "$0")/.."
# In the optimised build a quarter of the tests' time is waiting (windows in Xvfb, child
# programs), which half as many tests again as processors fill; so is a third of the threads
# programs' time under ThreadSanitizer (their workers, players and child programs). The tests
# under AddressSanitizer are bound by their own work, and more of them only compete.
jobs=$processors
[ "$preset" != asan ] && jobs=$((processors + processors / 2))
status=0
if [ "$only" != realtime ]; then
  ctest --preset "$preset" -j "$jobs" -LE '^realtime$' "$@" || status=$?
fi
if [ "$only" != plain ]; then
  [ -z "$only" ] && echo "== $preset realtime tests"
  ctest --preset "$preset" -j "$processors" -L '^realtime$' "$@" || status=$?
fi
exit "$status"
