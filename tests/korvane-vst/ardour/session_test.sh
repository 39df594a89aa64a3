#!/usr/bin/env bash
# The instrument in a real host, headless: Ardour's Lua session tool on its Dummy backend at
# 48000 Hz makes a session with a MIDI track carrying the instrument and gives the instrument a
# kept sound that is not the default one, as a saved project would. It writes a few notes into a
# MIDI region through the MIDI model's note-diff command; then it reopens the session, exports it
# and saves it again. The export must sound and match what vst3-probe renders from the same notes
# and the same kept sound at the same block size, one latency earlier (the host delays every
# other track by what the instrument reports). Every state Ardour saved must be the sound text
# the instrument gives for that sound. A fresh HOME with the bundle in ~/.vst3, so nothing
# earlier answers for this build.
#   session_test.sh <korvane_vst.vst3> <vst3-probe>
set -euo pipefail

bundle=${1:?usage: session_test.sh <korvane_vst.vst3> <vst3-probe>}
probe=${2:?usage: session_test.sh <korvane_vst.vst3> <vst3-probe>}
here=$(cd "$(dirname "$0")" && pwd)

source "$here/ardour_tools.sh"

work=$(mktemp -d)
step=""
finish() {
  # A step still running (the test itself was stopped) goes with everything it started.
  if [[ -n "$step" ]]; then kill -TERM "$step" 2>/dev/null || true; wait "$step" 2>/dev/null || true; fi
  if [[ -n "${KEEP_WORK:-}" ]]; then echo "work folder: $work"; else rm -rf "$work"; fi
}
trap finish EXIT
trap 'exit 143' TERM INT

export HOME="$work/home"
mkdir -p "$HOME/.vst3" "$HOME/.config/ardour7/export" "$work/out"
cp -a "$bundle" "$HOME/.vst3/"
cp "$here/float_wav.preset" "$HOME/.config/ardour7/export/"
module="$HOME/.vst3/$(basename "$bundle")"
export SESSION_DIR="$work/hosted" OUT_DIR="$work/out"

# A step under a time limit, its output shown only when it fails. `timeout` puts the step in a
# process group of its own and ends the whole group when the limit passes. The limits only catch a
# hang: a loaded machine takes minutes over a step that takes seconds alone.
# With `crashes_allowed` > 0, a step that Ardour ends abnormally before it has saved is run again,
# that many times at most.
run() {
  local limit=$1 name=$2 rc=0
  shift 2
  timeout -k 5 "$limit" "$@" >"$work/$name.log" 2>&1 &
  step=$!
  wait "$step" || rc=$?
  step=""
  # Ardour 7.3 now and then aborts inside its own teardown of a session (it did so with no
  # instrument of ours in the session too). A session step that said "saved" has everything on
  # disk, and what it saved is checked below.
  if ((rc == 134 || rc == 139)) && grep -qx saved "$work/$name.log"; then
    echo "$name: Ardour ended abnormally after saving the session ($rc); going on" >&2
    rc=0
  fi
  if ((rc == 134 || rc == 139)) && ((${crashes_allowed:-0} > 0)); then
    echo "$name: Ardour ended abnormally before saving ($rc); once more" >&2
    crashes_allowed=$((crashes_allowed - 1)) run "$limit" "$name" "$@"
    return
  fi
  if ((rc != 0)); then
    cat "$work/$name.log" >&2
    if ((rc == 124 || rc == 137)); then echo "$name: no answer within $limit s" >&2; else echo "$name failed ($rc)" >&2; fi
    exit 1
  fi
}

# Ardour's plug-in list comes from its scanner's cache.
run 300 scan env LD_LIBRARY_PATH="$(dirname "$scanner")" "$scanner" -f -q "$module"
run 300 make ardour7-lua "$here/make_session.lua"
run 120 region python3 "$here/session.py" region "$SESSION_DIR"
run 120 keep python3 "$here/session.py" keep "$SESSION_DIR/hosted.ardour" "$here/kept_sound.json"
run 300 notes ardour7-lua "$here/write_notes.lua"
python3 "$here/session.py" state "$SESSION_DIR/hosted.ardour" >"$work/saved.json"
# Ardour 7.3's export now and then corrupts Ardour's own heap as it finishes: an invalid free in
# ExportGraphBuilder::reset, or the save after it finding the heap broken. It does so with
# Ardour's own synth in the track in place of ours too. The session on disk is untouched until
# the step saves, so an export that ends so is run again, three times at most.
crashes_allowed=3 run 420 export ardour7-lua "$here/reopen_and_export.lua"
python3 "$here/session.py" state "$SESSION_DIR/hosted.ardour" >"$work/reopened.json"

# The same notes and sound through our own host, in Ardour's blocks of 1024 frames.
run 120 midi python3 "$here/session.py" midi "$work/notes.mid"
run 420 probe "$probe" state set "$here/kept_sound.json" render --midi "$work/notes.mid" --rate 48000 \
  --block 1024 -o "$work/probe.wav" state get "$work/probe-state.json" "$module"
latency=$(grep -o '"latency":[0-9]*' "$work/probe.log" | tail -n1 | cut -d: -f2)
[[ -n "$latency" ]] || { cat "$work/probe.log" >&2; echo "the probe gave no latency" >&2; exit 1; }
if ! python3 "$here/session.py" compare "$OUT_DIR/ardour.wav" "$work/probe.wav" "-$latency"; then
  # What Ardour said of the sessions that played: a plug-in it could not find or load shows here.
  grep -h -E '^\[(ERROR|WARNING)\]' "$work/notes.log" "$work/export.log" >&2 || true
  exit 1
fi

# What Ardour keeps is the instrument's sound text, after the first reopening and after the export's.
cmp "$work/saved.json" "$work/probe-state.json" || { echo "the saved state is not the instrument's text" >&2; exit 1; }
cmp "$work/reopened.json" "$work/probe-state.json" || { echo "the state changed on reopening" >&2; exit 1; }
echo "the instrument played and kept its sound in Ardour"
