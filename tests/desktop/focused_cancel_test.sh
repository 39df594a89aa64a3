#!/usr/bin/env bash
# The three questions that can lose a user's work, answered as a new user does in the real
# program: Tab to the outlined Cancel, then Enter. The overwrite question leaves the preset file
# byte for byte as it was, the delete question leaves the preset where it is, and the exit
# question leaves the program running with its unsaved sound; with no button focused, Enter on
# the exit question still exits (status 0). Run by ctest with the built Korvane under xvfb-run
# (no window manager, Mesa's software OpenGL).
set -uo pipefail

korvane=${1:?usage: focused_cancel_test.sh <Korvane>}
source "$(dirname "${BASH_SOURCE[0]}")/window_test_lib.sh"
need xdotool
fresh_user
export KORVANE_TEST_NO_REDRAW=1 KORVANE_HOME="$work/home"

(cd "$work" && exec "$korvane" --silent --osc-in 0 --settings "$work/settings.json") 2>"$work/err" &
pid=$!
id=$(window_of_pid "$pid")
if [[ -z "$id" ]]; then
  echo "FAILED: no window appeared: $(<"$work/err")" >&2
  kill "$pid" 2>/dev/null
  exit 1
fi
sleep 2

# Keys as a hand types them, each after the last one's frame; a pop-up opened by the keys before
# is given time to show before Tab looks for its buttons.
keys() {
  xdotool windowfocus --sync "$id" 2>/dev/null
  xdotool key --delay 250 "$@"
  sleep 1
}
alive() { kill -0 "$pid" 2>/dev/null; }
preset="$work/home/presets/Mine.json"

# A preset of the user's own: the name entry emptied, "Mine" typed, Enter.
keys s
keys --repeat 60 BackSpace
xdotool type --delay 150 Mine
keys Return
for ((try = 0; try < 600; try++)); do
  [[ -f "$preset" ]] && break
  sleep 0.1
done
if [[ ! -f "$preset" ]]; then
  fail "the preset was not saved: $(ls -R "$work/home" 2>&1)"
else
  cp "$preset" "$work/kept.json"
  # The sound edited, then saved under the same name: the overwrite question, Cancel by Tab.
  keys Right s
  keys Return
  keys Tab Tab Return
  keys Escape
  cmp -s "$preset" "$work/kept.json" || fail "Tab to Cancel and Enter on the overwrite question overwrote the preset"

  # The delete question, Cancel by Shift+Tab.
  keys P
  keys shift+Tab Return
  [[ -f "$preset" ]] || fail "Shift+Tab to Cancel and Enter on the delete question deleted the preset"
  cmp -s "$preset" "$work/kept.json" || fail "the preset changed on the delete question"
  ls "$work/home/presets/deleted" 2>/dev/null | grep -q . && fail "something went to presets/deleted"
fi

# The exit question over the unsaved sound, Cancel by Tab: the program keeps running.
keys ctrl+q
keys Tab Tab Return
sleep 1
alive || fail "Tab to Cancel and Enter on the exit question ended the program"

# Asked again and answered by Enter alone: the key map's own meaning, exit without saving.
if alive; then
  keys ctrl+q
  keys Return
  for ((tick = 0; tick < 600; tick++)); do
    alive || break
    sleep 0.1
  done
  alive && fail "Enter with no button focused did not exit"
fi
kill "$pid" 2>/dev/null
wait "$pid"
status=$?
[[ $status == 0 ]] || fail "the program ended with status $status: $(tail -c 400 "$work/err")"
exit "$failed"
