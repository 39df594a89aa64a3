#!/usr/bin/env bash
# The desktop program's connection to the window system cut from outside (`xkill`, as a crashed X
# server or a session's end does it) while a take records, just after a setting changed: every
# run ends with status 0, the take saved and whole (`flac -t`), the settings file whole with the
# new value. Run by ctest with the built Korvane and a MIDI file to play under xvfb-run (no
# window manager, Mesa's software OpenGL).
set -uo pipefail

korvane=${1:?usage: lost_connection_test.sh <Korvane> <song.mid>}
song=${2:?usage: lost_connection_test.sh <Korvane> <song.mid>}
runs=${RUNS:-5}
source "$(dirname "${BASH_SOURCE[0]}")/window_test_lib.sh"
need xdotool xkill flac metaflac python3
fresh_user
export KORVANE_TEST_NO_REDRAW=1

# Sends keys to the window $1, focused first (there is no window manager to give it the focus).
keys() {
  local id=$1
  shift
  xdotool windowfocus --sync "$id" 2>/dev/null
  xdotool key --delay 150 "$@"
}

for ((n = 0; n < runs; n++)); do
  dir="$work/run$n"
  mkdir -p "$dir/home"
  (cd "$dir" && KORVANE_HOME="$dir/home" exec "$korvane" --silent --osc-in 0 --settings "$dir/settings.json" "$song") \
    2>"$dir/err" &
  pid=$!
  id=$(window_of_pid "$pid")
  if [[ -z "$id" ]]; then
    fail "run $n: no window appeared: $(<"$dir/err")"
    kill "$pid" 2>/dev/null
    wait "$pid"
    continue
  fi
  # The first start keeps slider view 2; F2 moves to view 3 and keeps that at once.
  for ((try = 0; try < 100; try++)); do
    grep -q '"sliders": "2"' "$dir/settings.json" 2>/dev/null && break
    sleep 0.1
  done
  # Record ready, then the file plays: its first note starts the take.
  keys "$id" z space
  sleep 2
  keys "$id" F2
  for ((try = 0; try < 100; try++)); do
    grep -q '"sliders": "3"' "$dir/settings.json" 2>/dev/null && break
    sleep 0.05
  done
  xkill -id "$id" >/dev/null 2>&1
  for ((tick = 0; tick < 400; tick++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid"
  status=$?
  [[ $status == 0 ]] || fail "run $n: status $status: $(tail -c 400 "$dir/err")"
  takes=("$dir"/home/recordings/*.flac)
  if [[ ${#takes[@]} != 1 || ! -f "${takes[0]}" ]]; then
    fail "run $n: no take was saved: $(ls "$dir/home/recordings" 2>&1) $(tail -c 400 "$dir/err")"
  else
    flac -t -s "${takes[0]}" 2>/dev/null || fail "run $n: the take ${takes[0]} does not decode"
    # About two seconds were recorded before the cut.
    read -r -d '' samples rate < <(metaflac --show-total-samples --show-sample-rate "${takes[0]}")
    ((${samples:-0} >= ${rate:-1})) || fail "run $n: the take holds ${samples:-no} samples at ${rate:-no} Hz"
  fi
  python3 -c 'import json, sys; sys.exit(0 if json.load(open(sys.argv[1])).get("sliders") == "3" else 1)' \
    "$dir/settings.json" 2>/dev/null || fail "run $n: the settings file is not whole with the new view: $(cat "$dir/settings.json")"
done
exit "$failed"
