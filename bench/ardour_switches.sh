#!/usr/bin/env bash
# Sound browsing in a real host, measured: Ardour 7 headless with 16 tracks of the instrument over
# eight piano sounds (two tracks each), a pedalled part playing on every track (ardour_switches.lua).
# It prints how long after Ardour started every track sounds on opening the saved session, with an
# empty cache folder and again with the one that first opening kept (with the processor time
# Ardour had used by then, which other programs' load changes little); then Ardour's resident
# memory once the pianos sound and through 10 rounds of loading a strings preset on every
# instance and each one's piano back, and the peak. Run by hand with a built bundle:
#
#   bench/ardour_switches.sh <korvane_vst.vst3> [tracks] [rounds]
#
# With 0 rounds it only times the two openings. On a shared machine, pin the whole run to some
# processors (`taskset -c 0-3 bench/ardour_switches.sh ...`): Ardour and the instrument's threads
# inherit it.
#
# A fresh HOME with the bundle in ~/.vst3 and the presets beside it, as Ardour finds VST3 presets:
# ~/.vst3/presets/<maker>/<instrument>/<name>.vstpreset, each holding the instrument's sound text
# as its component state. The cache folder is that HOME's ~/.cache.
set -euo pipefail

bundle=${1:?usage: ardour_switches.sh <korvane_vst.vst3> [tracks] [rounds]}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../tests/korvane-vst/ardour/ardour_tools.sh"

work=$(mktemp -d)
trap '[[ -n "${KEEP_WORK:-}" ]] && echo "work folder: $work" || rm -rf "$work"' EXIT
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
# Eight pianos: the default one and seven hammer hardnesses.
SOUNDS = {"strings": b'{"layers":[{"slot":"A"}]}', "piano1": b'{"layers":[{"slot":"A","params":{"engine":1}}]}'}
for n, hardness in enumerate(["0.4", "0.6", "0.45", "0.55", "0.35", "0.65", "0.7"], start=2):
    SOUNDS[f"piano{n}"] = b'{"layers":[{"slot":"A","params":{"engine":1,"pe_hardness":' + hardness.encode() + b'}}]}'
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
# what counts is that every step printed what it measures. Each line is stamped with the seconds
# since Ardour was started, as it arrives.
step() {
  local name=$1 rc=0
  python3 -c 'import sys, time
began = time.monotonic()
for line in sys.stdin: print(f"{time.monotonic() - began:.1f} {line}", end="", flush=True)' \
    < <(STEP=$name timeout -k 5 7200 ardour7-lua "$here/ardour_switches.lua" 2>"$work/$name.log") >"$work/$name.txt" || rc=$?
  cat "$work/$name.txt"
  grep -q "$2" "$work/$name.txt" || { tail -n 40 "$work/$name.log" >&2; echo "Ardour failed in $name ($rc)" >&2; exit 1; }
}
step make saved

# Every track's part: a whole-keyboard pedalled passage, 400 beats at 120 a minute (longer than
# the rounds), a region of it on each track's playlist. Ardour's Lua has no call that makes a MIDI
# source, so the session file is given them.
python3 - "$SESSION_DIR" <<'EOF'
import re, struct, sys
from pathlib import Path
PPQ, BEATS, SUPERCLOCK = 1920, 400, 282240000
events = []
for beat in range(BEATS):
    t = beat * PPQ
    if beat % 4 == 0:  # the pedal changed at every bar: up, then down again just after the chord
        events += [(t, (0xB0, 64, 0)), (t + 120, (0xB0, 64, 127))]
    bass = 28 + (beat * 5) % 24
    for key, velocity in [(bass, 90), (bass + 19, 70), (bass + 28, 75), (bass + 36, 80), (bass + 43, 85)]:
        events += [(t, (0x90, key, velocity)), (t + PPQ - 240, (0x80, key, 64))]
track, last = bytearray(), 0
for tick, data in sorted(events, key=lambda e: (e[0], e[1][0] == 0x90)):
    delta, last = tick - last, tick
    vlq = [delta & 0x7F]
    delta >>= 7
    while delta:
        vlq.insert(0, 0x80 | (delta & 0x7F))
        delta >>= 7
    track += bytes(vlq) + bytes(data)
track += b"\x00\xff\x2f\x00"
smf = b"MThd" + struct.pack(">IHHH", 6, 0, 1, PPQ) + b"MTrk" + struct.pack(">I", len(track)) + track

session = Path(sys.argv[1])
# Ardour keeps one folder in interchange, named as it chose when it made the session.
named = [d for d in (session / "interchange").iterdir() if d.is_dir()]
if len(named) != 1:
    sys.exit("the session's interchange folder is not as expected")
folder = named[0] / "midifiles"
folder.mkdir(parents=True, exist_ok=True)
path = session / "switches.ardour"
text = path.read_text()
attrs = ('muted="0" opaque="1" locked="0" video-locked="0" automatic="0" whole-file="{whole}" import="0" '
         'external="0" sync-marked="0" left-of-split="0" right-of-split="0" hidden="0" position-locked="0" '
         'valid-transients="0" start="b0" length="b{length}@a0" position="a0" sync-position="a0" '
         'ancestral-start="b0" ancestral-length="b0@a0" stretch="1" shift="1" layering-index="0" tags="" '
         'contents="0" id="{id}" type="midi" first-edit="nothing" source-0="{source}" master-source-0="{source}"')
sources, wholes, n = [], [], 0
def give_region(match):
    global n
    n += 1
    source, whole, used = 91000 + 3 * n, 91001 + 3 * n, 91002 + 3 * n
    (folder / f"part{n}.mid").write_bytes(smf)
    sources.append(f'<Source name="part{n}.mid" type="midi" flags="Writable,CanRename" id="{source}" origin="" natural-position="a0"/>')
    wholes.append(f'<Region name="part{n}" ' + attrs.format(whole=1, length=BEATS * PPQ, id=whole, source=source) + "/>")
    region = f'<Region name="part{n}.1" ' + attrs.format(whole=0, length=BEATS * PPQ, id=used, source=source) + "/>"
    return match.group(1) + ">\n      " + region + "\n    </Playlist>"
text = re.sub(r'(<Playlist id="\d+" name="[^"]*" type="midi"[^>]*)/>', give_region, text)
text = text.replace("<Sources/>", "<Sources>\n    " + "\n    ".join(sources) + "\n  </Sources>", 1)
text = text.replace("<Regions/>", "<Regions>\n    " + "\n    ".join(wholes) + "\n  </Regions>", 1)
end = BEATS * SUPERCLOCK // 2
text = re.sub(r'<Locations/>', '<Locations>\n    <Location id="90004" name="session" start="a0" '
              f'end="a{end}" flags="IsSessionRange" locked="0" timestamp="0" cue="0"/>\n  </Locations>', text, count=1)
if n == 0 or "part1.mid" not in text:
    sys.exit("the session file does not have the parts expected")
path.write_text(text)
EOF

rm -rf "$HOME/.cache/korvane"
step open sounding
step rounds "peak "
python3 - "$work/open.txt" "$work/rounds.txt" "$ROUNDS" <<'EOF'
import sys
def lines(path):
    return [line.split() for line in open(path)]
for path, cache in [(sys.argv[1], "an empty cache"), (sys.argv[2], "the cache kept")]:
    for words in lines(path):
        if words[1:] == ["sounding"]:
            print(f"with {cache}: every track sounded {float(words[0]):.1f} s after Ardour started", end="")
        if words[1:2] == ["processor"]:
            print(f", {float(words[2]):.1f} s of processor time")
kb = {}
for words in lines(sys.argv[2]):
    if len(words) == 4 and words[1] == "round":
        kb[int(words[2])] = int(words[3])
    if len(words) >= 3 and words[1] == "loaded":
        print(f"pianos sounding: {int(words[2]) / 1024:.0f} MB resident")
    if len(words) == 3 and words[1] == "peak":
        print(f"peak {int(words[2]) / 1024:.0f} MB resident")
if len(kb) != int(sys.argv[3]):
    sys.exit(f"{len(kb)} rounds measured of {sys.argv[3]}")
if kb:
    first, last = kb[min(kb)], kb[max(kb)]
    print(f"last round {last / 1024:.0f} MB, first {first / 1024:.0f} MB: {100.0 * (last - first) / first:+.1f} %")
EOF
