#!/usr/bin/env bash
# The preset list asked for over OSC while a valid preset of 64 MiB lies among the user's presets:
# the window's thread answers within 3 seconds, lists that file among "Your presets" (it is
# passed over from its size, unread) beside a small layered one, and the program's memory stays
# where it was. Run by ctest with the built Korvane under xvfb-run (no window manager, Mesa's
# software OpenGL).
set -uo pipefail

korvane=${1:?usage: preset_list_test.sh <Korvane>}
here=$(dirname "${BASH_SOURCE[0]}")
source "$here/window_test_lib.sh"
need xdotool python3
fresh_user
export KORVANE_TEST_NO_REDRAW=1 KORVANE_HOME="$work/home"
presets="$KORVANE_HOME/presets"
mkdir -p "$presets"

# {"base":"default","params":{},"x":[{},{},…]} of exactly 64 MiB: valid, and tens of millions of
# values for a reader that took it whole.
python3 - "$presets/Huge.json" <<'EOF'
import sys
size = 64 << 20
head, tail = b'{"base":"default","params":{},"x":[', b"]}"
count = (size - len(head) - len(tail) + 1) // 3
with open(sys.argv[1], "wb") as out:
    out.write(head)
    piece = b"{}," * 65536
    left = count - 1
    while left >= 65536:
        out.write(piece)
        left -= 65536
    out.write(b"{}," * left + b"{}" + tail)
    out.write(b" " * (size - out.tell()))
EOF
[[ $(stat -c %s "$presets/Huge.json") == $((64 << 20)) ]] || fail "the large preset is not 64 MiB"
printf '{"layers":[{"slot":"A"},{"slot":"B","level":-6}],"room":"A"}' >"$presets/Two.json"

port=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
(cd "$work" && exec "$korvane" --silent --osc-in "$port" --settings "$work/settings.json") 2>"$work/err" &
pid=$!
id=$(window_of_pid "$pid")
if [[ -z "$id" ]]; then
  fail "no window appeared: $(<"$work/err")"
else
  peak() { sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$pid/status"; }
  # The start builds and measures the sound after the window shows: the memory the answer takes
  # is looked at once the peak has held for a second (or after half a minute).
  before=$(peak)
  for ((try = 0; try < 30; try++)); do
    sleep 1
    [[ $(peak) == "$before" ]] && break
    before=$(peak)
  done
  # The window's thread answers between frames; a generous wait tells a slow answer from none.
  if answer=$(python3 "$here/osc_ask.py" "$port" /qx/presets /qx/presets_list 30); then
    took=$(head -n1 <<<"$answer")
    echo "/qx/presets answered in $took s; peak memory ${before} kB before, $(peak) kB after"
    python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) < 3 else 1)" "$took" ||
      fail "/qx/presets took $took s, not under 3"
    for file in Huge Two; do
      grep -qxF -A3 "file:$presets/$file.json" <<<"$answer" ||
        fail "$file.json is not in the list: $answer"
      [[ $(grep -xF -A2 "file:$presets/$file.json" <<<"$answer" | tail -n2 | paste -sd '|') == "$file|Your presets" ]] ||
        fail "$file.json is not listed by its name among Your presets: $answer"
    done
    (($(peak) - before < 100 * 1024)) || fail "the answer took $(($(peak) - before)) kB more memory"
  else
    fail "/qx/presets was not answered: $(<"$work/err")"
  fi
fi
kill -TERM "$pid" 2>/dev/null
for ((tick = 0; tick < 600; tick++)); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill "$pid" 2>/dev/null
wait "$pid"
exit "$failed"
