#!/usr/bin/env python3
"""Asks a running program over OSC and prints its answer: a peer written apart from the program's
own OSC code. Sends /qx/ping to 127.0.0.1:PORT until /qx/pong comes back (the listener is up),
then sends ADDRESS once and waits up to WAIT seconds for the message REPLY, from the same socket,
since the program answers to where a request came from. Prints the seconds the answer took on the
first line and its string and integer arguments one a line after it; exits 1 with a sentence on
the error stream when no answer came.

usage: osc_ask.py PORT ADDRESS REPLY WAIT

The other window tests' OSC peers import its pieces.
"""
import socket
import struct
import sys
import time


def padded(text: bytes) -> bytes:
    text += b"\0"
    return text + b"\0" * (-len(text) % 4)


def message(address: str, *args) -> bytes:
    """An OSC message of int and string arguments."""
    tags, data = ",", b""
    for arg in args:
        if isinstance(arg, int):
            tags, data = tags + "i", data + struct.pack(">i", arg)
        else:
            tags, data = tags + "s", data + padded(str(arg).encode())
    return padded(address.encode()) + padded(tags.encode()) + data


def read_string(data: bytes, at: int):
    end = data.index(b"\0", at)
    return data[at:end].decode("utf-8", "replace"), (end + 4) & ~3


def decoded(data: bytes):
    """The address and the arguments, each as text."""
    address, at = read_string(data, 0)
    tags, at = read_string(data, at)
    args = []
    for tag in tags[1:]:
        if tag == "s":
            text, at = read_string(data, at)
            args.append(text)
        elif tag == "i":
            args.append(str(struct.unpack(">i", data[at:at + 4])[0]))
            at += 4
        elif tag == "f":
            args.append(repr(struct.unpack(">f", data[at:at + 4])[0]))
            at += 4
        else:
            raise ValueError(f"type tag {tag!r} in {address}")
    return address, args


def peer():
    """A socket of the composing program's own, bound to every address without SO_REUSEADDR (as a
    socket that sends without binding is), so that no other user's program could share its port
    and the program works on files for it; it answers to 127.0.0.1 and that port."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("0.0.0.0", 0))
    return sock


def wait_for(sock, replies, seconds: float):
    """The first message whose address is in `replies` within `seconds`, as (address, args), or
    None; other messages are passed over."""
    end = time.monotonic() + seconds
    while (left := end - time.monotonic()) > 0:
        sock.settimeout(left)
        try:
            data, _ = sock.recvfrom(65536)
        except socket.timeout:
            return None
        address, args = decoded(data)
        if address in replies:
            return address, args
    return None


def until_pong(sock, target) -> bool:
    """Pings `target` until it answers, for up to a minute of tries: the listener is up."""
    for _ in range(120):
        sock.sendto(message("/qx/ping"), target)
        if wait_for(sock, ("/qx/pong",), 0.5) is not None:
            return True
    return False


def main() -> int:
    port, address, reply, wait = int(sys.argv[1]), sys.argv[2], sys.argv[3], float(sys.argv[4])
    sock = peer()
    target = ("127.0.0.1", port)
    if not until_pong(sock, target):
        print(f"no /qx/pong from port {port} within a minute", file=sys.stderr)
        return 1
    started = time.monotonic()
    sock.sendto(message(address), target)
    got = wait_for(sock, (reply,), wait)
    took = time.monotonic() - started
    if got is None:
        print(f"no {reply} within {wait} s of {address}", file=sys.stderr)
        return 1
    print(f"{took:.3f}")
    for arg in got[1]:
        print(arg)
    return 0


if __name__ == "__main__":
    sys.exit(main())
