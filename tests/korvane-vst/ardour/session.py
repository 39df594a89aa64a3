#!/usr/bin/env python3
"""Helpers of the Ardour session test, each a subcommand:

  region SESSION_DIR      gives the session's MIDI track an empty MIDI region of eight beats
                          (its source file, the region, the session range), which write_notes.lua
                          then fills; Ardour's Lua has no call that makes a MIDI source
  midi OUT.mid            the notes write_notes.lua writes, as a MIDI file for vst3-probe
  state SESSION_FILE      the instrument's component state kept in the saved session
  keep SESSION_FILE TEXT  puts TEXT in place of the instrument's component state in the session,
                          as if the instrument had given it when the session was saved
  compare A.wav B.wav LAG aligns B to A within 4096 frames and checks that they match: the best
                          alignment at LAG frames, the correlation at least 0.99 and the RMS
                          within 1 dB; exit 1 otherwise
"""
import array
import base64
import math
import operator
import re
import struct
import sys
from pathlib import Path

PPQ = 1920
# start, length (ticks), key, velocity; as in write_notes.lua
NOTES = [(0, 1800, 60, 100), (1920, 1800, 64, 90), (3840, 1800, 67, 80), (3840, 3600, 48, 110)]
SUPERCLOCK = 282240000  # Ardour's time unit, per second


def smf(events):
    track = bytearray()
    last = 0
    for tick, data in sorted(events, key=lambda e: (e[0], e[1][0] & 0xF0 == 0x90)):
        delta = tick - last
        last = tick
        vlq = [delta & 0x7F]
        delta >>= 7
        while delta:
            vlq.insert(0, 0x80 | (delta & 0x7F))
            delta >>= 7
        track += bytes(vlq) + bytes(data)
    track += b"\x00\xff\x2f\x00"
    return b"MThd" + struct.pack(">IHHH", 6, 0, 1, PPQ) + b"MTrk" + struct.pack(">I", len(track)) + track


def region(session_dir):
    session_dir = Path(session_dir)
    folder = session_dir / "interchange" / "hosted" / "midifiles"
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "notes.mid").write_bytes(smf([]))
    path = session_dir / "hosted.ardour"
    text = path.read_text()
    attrs = ('muted="0" opaque="1" locked="0" video-locked="0" automatic="0" whole-file="{whole}" import="0" '
             'external="0" sync-marked="0" left-of-split="0" right-of-split="0" hidden="0" position-locked="0" '
             'valid-transients="0" start="b0" length="b{length}@a0" position="a0" sync-position="a0" '
             'ancestral-start="b0" ancestral-length="b0@a0" stretch="1" shift="1" layering-index="0" tags="" '
             'contents="0" id="{id}" type="midi" first-edit="nothing" source-0="90001" master-source-0="90001"')
    length = 8 * PPQ
    whole = '<Region name="notes" ' + attrs.format(whole=1, length=length, id=90002) + "/>"
    used = '<Region name="notes.1" ' + attrs.format(whole=0, length=length, id=90003) + "/>"
    text = text.replace("<Sources/>", '<Sources>\n    <Source name="notes.mid" type="midi" flags="Writable,CanRename" '
                        'id="90001" origin="" natural-position="a0"/>\n  </Sources>', 1)
    text = text.replace("<Regions/>", "<Regions>\n    " + whole + "\n  </Regions>", 1)
    text = text.replace("<Locations/>", '<Locations>\n    <Location id="90004" name="session" start="a0" '
                        f'end="a{5 * SUPERCLOCK}" flags="IsSessionRange" locked="0" timestamp="0" cue="0"/>\n'
                        "  </Locations>", 1)
    text, n = re.subn(r'(<Playlist id="\d+" name="Keys" type="midi"[^>]*)/>',
                      lambda m: m.group(1) + ">\n      " + used + "\n    </Playlist>", text, count=1)
    if n != 1 or 'id="90001"' not in text or 'id="90004"' not in text:
        sys.exit("the session file does not have the parts expected")
    path.write_text(text)


def midi(out):
    events = []
    for start, length, key, velocity in NOTES:
        events.append((start, (0x90, key, velocity)))
        events.append((start + length, (0x80, key, 64)))
    Path(out).write_bytes(smf(events))


# Ardour keeps a VST3 processor's state as base64 in the processor's <chunk>: "VST3", a version,
# the class id as 32 characters, the offset of the list of pieces, the pieces, then the list:
# "List", a count and per piece a four-letter id, its offset and its size.
CHUNK = re.compile(r'(<Processor [^>]*name="Korvane".*?<chunk>)([^<]*)(</chunk>)', re.S)


def pieces(session_text):
    block = CHUNK.search(session_text)
    if not block:
        sys.exit("the session keeps no state of the instrument")
    data = base64.b64decode(block.group(2))
    if data[:4] != b"VST3":
        sys.exit("the kept state is not in Ardour's VST3 form")
    (list_at,) = struct.unpack("<q", data[40:48])
    if data[list_at:list_at + 4] != b"List":
        sys.exit("the kept state has no list of pieces")
    (count,) = struct.unpack("<i", data[list_at + 4:list_at + 8])
    found = {}
    for i in range(count):
        entry = list_at + 8 + 20 * i
        offset, size = struct.unpack("<qq", data[entry + 4:entry + 20])
        found[data[entry:entry + 4]] = data[offset:offset + size]
    return data[:40], found


def state(session_file):
    _, found = pieces(Path(session_file).read_text())
    if b"Comp" not in found:
        sys.exit("the kept state has no component state")
    sys.stdout.buffer.write(found[b"Comp"])


def keep(session_file, text_file):
    path = Path(session_file)
    text = path.read_text()
    head, found = pieces(text)
    found[b"Comp"] = Path(text_file).read_bytes()
    body = bytearray()
    entries = bytearray()
    for name, piece in found.items():
        entries += name + struct.pack("<qq", 48 + len(body), len(piece))
        body += piece
    data = head + struct.pack("<q", 48 + len(body)) + bytes(body) + b"List" + struct.pack("<i", len(found)) + entries
    encoded = base64.b64encode(data).decode()
    path.write_text(CHUNK.sub(lambda m: m.group(1) + encoded + m.group(3), text, count=1))


def channel(path, which):
    """One channel of a 32-bit float WAV file, walking its chunks (Ardour's has a "bext" first)."""
    data = Path(path).read_bytes()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        sys.exit(f"{path} is not a WAV file")
    at, channels, samples = 12, 0, None
    while at + 8 <= len(data):
        name = data[at:at + 4]
        (size,) = struct.unpack("<I", data[at + 4:at + 8])
        if name == b"fmt ":
            fmt_tag, channels = struct.unpack("<HH", data[at + 8:at + 12])
            (bits,) = struct.unpack("<H", data[at + 22:at + 24])
            if fmt_tag != 3 or bits != 32:
                sys.exit(f"{path} is not 32-bit float")
        elif name == b"data":
            samples = array.array("f")
            samples.frombytes(data[at + 8:at + 8 + size - size % 4])
        at += 8 + size + size % 2
    if not channels or samples is None:
        sys.exit(f"{path} has no format or no samples")
    return samples[which::channels]


def compare(a_path, b_path, expected_lag):
    ok = True
    for ch in (0, 1):
        a, b = channel(a_path, ch), channel(b_path, ch)
        peak_a = max(map(abs, a))
        peak_b = max(map(abs, b))
        if peak_a < 1e-3 or peak_b < 1e-3:
            print(f"channel {ch}: silent (peaks {peak_a:.6f}, {peak_b:.6f})")
            return False
        onset = lambda x, p: next(i for i, v in enumerate(x) if abs(v) > 0.05 * p)
        coarse = onset(a, peak_a) - onset(b, peak_b)
        best = (-2.0, 0, 0.0, 0.0)
        for lag in range(max(-4096, coarse - 48), min(4096, coarse + 48) + 1):
            # a[i + lag] against b[i]
            start = max(0, -lag)
            end = min(len(b), len(a) - lag)
            if end - start < 48000:
                continue
            xa = a[start + lag:end + lag]
            xb = b[start:end]
            ab = sum(map(operator.mul, xa, xb))
            aa = sum(map(operator.mul, xa, xa))
            bb = sum(map(operator.mul, xb, xb))
            r = ab / math.sqrt(aa * bb) if aa > 0 and bb > 0 else 0.0
            if r > best[0]:
                best = (r, lag, aa / (end - start), bb / (end - start))
        r, lag, ms_a, ms_b = best
        db = 10 * math.log10(ms_a / ms_b) if ms_a > 0 and ms_b > 0 else float("inf")
        print(f"channel {ch}: lag {lag}, correlation {r:.5f}, RMS difference {db:+.3f} dB")
        ok = ok and r >= 0.99 and abs(db) <= 1.0 and lag == int(expected_lag)
    return ok


if __name__ == "__main__":
    command, args = sys.argv[1], sys.argv[2:]
    if command == "region":
        region(*args)
    elif command == "midi":
        midi(*args)
    elif command == "state":
        state(*args)
    elif command == "keep":
        keep(*args)
    elif command == "compare":
        sys.exit(0 if compare(*args) else 1)
    else:
        sys.exit(__doc__)
