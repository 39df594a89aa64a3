#!/usr/bin/env bash
# Measures CI as it runs for a change: clones this checkout's last commit into a temporary folder
# and runs .ci/run there on two cores, printing how long each build and test step took and the
# whole. Uncommitted changes are not measured.
#
#   bash scripts/time-ci.sh           empty compiler cache (CCACHE_DISABLE=1): a fresh machine
#   bash scripts/time-ci.sh --warm    the compiler cache this machine's builds have filled
#   --cores 2,3                       the processors to run on (default 0,1)
#   --keep                            keep the clone and its log
#
# Other work on the machine slows the figures down; measure on a quiet one.
set -euo pipefail
cache=empty
cores=0,1
keep=0
while (($#)); do
  case "$1" in
    --warm) cache=warm ;;
    --cores) cores="$2"; shift ;;
    --keep) keep=1 ;;
    *) echo "usage: $0 [--warm] [--cores LIST] [--keep]" >&2; exit 2 ;;
  esac
  shift
done

src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-time-ci.XXXXXX")
cleanup() { if [ "$keep" = 1 ]; then echo "kept $work"; else rm -rf "$work"; fi; }
trap cleanup EXIT
git clone -q --no-local "$src" "$work/korvane"
git -C "$work/korvane" checkout -q "$(git -C "$src" rev-parse HEAD)"
echo "commit $(git -C "$work/korvane" log -1 --format='%h %s' | cut -c1-72)"
echo "cores $cores, $cache compiler cache, log $work/ci.log"

settings=()
[ "$cache" = empty ] && settings+=(CCACHE_DISABLE=1)
clock() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { s = b - a; printf "%d:%04.1f", s / 60, s - 60 * int(s / 60) }'; }

start=$(clock)
step=""
step_start=$start
status=0
runs=0
while IFS= read -r line; do
  printf '%s\n' "$line" >>"$work/ci.log"
  case "$line" in
    "== "*)
      now=$(clock)
      [ -n "$step" ] && printf '  %-14s %s\n' "$step" "$(elapsed "$step_start" "$now")"
      step=${line#== }
      step_start=$now
      ;;
    *" Test "*"#"*"/run-"*) runs=$((runs + 1)) ;;
    *"tests passed"*|*"tests failed out of"*)
      # Of the ctest tests, the runs that hold a program's cases; the rest are the cases and the
      # tests of their own.
      printf '  %s (%d of them runs of cases)\n' "$line" "$runs"
      runs=0
      ;;
  esac
done < <(cd "$work/korvane" && if env "${settings[@]}" taskset -c "$cores" .ci/run 2>&1; then echo "== exit 0"; else echo "== exit $?"; fi)
end=$(clock)
status=${step#exit }
printf '  %-14s %s\n' "whole" "$(elapsed "$start" "$end")"
if [ "$status" != 0 ]; then
  echo "CI failed; the end of its log:"
  tail -n 30 "$work/ci.log"
  keep=1
fi
exit "$status"
