#!/usr/bin/env bash
# The preset list asked for over OSC while a valid preset of 64 MiB lies among the user's presets:
# the window's thread answers, lists that file among "Your presets" (it is passed over from its
# size: the program reads less than a megabyte for the answer) beside a small layered one, and the
# program's memory stays where it was. Run by ctest with the built Korvane under xvfb-run (no window manager, Mesa's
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

port=$(free_port)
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
  # What the program reads through its descriptors, whatever the machine's load: reading the large
  # preset would be 64 MiB of it.
  read_bytes() { sed -n 's/^rchar: //p' "/proc/$pid/io"; }
  read_before=$(read_bytes)
  # The window's thread answers between frames; a generous wait tells a slow answer from none.
  if answer=$(python3 "$here/osc_ask.py" "$port" /qx/presets /qx/presets_list 300); then
    read=$(($(read_bytes) - read_before))
    echo "/qx/presets answered in $(head -n1 <<<"$answer") s, reading $read bytes; peak memory ${before} kB before, $(peak) kB after"
    ((read < 1024 * 1024)) || fail "the answer read $read bytes"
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
end_gently "$pid"
wait "$pid"
exit "$failed"
