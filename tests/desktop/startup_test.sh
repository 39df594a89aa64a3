#!/usr/bin/env bash
# The desktop program's start-up in a real window system: run by ctest with the built Korvane
# under xvfb-run (a 1920 by 1080 screen with no window manager, Mesa's software OpenGL). It checks
# the version and a refused option (each shown in a message box, dismissed here with Return), the
# window's size and place, its close ending the program with status 0 and the settings written,
# unreadable settings kept aside with the status line saying so, and a start with no arguments
# making the home that KORVANE_HOME names; settings and a MIDI file that are no regular files
# leave the start on its defaults with the status line and the error stream saying why.
set -uo pipefail

korvane=${1:?usage: startup_test.sh <Korvane>}
source "$(dirname "${BASH_SOURCE[0]}")/window_test_lib.sh"
need xdotool xwininfo import convert
fresh_user
export KORVANE_TEST_NO_REDRAW=1

# The id of the first window titled exactly "Korvane" while process $1 runs: its main window or
# its message box.
window_of() { window_of_pid "$1" any; }

# Answers the message box window $2 of process $1 with Return until the process ends. A box that
# is mapped may not take keys yet on a busy machine (the first Return is then lost), so the key is
# sent again every two seconds; after a minute the process is ended instead of waited for.
answer() {
  local pid=$1 id=$2 tries=0
  while kill -0 "$pid" 2>/dev/null && ((tries < 30)); do
    xdotool windowfocus --sync "$id" 2>/dev/null
    xdotool key Return
    sleep 2
    tries=$((tries + 1))
  done
  kill "$pid" 2>/dev/null
}

# The pixels of the status line (the window's bottom left, above the keyboard) drawn in its amber:
# how much text the screenshot $1 shows there.
status_ink() {
  convert "$1" -crop 640x24+8+878 +repage -fx '(r>0.7 && g>0.55 && b<0.35) ? 1 : 0' \
    -format '%[fx:round(mean*w*h)]' info:
}

# Screenshots window $1 into $2 until its status line shows. The first frames can be slow in
# coming on a busy machine (Mesa draws in software): up to a minute of tries.
shot_until_status() {
  local try
  for ((try = 0; try < 120; try++)); do
    sleep 0.5
    import -window "$1" "$2"
    (($(status_ink "$2") > 200)) && return
  done
}

# Runs Korvane with the arguments, answers its message box with Return, and leaves the status
# in $status and the error stream in $err.
boxed() {
  "$korvane" "$@" 2>"$work/err" &
  local pid=$!
  local id
  id=$(window_of "$pid")
  if [[ -n "$id" ]]; then
    answer "$pid" "$id"
  else
    # No box to answer: end the program rather than wait for it for ever.
    kill "$pid" 2>/dev/null
  fi
  wait "$pid"
  status=$?
  err=$(<"$work/err")
}

boxed -V
[[ $status == 2 ]] || fail "-V ended with status $status, not 2"
[[ "$err" == *"Korvane 1.1.0"* ]] || fail "-V wrote '$err'"

boxed --osc-in 65536
[[ $status == 2 ]] || fail "--osc-in 65536 ended with status $status, not 2"
[[ "$err" == *"--osc-in"* ]] || fail "--osc-in 65536 wrote '$err', naming no option"

# A start that opens the window: its size and place on the 1920 by 1080 screen, then its close.
# Xvfb has no window manager to pass on a click on the window's close button, so the program is
# asked to quit as a desktop does at logout, by SIGTERM, which SDL turns into the same quit event
# as that close. (A window destroyed from outside has a test of its own, destroyed_window_test.sh.)
settings="$work/settings.json"
(cd "$work" && exec "$korvane" --silent --osc-in 0 --settings "$settings") 2>"$work/err" &
pid=$!
id=$(window_of "$pid")
if [[ -z "$id" ]]; then
  fail "no window appeared: $(<"$work/err")"
  kill "$pid" 2>/dev/null
else
  info=$(xwininfo -id "$id")
  for want in "Absolute upper-left X:  152" "Absolute upper-left Y:  24" "Width: 1600" "Height: 992"; do
    [[ "$info" == *"$want"* ]] || fail "the window is not at 1600x992+152+24: $info"
  done
  if [[ "$info" == *"Width: 1600"* ]]; then
    sleep 1
    import -window "$id" "$work/plain.png"
    kill -TERM "$pid"
    # The program ends within a minute; a box it puts up instead is answered.
    for ((tick = 0; tick < 600; tick++)); do
      kill -0 "$pid" 2>/dev/null || break
      box=$(xdotool search --name '^Korvane$' 2>/dev/null | grep -vx "$id" | head -n1)
      if [[ -n "$box" ]]; then
        fail "a message box came at the close"
        answer "$pid" "$box"
        break
      fi
      sleep 0.1
    done
    kill "$pid" 2>/dev/null
  else
    # A message box in its place (the window could not open): answered, so the program ends.
    answer "$pid" "$id"
  fi
fi
wait "$pid"
status=$?
[[ $status == 0 ]] || fail "closing the window ended with status $status: $(<"$work/err")"
[[ -s "$settings" ]] || fail "no settings were written to $settings"

# Settings that cannot be read: the start keeps them, byte for byte, beside the fresh file under a
# name of their own, and says so on the status line (its text is drawn there, where the plain start
# above showed none) with a copy on the error stream.
mkdir -p "$work/kept"
printf '{"preset": "file:/home/me/My Tone.json", "delay": "0.05", "midi_in": "Ke\377' >"$work/kept/settings.json"
cp "$work/kept/settings.json" "$work/unreadable"
(cd "$work" && exec "$korvane" --silent --osc-in 0 --settings "$work/kept/settings.json") 2>"$work/err" &
pid=$!
id=$(window_of "$pid")
if [[ -z "$id" ]]; then
  fail "no window appeared with unreadable settings: $(<"$work/err")"
  kill "$pid" 2>/dev/null
else
  shot_until_status "$id" "$work/kept.png"
  end_gently "$pid"
fi
wait "$pid"
kept=("$work"/kept/settings.json.unreadable-*)
if [[ ${#kept[@]} != 1 || ! -f "${kept[0]}" ]]; then
  fail "the unreadable settings were not kept beside the new file: $(ls "$work/kept")"
else
  cmp -s "$work/unreadable" "${kept[0]}" || fail "the unreadable settings were not kept byte for byte"
  [[ "$(<"$work/err")" == *"settings $work/kept/settings.json: could not be read; kept as ${kept[0]}"* ]] ||
    fail "the error stream did not say where the settings were kept: $(<"$work/err")"
fi
grep -q '"sliders": "3"' "$work/kept/settings.json" || fail "no fresh settings: $(<"$work/kept/settings.json")"
if [[ -f "$work/plain.png" && -f "$work/kept.png" ]]; then
  plain_ink=$(status_ink "$work/plain.png")
  kept_ink=$(status_ink "$work/kept.png")
  ((plain_ink < 20 && kept_ink > 200)) ||
    fail "the status line does not tell of the kept settings (text pixels: $kept_ink, a plain start: $plain_ink)"
else
  fail "no screenshots of the window"
fi

# Settings and a MIDI file that are no regular files (a FIFO with no writer, a link to /dev/zero):
# the window opens at once on the defaults, the status line says why, the error stream names the
# settings, and the FIFO is left as it was, never written through.
mkfifo "$work/fifo.json"
ln -s /dev/zero "$work/zero.mid"
(cd "$work" && exec "$korvane" --silent --osc-in 0 --settings "$work/fifo.json" "$work/zero.mid") 2>"$work/err" &
pid=$!
id=$(window_of "$pid")
if [[ -z "$id" ]]; then
  fail "no window appeared with a FIFO as settings and /dev/zero as the file: $(<"$work/err")"
  kill "$pid" 2>/dev/null
else
  shot_until_status "$id" "$work/hostile.png"
  (($(status_ink "$work/hostile.png") > 200)) || fail "the status line says nothing of the settings or the file"
  # Mesa's software drawing alone holds about 208 MB of a window program, and AddressSanitizer's
  # shadow and quarantine more than double it; a file read without end holds gigabytes.
  limit_mb=400
  [[ -n "${ASAN_OPTIONS:-}" ]] && limit_mb=900
  peak=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status" 2>/dev/null)
  ((${peak:-0} < limit_mb * 1024)) || fail "the start held $peak KiB"
  end_gently "$pid"
fi
wait "$pid"
[[ "$(<"$work/err")" == *"settings $work/fifo.json: it is not a regular file; starting on the defaults, nothing is kept there"* ]] ||
  fail "the error stream did not say why the settings were not used: $(<"$work/err")"
# The file is named as it was given, not by its last part or the device it leads to.
[[ "$(<"$work/err")" == *"file $work/zero.mid: it is not a regular file"* ]] ||
  fail "the error stream did not say why the file was not opened: $(<"$work/err")"
[[ -p "$work/fifo.json" ]] || fail "the settings FIFO was replaced"

# No arguments: the program makes the home KORVANE_HOME names, with its presets folder, before
# anything else. It then wants the sound card, which a build machine may not have: either its
# window opens (and is closed here) or a box says there is no output (and is answered).
export KORVANE_HOME="$work/home"
(cd "$work" && exec "$korvane") 2>"$work/err" &
pid=$!
id=$(window_of "$pid")
if [[ -z "$id" ]]; then
  fail "nothing appeared without arguments: $(<"$work/err")"
  kill "$pid" 2>/dev/null
elif [[ "$(xwininfo -id "$id")" == *"Width: 1600"* ]]; then
  xdotool windowclose "$id"
else
  answer "$pid" "$id"
fi
wait "$pid"
status=$?
if [[ $status != 0 && "$(<"$work/err")" != *"Korvane: Korvane can't play: no audio output device. "*"--silent"* ]]; then
  fail "the start without arguments ended with status $status: $(<"$work/err")"
fi
[[ -d "$KORVANE_HOME/presets" ]] || fail "KORVANE_HOME was not made with its presets folder"

exit "$failed"
