#!/usr/bin/env python3
"""The composing program's side of file_requests_test.sh, written apart from the program's own OSC
code (it builds and reads messages with osc_ask.py). A number given as an argument is sent as an
integer, anything else as text.

  ask PORT SECONDS REPLIES ADDRESS [ARG ...]
      Sends ADDRESS from a socket of its own and prints the first answer whose address is one of
      REPLIES (comma-separated): its address, then its arguments one a line; "no answer" when none
      came within SECONDS.
  video PORT SECONDS ARG ...
      Sends /qx/make_video and prints the first news that is not progress; when that is
      "started", cancels the video from the same socket and prints the next such news too.
  watch READY PATH ...
      Watches the folders PATH ... (inotify) for files opened, read, written or made in them until
      it is ended, printing "EVENT NAME" for each; makes the file READY once the watches are set.
  flood PORT PID SECONDS
      Sends every kind of request, each as long as a datagram carries, at about 3000 a second for
      SECONDS, and prints the resident kB of process PID before the flood and the most it held
      during it.
"""
import ctypes
import os
import socket
import struct
import sys
import time

from osc_ask import message, peer, wait_for


def typed(arg: str):
    try:
        return int(arg)
    except ValueError:
        return arg


def print_answer(got):
    if got is None:
        print("no answer")
        return
    address, args = got
    print(address)
    for arg in args:
        print(arg)


def ask(port, seconds, replies, address, args):
    sock = peer()
    sock.sendto(message(address, *[typed(a) for a in args]), ("127.0.0.1", port))
    print_answer(wait_for(sock, tuple(replies.split(",")), seconds))


def video_news(sock, seconds):
    end = time.monotonic() + seconds
    while (left := end - time.monotonic()) > 0:
        got = wait_for(sock, ("/qx/video",), left)
        if got is None or got[1][0] != "progress":
            return got
    return None


def video(port, seconds, args):
    sock = peer()
    target = ("127.0.0.1", port)
    sock.sendto(message("/qx/make_video", *[typed(a) for a in args]), target)
    got = video_news(sock, seconds)
    print_answer(got)
    if got is not None and got[1][0] == "started":
        sock.sendto(message("/qx/cancel_video"), target)
        print_answer(video_news(sock, seconds))


IN_ACCESS, IN_MODIFY, IN_OPEN, IN_MOVED_TO, IN_CREATE = 0x1, 0x2, 0x20, 0x80, 0x100
NAMES = {IN_ACCESS: "ACCESS", IN_MODIFY: "MODIFY", IN_OPEN: "OPEN", IN_MOVED_TO: "MOVED_TO", IN_CREATE: "CREATE"}


def watch(ready, folders):
    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.inotify_init1(0)
    for folder in folders:
        if libc.inotify_add_watch(fd, folder.encode(), IN_ACCESS | IN_MODIFY | IN_OPEN | IN_MOVED_TO | IN_CREATE) < 0:
            sys.exit(f"cannot watch {folder}: {os.strerror(ctypes.get_errno())}")
    open(ready, "w").close()
    while True:
        data = os.read(fd, 65536)
        at = 0
        while at < len(data):
            _, mask, _, length = struct.unpack_from("iIII", data, at)
            name = data[at + 16:at + 16 + length].rstrip(b"\0").decode("utf-8", "replace")
            at += 16 + length
            kinds = [text for bit, text in NAMES.items() if mask & bit]
            print(" ".join(kinds), name, flush=True)


def resident_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def flood(port, pid, seconds):
    text = "x" * 60000
    half = "/" + "x" * 30000
    requests = [
        message("/qx/space", text),
        message("/qx/render", half + ".qxevents", half + ".wav", 1),
        message("/qx/render_band", half + ".qxevents", 2, 0, 1, 0, half + ".wav"),
        message("/qx/make_video", half + ".mid", half),
        message("/qx/cancel_video"),
        message("/qx/picture_color", "/" + text + ".png"),
        message("/qx/preset", "file:/" + text + ".json"),
        message("/qx/presets"),
        message("/qx/channels", *([99] * 10000)),
    ]
    sock = peer()
    target = ("127.0.0.1", port)
    before = most = resident_kb(pid)
    sent = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for request in requests:
            sock.sendto(request, target)
            sent += 1
            if sent % 30 == 0:
                time.sleep(0.01)
                most = max(most, resident_kb(pid))
    print(before, most, sent)


def main():
    command, rest = sys.argv[1], sys.argv[2:]
    if command == "ask":
        ask(int(rest[0]), float(rest[1]), rest[2], rest[3], rest[4:])
    elif command == "video":
        video(int(rest[0]), float(rest[1]), rest[2:])
    elif command == "watch":
        watch(rest[0], rest[1:])
    elif command == "flood":
        flood(int(rest[0]), int(rest[1]), float(rest[2]))
    else:
        sys.exit(f"unknown command {command}")


if __name__ == "__main__":
    main()
