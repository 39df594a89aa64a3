#!/usr/bin/env bash
# The composing program's part renders never hold the desktop program: a render asked into a pipe
# nobody reads is answered at once and the next render is done; with a render waiting on a pipe
# whose reader lets it fill, the window taken away and SIGTERM each end the program, with the
# waiting render answered and no temporary left. The waits are for states, with limits of minutes
# that only a fault reaches: a loaded machine takes many seconds over a start, a render or an end. Run by ctest with the built Korvane
# under xvfb-run (no window manager, Mesa's software OpenGL).
set -uo pipefail

korvane=${1:?usage: render_requests_test.sh <Korvane>}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/window_test_lib.sh"
need xdotool python3
fresh_user
export KORVANE_TEST_NO_REDRAW=1

# The composing program's side (its OSC pieces from osc_ask.py): "ask PORT ID PART OUT SECONDS"
# sends /qx/render from a socket of its own and prints the answer's status, file and message, one a
# line, or "no answer"; "ready PORT" waits until the program's OSC server answers a ping; "hold
# FIFO MARK" opens the pipe's reading end, makes MARK and then reads nothing until it is ended.
cat >"$work/osc.py" <<'EOF'
import os, sys, time
from osc_ask import message, peer, until_pong, wait_for

sock = peer()
if sys.argv[1] == "ready":
    sys.exit(0 if until_pong(sock, ("127.0.0.1", int(sys.argv[2]))) else 1)
if sys.argv[1] == "hold":
    fd = os.open(sys.argv[2], os.O_RDONLY | os.O_NONBLOCK)
    open(sys.argv[3], "w").close()
    time.sleep(600)
_, port, ident, part, out, seconds = sys.argv[1:]
sock.sendto(message("/qx/render", part, out, int(ident)), ("127.0.0.1", int(port)))
got = wait_for(sock, ("/qx/rendered",), float(seconds))
if not got:
    print("no answer")
else:
    address, args = got
    print("\n".join(args[1:]) if args[0] == ident else f"{address} {args}")
EOF
export PYTHONPATH="$here"

# A two-second part: its 32-bit float WAV file is far more than a pipe holds. (The pipes are named
# as WAV files: the program takes no other name for a part's file.)
printf '0 /qx/note_on 60 100 1\n2 /qx/note_off 60 1\n' >"$work/part.qxevents"

# Starts the program in run folder $1 on a free port: sets pid, id and port.
start() {
  local dir=$1
  mkdir -p "$dir/home"
  port=$(free_port)
  (cd "$dir" && KORVANE_HOME="$dir/home" exec "$korvane" --silent --osc-in "$port" --settings "$dir/settings.json") \
    2>"$dir/err" &
  pid=$!
  id=$(window_of_pid "$pid")
  [[ -n "$id" ]] && python3 "$work/osc.py" ready "$port" && return 0
  fail "$dir: no window or no OSC server: $(<"$dir/err")"
  kill -KILL "$pid" 2>/dev/null
  wait "$pid"
  return 1
}

# The first run: a pipe nobody reads is answered at once, and the next render is done.
dir="$work/first"
mkfifo "$work/unread.wav"
if start "$dir"; then
  began=$SECONDS
  # Answered at once on a quiet machine, where a render that waits for a reader never answers: the
  # asker's limit is five minutes, as a loaded machine takes many seconds over starting the asker
  # and the window's thread's frames (21 s was seen).
  got=$(python3 "$work/osc.py" ask "$port" 1 "$work/part.qxevents" "$work/unread.wav" 300)
  expected=$(printf 'error\n%s\n%s' "$work/unread.wav" "$work/unread.wav could not be written: no program is reading the pipe (os error 32)")
  [[ "$got" == "$expected" ]] || fail "the render into a pipe nobody reads was answered '$got' after $((SECONDS - began)) s"
  got=$(python3 "$work/osc.py" ask "$port" 2 "$work/part.qxevents" "$dir/part.wav" 300)
  [[ "$got" == done* ]] || fail "the next render was answered '$got'"
  [[ "$(head -c 4 "$dir/part.wav" 2>/dev/null)" == RIFF ]] || fail "the next render wrote no WAV file"
  kill -TERM "$pid"
  wait "$pid"
fi

# Then twice a render waiting on a full pipe, ended once by the window taken away, once by SIGTERM.
for way in window sigterm; do
  dir="$work/$way"
  start "$dir" || continue
  mkfifo "$dir/held.wav"
  python3 "$work/osc.py" hold "$dir/held.wav" "$dir/held" &
  holder=$!
  for ((try = 0; try < 100; try++)); do
    [[ -e "$dir/held" ]] && break
    sleep 0.1
  done
  python3 "$work/osc.py" ask "$port" 3 "$work/part.qxevents" "$dir/held.wav" 300 >"$dir/answer" &
  asker=$!
  # The render done and its write waiting on the pipe: the program holds the pipe open. Waited
  # for rather than slept on, so that on a loaded machine the window is not taken away before the
  # request has even arrived (then nobody would be there to answer it).
  for ((try = 0; try < 600; try++)); do
    [[ "$(readlink /proc/"$pid"/fd/* 2>/dev/null)" == *"$dir/held.wav"* ]] && break
    sleep 0.1
  done
  [[ "$(readlink /proc/"$pid"/fd/* 2>/dev/null)" == *"$dir/held.wav"* ]] ||
    fail "$way: the render never began writing into the pipe: $(cat "$dir/answer")"
  began=$SECONDS
  if [[ $way == window ]]; then xdotool windowclose "$id" 2>/dev/null; else kill -TERM "$pid"; fi
  # Held by the pipe, it would never end; a loaded machine takes seconds over an end that is not.
  for ((tick = 0; tick < 1200; tick++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 "$pid" 2>/dev/null; then
    fail "$way: the program was still running a minute after it was asked to end"
    kill -KILL "$pid"
  fi
  wait "$pid"
  status=$?
  [[ $status == 0 ]] || fail "$way: the program ended with status $status: $(tail -c 400 "$dir/err")"
  wait "$asker"
  [[ "$(sed -n 3p "$dir/answer")" == "Korvane closed before the part was written." ]] ||
    fail "$way: the waiting render was answered '$(cat "$dir/answer")'"
  kill "$holder" 2>/dev/null
  wait "$holder" 2>/dev/null
  leftovers=$(find "$dir" -name '.*.part')
  [[ -z "$leftovers" ]] || fail "$way: temporaries were left: $leftovers"
done
exit "$failed"
