#!/usr/bin/env bash
# The instrument in a real host, headless: Ardour's Lua session tool on its Dummy backend at
# 48000 Hz makes a session with a MIDI track carrying the instrument, writes a few notes into a
# MIDI region through the MIDI model's note-diff command, and exports the session. The export must
# sound and match what vst3-probe renders from the same notes at the same block size. Then the
# session is reopened and saved again: the state Ardour keeps must be the sound text the
# instrument gives. A fresh HOME with the bundle in ~/.vst3, so nothing earlier answers for
# this build.
#   session_test.sh <korvane_vst.vst3> <vst3-probe>
set -euo pipefail

bundle=${1:?usage: session_test.sh <korvane_vst.vst3> <vst3-probe>}
probe=${2:?usage: session_test.sh <korvane_vst.vst3> <vst3-probe>}
here=$(cd "$(dirname "$0")" && pwd)

for tool in ardour7-lua ardour7-export python3; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
done
scanner=$(dpkg -L ardour 2>/dev/null | grep '/ardour-vst3-scanner$' | head -n1 || true)
[[ -x "$scanner" ]] || { echo "Ardour's ardour-vst3-scanner is not installed" >&2; exit 1; }

work=$(mktemp -d)
if [[ -n "${KEEP_WORK:-}" ]]; then echo "work folder: $work"; else trap 'rm -rf "$work"' EXIT; fi
export HOME="$work/home"
mkdir -p "$HOME/.vst3"
cp -a "$bundle" "$HOME/.vst3/"
export SESSION_DIR="$work/hosted"

run() {  # a step with its output shown only when it fails
  local out
  if ! out=$("$@" 2>&1); then
    echo "$out" >&2
    echo "failed: $*" >&2
    exit 1
  fi
}

# Ardour's plug-in list comes from its scanner's cache.
run env LD_LIBRARY_PATH="$(dirname "$scanner")" timeout 120 "$scanner" -f -q "$HOME/.vst3/$(basename "$bundle")"
run timeout 300 ardour7-lua "$here/make_session.lua"
run python3 "$here/session.py" region "$SESSION_DIR"
run timeout 300 ardour7-lua "$here/write_notes.lua"
run timeout 120 ardour7-export -b float -o "$work/ardour.wav" "$SESSION_DIR" hosted

# The same notes through our own host, in Ardour's blocks of 1024 frames.
run python3 "$here/session.py" midi "$work/notes.mid"
run timeout 300 "$probe" render --midi "$work/notes.mid" --rate 48000 --block 1024 -o "$work/probe.wav" \
  state get "$work/probe-state.json" "$HOME/.vst3/$(basename "$bundle")"
python3 "$here/session.py" compare "$work/ardour.wav" "$work/probe.wav"

# What Ardour keeps is the instrument's sound text, before and after a reopening.
python3 "$here/session.py" state "$SESSION_DIR/hosted.ardour" >"$work/saved.json"
cmp "$work/saved.json" "$work/probe-state.json" || { echo "the saved state is not the instrument's text" >&2; exit 1; }
run timeout 300 ardour7-lua "$here/reopen.lua"
python3 "$here/session.py" state "$SESSION_DIR/hosted.ardour" >"$work/reopened.json"
cmp "$work/reopened.json" "$work/probe-state.json" || { echo "the state changed on reopening" >&2; exit 1; }
echo "the instrument played and kept its sound in Ardour"
