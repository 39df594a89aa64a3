#!/usr/bin/env bash
# Any program on the machine may send to the desktop program's OSC port. A table of the requests
# that read or write files (render, band render, video, preset from a file, picture colour):
# - from a program of another user (run under setpriv with a user id no account has; only root
#   can, so those rows are skipped otherwise): each refused in words, and none of the named files
#   opened, read or made (inotify watches their folder);
# - from a program of the user: each served;
# - naming one of the program's own descriptors through a link (its sockets, the window system's
#   connection among them, its standard input and output): each refused in words, and the program
#   lives on, its window drawing.
# Then a flood of every kind of request from the user's own program: resident memory stays within
# a few megabytes of where it was, and the requests sent after it are answered. The waits are for
# states, with limits that only a fault reaches. Run by ctest with the built Korvane under
# xvfb-run (no window manager, Mesa's software OpenGL).
set -uo pipefail

korvane=${1:?usage: file_requests_test.sh <Korvane>}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/window_test_lib.sh"
need xdotool python3 import setpriv
fresh_user
export KORVANE_TEST_NO_REDRAW=1 KORVANE_HOME="$work/home" PYTHONPATH="$here"

files="$work/files" out="$work/out" links="$work/links"
mkdir -p "$files" "$out" "$links" "$KORVANE_HOME/presets"
printf '0 /qx/note_on 60 100 1\n1 /qx/note_off 60 1\n' >"$files/part.qxevents"
cp "$here/../../data/demo/first-light.mid" "$files/song.mid"
cp "$here/../../data/pictures/icon.png" "$files/picture.png"
printf '{"layers":[{"slot":"A","params":{}}]}' >"$files/preset.json"

port=$(free_port)
(cd "$work" && exec "$korvane" --silent --osc-in "$port" --settings "$work/settings.json") 2>"$work/err" &
pid=$!
id=$(window_of_pid "$pid")
if [[ -z "$id" ]] || ! python3 "$here/osc_ask.py" "$port" /qx/presets /qx/presets_list 300 >/dev/null; then
  fail "no window or no OSC server: $(<"$work/err")"
  end_gently "$pid"
  wait "$pid"
  exit 1
fi

# Each answer as its address and arguments, one a line.
ask() { python3 "$here/file_requests.py" ask "$port" 300 "$@"; }
video() { python3 "$here/file_requests.py" video "$port" 300 "$@"; }
expect() {  # LABEL GOT WANTED
  [[ "$2" == "$3" ]] || fail "$1: answered '$2', not '$3'"
}

only="only programs of the user who runs Korvane may ask for"
Only="Only programs of the user who runs Korvane may ask for"
preset_id="file:$files/preset.json"

# From a program of another user.
if (($(id -u) != 0)); then
  echo "skipped the requests of another user: only root can send from a program of another user"
else
  other_user=4242424
  # The other user's own folder, with the peer's code it runs.
  other=$(mktemp -d)
  chmod 755 "$other"
  cp "$here/file_requests.py" "$here/osc_ask.py" "$other/"
  as_other() {
    setpriv --reuid="$other_user" --regid="$other_user" --clear-groups env PYTHONPATH="$other" \
      python3 "$other/file_requests.py" "$1" "$port" 300 "${@:2}"
  }
  python3 "$here/file_requests.py" watch "$work/watching" "$files" "$out" >"$work/events" &
  watcher=$!
  for ((try = 0; try < 600; try++)); do
    [[ -e "$work/watching" ]] && break
    sleep 0.1
  done
  expect "another user's render" "$(as_other ask /qx/rendered /qx/render "$files/part.qxevents" "$out/evil.wav" 7)" \
    "$(printf '/qx/rendered\n7\nerror\n\n%s a render' "$only")"
  expect "another user's band render" \
    "$(as_other ask /qx/rendered /qx/render_band "$files/part.qxevents" 8 0 1 0 "$out/evil1.wav" 2 0 "$out/evil2.wav")" \
    "$(printf '/qx/rendered\n8\nerror\n\n%s a render' "$only")"
  expect "another user's video" "$(as_other video "$files/song.mid" Title)" \
    "$(printf '/qx/video\nfailed\n0\n%s a video.' "$Only")"
  expect "another user's preset" "$(as_other ask /qx/preset_error,/qx/preset_set /qx/preset "$preset_id" 0 1)" \
    "$(printf '/qx/preset_error\n%s\n%s a preset from a file.' "$preset_id" "$Only")"
  expect "another user's picture colour" "$(as_other ask /qx/picture_color /qx/picture_color "$files/picture.png")" \
    "$(printf "/qx/picture_color\nfailed\n%s a picture's colour." "$Only")"
  # A preset list asked after them has passed the window's thread, which would have taken any of
  # them before it; a file made after that is the last event of the watch.
  ask /qx/presets_list /qx/presets >/dev/null
  touch "$out/.fence"
  for ((try = 0; try < 600; try++)); do
    grep -q ' \.fence$' "$work/events" && break
    sleep 0.1
  done
  kill "$watcher"
  wait "$watcher" 2>/dev/null
  touched=$(grep -v ' \.fence$' "$work/events")
  [[ -z "$touched" ]] || fail "another user's requests touched files: $touched"
  [[ "$(ls -A "$out")" == ".fence" ]] || fail "another user's requests made files: $(ls -A "$out")"
  rm -f "$out/.fence"
  rm -rf "$other"
fi

# From a program of the user.
got=$(ask /qx/rendered /qx/render "$files/part.qxevents" "$out/one.wav" 1)
[[ "$got" == $'/qx/rendered\n1\ndone\n'* ]] || fail "the user's render was answered '$got'"
[[ "$(head -c 4 "$out/one.wav" 2>/dev/null)" == RIFF ]] || fail "the user's render wrote no WAV file"
got=$(ask /qx/rendered /qx/render_band "$files/part.qxevents" 2 0 1 0 "$out/band1.wav" 2 0 "$out/band2.wav")
[[ "$got" == $'/qx/rendered\n2\ndone\n'* ]] || fail "the user's band render was answered '$got'"
[[ -s "$out/band1.wav" && -s "$out/band2.wav" ]] || fail "the user's band render wrote no WAV files"
expect "the user's video" "$(video "$files/song.mid" Title)" $'/qx/video\nstarted\n0\n\n/qx/video\ncancelled\n0'
got=$(ask /qx/preset_error,/qx/preset_set /qx/preset "$preset_id" 0 1)
expect "the user's preset" "$got" "$(printf '/qx/preset_set\n%s\npreset\n0' "$preset_id")"
got=$(ask /qx/picture_color /qx/picture_color "$files/picture.png")
[[ "$got" =~ ^/qx/picture_color$'\n'color$'\n'#[0-9A-F]{6}$ ]] || fail "the user's picture colour was answered '$got'"

# Names that lead to the program's own descriptors: every socket it holds (the window system's
# connection among them), its standard output and input.
refused() { printf '%s leads to one of Korvane'"'"'s own descriptors, not to a file' "$1"; }
sockets=()
for fd in /proc/"$pid"/fd/*; do
  [[ "$(readlink "$fd")" == socket:* ]] && sockets+=("${fd##*/}")
done
((${#sockets[@]} > 0)) || fail "the program holds no socket"
for n in "${sockets[@]}"; do
  ln -s "/proc/self/fd/$n" "$links/fd$n.wav"
  expect "a render into descriptor $n" "$(ask /qx/rendered /qx/render "$files/part.qxevents" "$links/fd$n.wav" 3)" \
    "$(printf '/qx/rendered\n3\nerror\n%s\n%s' "$links/fd$n.wav" "$(refused "$links/fd$n.wav")")"
done
ln -s /dev/stdout "$links/stdout.wav"
ln -s /dev/stdin "$links/stdin.qxevents"
ln -s /dev/stdin "$links/stdin.json"
ln -s "/proc/self/fd/${sockets[0]}" "$links/socket.mid"
ln -s "/proc/self/fd/${sockets[0]}" "$links/socket.png"
expect "a render into the standard output" "$(ask /qx/rendered /qx/render "$files/part.qxevents" "$links/stdout.wav" 4)" \
  "$(printf '/qx/rendered\n4\nerror\n%s\n%s' "$links/stdout.wav" "$(refused "$links/stdout.wav")")"
expect "a render of the standard input" "$(ask /qx/rendered /qx/render "$links/stdin.qxevents" "$out/five.wav" 5)" \
  "$(printf '/qx/rendered\n5\nerror\n%s\n%s' "$out/five.wav" "$(refused "$links/stdin.qxevents")")"
expect "a band render into the standard output" \
  "$(ask /qx/rendered /qx/render_band "$files/part.qxevents" 6 0 1 0 "$out/six.wav" 2 0 "$links/stdout.wav")" \
  "$(printf '/qx/rendered\n6\nerror\n%s\n%s' "$out/six.wav" "$(refused "$links/stdout.wav")")"
expect "a video of a socket" "$(video "$links/socket.mid" Title)" \
  "$(printf '/qx/video\nfailed\n0\n%s.' "$(refused "$links/socket.mid")")"
expect "a preset from the standard input" "$(ask /qx/preset_error,/qx/preset_set /qx/preset "file:$links/stdin.json" 0 1)" \
  "$(printf '/qx/preset_error\nfile:%s\n%s.' "$links/stdin.json" "$(refused "$links/stdin.json")")"
expect "a picture colour of a socket" "$(ask /qx/picture_color /qx/picture_color "$links/socket.png")" \
  "$(printf '/qx/picture_color\nfailed\n%s.' "$(refused "$links/socket.png")")"
[[ ! -e "$out/five.wav" && ! -e "$out/six.wav" ]] || fail "a refused render wrote a file"

# The program lives on and its window draws: the next render shows on the status line.
if kill -0 "$pid" 2>/dev/null; then
  import -window "$id" "$work/before.png"
  cp "$files/part.qxevents" "$files/drawn.qxevents"
  got=$(ask /qx/rendered /qx/render "$files/drawn.qxevents" "$out/drawn.wav" 10)
  [[ "$got" == $'/qx/rendered\n10\ndone\n'* ]] || fail "the render after the refusals was answered '$got'"
  drawn=0
  for ((try = 0; try < 600 && drawn == 0; try++)); do
    sleep 0.1
    import -window "$id" "$work/after.png" && ! cmp -s "$work/before.png" "$work/after.png" && drawn=1
  done
  ((drawn)) || fail "the window drew nothing after the refusals"
else
  fail "the program ended: $(tail -c 600 "$work/err")"
fi

# A flood of every kind of request, from the user's own program, at some 3000 a second for two
# seconds (by hand, ten seconds show the same): memory
# stays within a few megabytes of where it was, and the requests after it are answered.
read -r before most sent < <(python3 "$here/file_requests.py" flood "$port" "$pid" 2)
echo "flood: $sent requests; $before kB resident before, at most $most kB during"
# Asked after the flood, answered once the few requests of each kind left waiting are: the memory
# they held is given back. (The requests after these build engines, which have memory of their own.)
ask /qx/presets_list /qx/presets >/dev/null
expect "the channels after the flood" "$(ask /qx/channels_set /qx/channels 99)" \
  $'/qx/channels_set\nNothing changed: the channels asked for ([99]) are not one to 4 channels, each 1 to 16 or 0 for all.'
after=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
echo "after the flood: $after kB resident"
got=$(ask /qx/rendered /qx/render "$files/part.qxevents" "$out/after.wav" 9)
[[ "$got" == $'/qx/rendered\n9\ndone\n'* ]] || fail "the render after the flood was answered '$got'"
got=$(ask /qx/picture_color /qx/picture_color "$files/picture.png")
[[ "$got" == $'/qx/picture_color\ncolor\n'* ]] || fail "the picture colour after the flood was answered '$got'"
((most - before < 16 * 1024)) || fail "the flood grew the program from $before kB to $most kB"
((after - before < 16 * 1024)) || fail "after the flood the program holds $after kB, from $before kB"

end_gently "$pid"
wait "$pid"
exit "$failed"
