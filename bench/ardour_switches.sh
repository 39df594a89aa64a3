#!/usr/bin/env bash
# Sound browsing in a real host, measured: Ardour 7 headless with 16 tracks of the instrument on a
# piano preset, then 10 rounds of loading a strings preset on every instance and the piano back
# (ardour_switches.lua). It prints Ardour's resident memory once the pianos are loaded and after
# each round, and how far the last round is above the first. Run by hand with a built bundle:
#
#   bench/ardour_switches.sh <korvane_vst.vst3> [tracks] [rounds]
#
# A fresh HOME with the bundle in ~/.vst3 and the two presets beside it, as Ardour finds VST3
# presets: ~/.vst3/presets/<maker>/<instrument>/<name>.vstpreset, each holding the instrument's
# sound text as its component state.
set -euo pipefail

bundle=${1:?usage: ardour_switches.sh <korvane_vst.vst3> [tracks] [rounds]}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../tests/korvane-vst/ardour/ardour_tools.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
mkdir -p "$HOME/.vst3"
cp -a "$bundle" "$HOME/.vst3/"
module="$HOME/.vst3/$(basename "$bundle")"
env LD_LIBRARY_PATH="$(dirname "$scanner")" timeout 300 "$scanner" -f -q "$module" >"$work/scan.log" 2>&1 ||
  { cat "$work/scan.log" >&2; echo "the scan failed" >&2; exit 1; }

python3 - "$HOME/.vst3/presets/Ostrel/Korvane" <<'EOF'
import pathlib, struct, sys
# A preset file: "VST3", its version, the class id as text, where the list of pieces starts, the
# pieces, then the list ("List", a count, and per piece its id, offset and size).
CLASS = b"1C834F958AB548EA911321697D71F238"
SOUNDS = {"piano": b'{"layers":[{"slot":"A","params":{"engine":1}}]}', "strings": b'{"layers":[{"slot":"A"}]}'}
folder = pathlib.Path(sys.argv[1])
folder.mkdir(parents=True)
for name, sound in SOUNDS.items():
    head = 48
    listed = b"List" + struct.pack("<i", 1) + b"Comp" + struct.pack("<qq", head, len(sound))
    (folder / (name + ".vstpreset")).write_bytes(b"VST3" + struct.pack("<i", 1) + CLASS +
                                                  struct.pack("<q", head + len(sound)) + sound + listed)
EOF

export SESSION_DIR="$work/session" TRACKS="${2:-16}" ROUNDS="${3:-10}"
# Ardour 7.3 now and then ends abnormally as it closes a session (see the Ardour session test):
# what counts is that every round was measured.
rc=0
# Each line stamped with the seconds since Ardour was started, as it arrives.
python3 -c 'import sys, time
began = time.monotonic()
for line in sys.stdin: print(f"{time.monotonic() - began:.1f} {line}", end="", flush=True)' \
  < <(timeout -k 5 7200 ardour7-lua "$here/ardour_switches.lua" 2>"$work/ardour.log") >"$work/rounds.txt" || rc=$?
cat "$work/rounds.txt"
python3 - "$work/rounds.txt" "$ROUNDS" <<'EOF' || { tail -n 40 "$work/ardour.log" >&2; echo "Ardour failed ($rc)" >&2; exit 1; }
import sys
kb = {}
for line in open(sys.argv[1]):
    words = line.split()[1:]
    if len(words) == 3 and words[0] == "round":
        kb[int(words[1])] = int(words[2])
if len(kb) != int(sys.argv[2]):
    sys.exit(f"{len(kb)} rounds measured of {sys.argv[2]}")
first, last = kb[min(kb)], kb[max(kb)]
print(f"last round {last / 1024:.0f} MB, first {first / 1024:.0f} MB: {100.0 * (last - first) / first:+.1f} %")
for line in open(sys.argv[1]):
    words = line.split()
    if len(words) == 2 and words[1] == "opened":
        print(f"every track had its piano {float(words[0]):.1f} s after Ardour started")
    if len(words) >= 3 and words[1] == "loaded":
        print(f"pianos loaded and played: {int(words[2]) / 1024:.0f} MB resident")
    if len(words) == 3 and words[1] == "peak":
        print(f"peak {int(words[2]) / 1024:.0f} MB resident")
EOF
