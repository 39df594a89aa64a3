#!/usr/bin/env bash
# What the composing program asks while the player restarts is answered: preset lists asked just
# before a delay change (] pressed), and a part render and more lists asked the moment the key goes
# down, all get their answer and the render is written. The same for an output change: Exclusive chosen
# in the Sound output list, which on a machine without a sound card restarts the player in the
# mode it had. Run by ctest with the built Korvane under xvfb-run (no window manager, Mesa's
# software OpenGL).
set -uo pipefail

korvane=${1:?usage: restart_requests_test.sh <Korvane>}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/window_test_lib.sh"
need xdotool python3
fresh_user
export KORVANE_TEST_NO_REDRAW=1

# The composing program's side of one change (its OSC pieces from osc_ask.py): "PORT PART OUT
# KEYS..." waits until the OSC server answers a ping, sends ten /qx/presets, presses KEYS in the
# window (each held 0.15 s, as a hand does), sending /qx/render of PART into OUT and five more
# /qx/presets as the last one goes down, then waits (up to five minutes) until every one is
# answered, and prints how many preset lists came and the render's status and message. The window
# answers one list a frame, five frames a second while idle, so most lists are still waiting when
# the key restarts the player, and the render arrives while it restarts or just before.
cat >"$work/ask.py" <<'EOF'
import subprocess, sys, time
from osc_ask import decoded, message, peer, until_pong

port, part, out, keys = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4:]
target = ("127.0.0.1", port)
sock = peer()
if not until_pong(sock, target):
    print("no pong"); sys.exit(1)
for _ in range(10):
    sock.sendto(message("/qx/presets"), target)
for n, key in enumerate(keys):
    subprocess.run(["xdotool", "keydown", key])
    if n == len(keys) - 1:
        sock.sendto(message("/qx/render", part, out, 7), target)
        for _ in range(5):
            sock.sendto(message("/qx/presets"), target)
    time.sleep(0.15)
    subprocess.run(["xdotool", "keyup", key])
lists, rendered = 0, None
end = time.monotonic() + 300
while (lists < 15 or rendered is None) and time.monotonic() < end:
    sock.settimeout(max(0.1, end - time.monotonic()))
    try:
        address, args = decoded(sock.recv(65536))
    except TimeoutError:
        break
    if address == "/qx/presets_list":
        lists += 1
    elif address == "/qx/rendered" and args[0] == "7":
        rendered = f"{args[1]}|{args[3]}"
print(f"lists {lists}")
print(f"render {rendered or 'no answer'}")
EOF
export PYTHONPATH="$here"

# A quarter-second part.
printf '0 /qx/note_on 60 100 1\n0.25 /qx/note_off 60 1\n' >"$work/part.qxevents"

engine_thread() {
  local task
  for task in /proc/"$pid"/task/*; do
    [[ "$(cat "$task/comm" 2>/dev/null)" == engine ]] && echo "${task##*/}"
  done | sort | paste -sd ' '
}

# The player's engine thread once there is one other than $1 (any, with $1 empty), asked for every
# 0.1 s for up to a minute: the window starts the player, and restarts it as it handles the key,
# in its own time; empty when none came.
engine_thread_besides() {
  local now= try
  for ((try = 0; try < 600; try++)); do
    now=$(engine_thread)
    [[ -n "$now" && "$now" != "$1" ]] && break
    now=
    sleep 0.1
  done
  echo "$now"
}

port=$(free_port)
mkdir -p "$work/home"
(cd "$work" && KORVANE_HOME="$work/home" exec "$korvane" --silent --osc-in "$port" --settings "$work/settings.json") \
  2>"$work/err" &
pid=$!
id=$(window_of_pid "$pid")
if [[ -z "$id" ]]; then
  fail "no window appeared: $(<"$work/err")"
else
  # The delay's key, then the output list with its second row (Exclusive) chosen.
  for change in "delay:bracketright" "output:shift+o Down Return"; do
    name=${change%%:*}
    read -ra keys <<<"${change#*:}"
    before=$(engine_thread_besides "")
    xdotool windowfocus --sync "$id" 2>/dev/null
    answers=$(python3 "$work/ask.py" "$port" "$work/part.qxevents" "$work/$name.wav" "${keys[@]}")
    echo "$name: $(paste -sd ';' <<<"$answers")"
    [[ -n "$before" && -n "$(engine_thread_besides "$before")" ]] || fail "$name: the player was not restarted"
    grep -qx 'lists 15' <<<"$answers" || fail "$name: not every preset list was answered: $answers"
    grep -qx 'render done|.*' <<<"$answers" || fail "$name: the render was not done: $answers"
    [[ "$(head -c 4 "$work/$name.wav" 2>/dev/null)" == RIFF ]] || fail "$name: the render wrote no WAV file"
  done
  [[ "$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1])).get("delay"))' "$work/settings.json")" == 0.025 ]] ||
    fail "the delay kept is not 0.025: $(cat "$work/settings.json")"
fi
end_gently "$pid"
wait "$pid"
exit "$failed"
