#!/usr/bin/env bash
# Runs a built preset's tests on a busy machine, to show that their verdicts do not depend on the
# load: busy loops hold half the processors while the tests run as CI runs them
# (scripts/test-steps.sh) with half again as many jobs as processors, a given number of times,
# printing what failed in each round.
#
#   bash scripts/load-tests.sh --preset ci --times 3
#   --preset NAME    the configured and built preset (default ci)
#   --times N        how many rounds (default 1)
#   --busy N         busy loops (default half the processors)
#   --processors N   processors the tests are run for (default all of them)
#   -R REGEX         only the tests that match
#
# Build the preset first (cmake --build --preset NAME). The logs stay in build/NAME/load-tests/.
set -uo pipefail
cd "$(dirname "$0")/.."
preset=ci
times=1
processors=$(nproc)
busy=""
select=()
usage() { echo "usage: $0 [--preset NAME] [--times N] [--busy N] [--processors N] [-R REGEX]" >&2; exit 2; }
while (($#)); do
  case "$1" in
    --preset) preset=${2:-}; shift ;;
    --times) times=${2:-}; shift ;;
    --busy) busy=${2:-}; shift ;;
    --processors) processors=${2:-}; shift ;;
    -R) select=(-R "${2:-}" --no-tests=ignore); shift ;;
    *) usage ;;
  esac
  shift
done
[[ "$times" =~ ^[1-9][0-9]*$ && "$processors" =~ ^[1-9][0-9]*$ ]] || usage
[ -n "$busy" ] || busy=$((processors / 2))
[[ "$busy" =~ ^[0-9]+$ ]] || usage
[ -d "build/$preset" ] || { echo "build/$preset is not there: configure and build the preset first" >&2; exit 2; }

logs="build/$preset/load-tests"
mkdir -p "$logs"
loops=()
stop_loops() {
  local pid
  for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${loops[@]}"; do wait "$pid" 2>/dev/null; done
  loops=()
}
trap stop_loops EXIT
trap 'exit 130' INT TERM

echo "$preset tests on $processors processors as CI runs them, $busy busy loops, $times rounds; logs in $logs"
failed_rounds=0
for ((round = 1; round <= times; round++)); do
  for ((i = 0; i < busy; i++)); do
    bash -c 'while :; do :; done' &
    loops+=($!)
  done
  log="$logs/round-$round.log"
  started=$(date +%s)
  bash scripts/test-steps.sh "$preset" "$processors" "${select[@]}" >"$log" 2>&1
  status=$?
  stop_loops
  took=$(($(date +%s) - started))
  # ctest lists the failed tests after "The following tests FAILED:", one a line.
  failures=$(awk '/The following tests FAILED:/ { listing = 1; next } listing && /^[[:space:]]+[0-9]+ - / { print } !/^[[:space:]]/ { listing = 0 }' "$log")
  summary=$(grep -E "tests passed|tests failed out of" "$log" | tr '\n' ';' | sed 's/;$//; s/;/; /g')
  printf 'round %d: %s in %dm%02ds (%s)\n' "$round" "$([ "$status" = 0 ] && echo passed || echo FAILED)" \
    $((took / 60)) $((took % 60)) "$summary"
  if [ "$status" != 0 ]; then
    failed_rounds=$((failed_rounds + 1))
    if [ -n "$failures" ]; then printf '%s\n' "$failures"; else tail -n 20 "$log"; fi
  fi
done
echo "$((times - failed_rounds)) of $times rounds passed"
((failed_rounds == 0))
