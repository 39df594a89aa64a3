#!/usr/bin/env bash
# The desktop program's window destroyed from outside (`xdotool windowclose`, as a crashed window
# manager or the end of a session does it) at moments spread over its first three seconds: every
# run ends with status 0 soon after the window's end and leaves its settings file whole. On a
# quiet machine a run ends within 0.2-1.2 s; the bound is 20 s because a test run shares the
# processors with many others (8.4 s was seen with busy loops on half of them and half again as
# many tests as processors), and a frame Mesa is already drawing in software must finish first;
# a program that waits for something that never comes is still running after a minute. Run by
# ctest with the built Korvane under xvfb-run (no window manager, Mesa's software OpenGL). The
# runs go two at a time, so that a build machine's two cores are not starved into slowness.
set -uo pipefail

korvane=${1:?usage: destroyed_window_test.sh <Korvane>}
source "$(dirname "${BASH_SOURCE[0]}")/window_test_lib.sh"
need xdotool python3
fresh_user

# One run, numbered $1, the window destroyed $2 milliseconds after it appears. Prints nothing when
# it went well, else why not.
one() {
  local n=$1 after=$2 dir="$work/run$1"
  mkdir -p "$dir"
  (cd "$dir" && exec "$korvane" --silent --osc-in 0 --settings "$dir/settings.json") 2>"$dir/err" &
  local pid=$!
  local id
  id=$(window_of_pid "$pid")
  if [[ -z "$id" ]]; then
    echo "run $n: no window appeared: $(<"$dir/err")"
    kill "$pid" 2>/dev/null
    wait "$pid"
    return
  fi
  sleep "$(printf '%d.%03d' $((after / 1000)) $((after % 1000)))"
  xdotool windowclose "$id" 2>/dev/null
  local start=$EPOCHREALTIME
  # Waited for up to a minute so a slow end is told apart from a hanging one.
  for ((tick = 0; tick < 1200; tick++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  local took
  took=$(python3 -c "print(f'{$EPOCHREALTIME - $start:.2f}')")
  kill -KILL "$pid" 2>/dev/null
  wait "$pid"
  local status=$?
  [[ $status == 0 ]] || echo "run $n (closed after $after ms): status $status: $(tail -c 400 "$dir/err")"
  python3 -c "import sys; sys.exit(0 if float('$took') <= 20.0 else 1)" ||
    echo "run $n (closed after $after ms): the program took $took s to end"
  python3 -c "import json, sys; json.load(open(sys.argv[1]))" "$dir/settings.json" 2>/dev/null ||
    echo "run $n (closed after $after ms): the settings file is not whole"
}

failed=0
for ((round = 0; round < 10; round++)); do
  for k in 0 1; do
    n=$((round * 2 + k))
    one "$n" $((200 + RANDOM % 2801)) >"$work/out$n" &
  done
  wait
  for k in 0 1; do
    n=$((round * 2 + k))
    if [[ -s "$work/out$n" ]]; then
      cat "$work/out$n" >&2
      failed=1
    fi
  done
done
exit "$failed"
