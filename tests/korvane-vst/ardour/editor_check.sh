#!/usr/bin/env bash
# A by-hand check of the instrument's editor in Ardour's own GUI, on a screen of its own (Xvfb),
# driven with xdotool: the session check's session (a MIDI track carrying the instrument) is made
# headless, opened in Ardour on the Dummy backend, the instrument's editor opened from the mixer
# strip, a key of its on-screen keyboard held, and the editor's window resized. Screenshots of
# each step go to the output folder, for a person to look at; nothing here passes or fails on
# what they show. The clicks are at fixed places of Ardour 7's layout on a 1920 x 1080 screen.
#   editor_check.sh <korvane_vst.vst3> [output folder, /tmp/ardour-editor-check]
set -euo pipefail

bundle=${1:?usage: editor_check.sh <korvane_vst.vst3> [output folder]}
out=${2:-/tmp/ardour-editor-check}
here=$(cd "$(dirname "$0")" && pwd)
bundle=$(cd "$bundle" && pwd)

for tool in ardour ardour7-lua Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
scanner=$(dpkg -L ardour 2>/dev/null | grep '/ardour-vst3-scanner$' | head -n1 || true)
[[ -x "$scanner" ]] || { echo "Ardour's ardour-vst3-scanner is not installed" >&2; exit 1; }

mkdir -p "$out"
rm -f "$out"/*.png
work=$(mktemp -d)
xvfb_pid='' ardour_pid=''
finish() {
  # Only what this script started, by its own process id; one already gone is no failure here.
  set +e
  if [[ -n "$ardour_pid" ]]; then
    kill "$ardour_pid" 2>/dev/null
    for _ in 1 2 3 4 5; do kill -0 "$ardour_pid" 2>/dev/null || break; sleep 1; done
    kill -9 "$ardour_pid" 2>/dev/null
  fi
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null
  if [[ -n "${KEEP_WORK:-}" ]]; then echo "work folder: $work"; else rm -rf "$work"; fi
}
trap finish EXIT

export HOME="$work/home"
mkdir -p "$HOME/.vst3" "$HOME/.config/ardour7"
cp -a "$bundle" "$HOME/.vst3/"
export SESSION_DIR="$work/hosted"
env LD_LIBRARY_PATH="$(dirname "$scanner")" timeout 120 "$scanner" -f -q "$HOME/.vst3/$(basename "$bundle")" \
  >"$out/scan.log" 2>&1
timeout 300 ardour7-lua "$here/make_session.lua" >"$out/make_session.log" 2>&1

# ".a7" tells Ardour its first-run wizard has been seen; the Dummy backend is hidden from the
# engine dialog unless the configuration says otherwise.
touch "$HOME/.config/ardour7/.a7"
cat >"$HOME/.config/ardour7/config" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
  </Config>
</Ardour>
EOF

# A display number of Xvfb's own choosing, so other screens on the machine are left alone.
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -noreset -screen 0 1920x1080x24 -nolisten tcp >"$out/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 10 -u "$fd" display || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"

ardour -n -a "$SESSION_DIR/hosted.ardour" >"$out/ardour.log" 2>&1 &
ardour_pid=$!

shot() { import -window root "$out/$1.png"; echo "screenshot $out/$1.png"; }
click() { xdotool mousemove "$1" "$2" click 1; }
wait_window() {  # the id of the first window named $1, waiting up to $2 seconds
  local id
  id=$(timeout "$2" xdotool search --sync --name "$1" 2>/dev/null | head -n1) || true
  [[ -n "$id" ]] || { shot "missing"; echo "no window named '$1' came up" >&2; exit 1; }
  echo "$id"
}

# Ardour warns that the session's device changed (the session was made by the headless tool),
# then asks for the engine: the Dummy backend from the list, then Start.
sleep 15
shot 01-device-warning
click 1131 580
setup=$(wait_window '^Audio/MIDI Setup$' 30)
sleep 2
click 967 398          # the backend list
sleep 1.5
click 949 443          # "None (Dummy)"
sleep 2
shot 02-engine-dialog
click 1182 700         # Start
wait_window '^hosted - Ardour$' 60 >/dev/null
sleep 8
shot 03-session

click 1327 72          # the Mixer button
sleep 3
shot 04-mixer
xdotool mousemove 330 187 click --repeat 2 --delay 80 1   # the instrument in the Keys strip
editor=$(wait_window 'Korvane.*VST3' 30)
sleep 3
xdotool windowraise "$editor"   # no window manager raises it
sleep 2
shot 05-editor

xdotool mousemove 396 712 mousedown 1   # a white key of the on-screen keyboard, held
sleep 1
shot 06-key-held
xdotool mouseup 1
sleep 1

sizes() {  # Ardour's plug-in window and our view inside it
  local view
  view=$(xdotool search --name '^Korvane$' | head -n1)
  echo "$1: Ardour's window $(xdotool getwindowgeometry "$editor" | sed -n 's/.*Geometry: //p')," \
    "the editor's view $(xdotool getwindowgeometry "$view" | sed -n 's/.*Geometry: //p')"
}
sizes "opened"

click 1166 108         # the "All" slider view: the editor asks the host for the height it needs
sleep 3
shot 07-all-sliders
sizes "all sliders"

xdotool windowsize "$editor" 1600 1000
sleep 3
shot 08-resized
sizes "resized"
echo "Ardour's log: $out/ardour.log"
