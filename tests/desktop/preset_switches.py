#!/usr/bin/env python3
"""Switches a running desktop program between two presets over OSC, COUNT times, one every PACE
seconds: sends /qx/preset with the next preset's id and waits up to WAIT seconds for its
/qx/preset_set (a /qx/preset_error or no answer fails the run). After the switch numbered MARK, and after the last, it lets the
program ring out for SETTLE seconds and prints one line "switches RSS_KB THREADS" read from
/proc/PID/status. After the last, it first waits, up to WAIT seconds more, until the program holds
no more threads than it did at the mark: the sounds switched away from end as the program gets
round to them, which a loaded machine puts off. A peer written apart from the program's own OSC
code.

usage: preset_switches.py PORT PID COUNT MARK PACE SETTLE WAIT FIRST_ID SECOND_ID
"""
import sys
import time

from osc_ask import message, peer, until_pong, wait_for


def held(pid: int):
    fields = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            name, _, value = line.partition(":")
            fields[name] = value.split()[0] if value.split() else ""
    return int(fields["VmRSS"]), int(fields["Threads"])


def main() -> int:
    port, pid, count, mark = (int(a) for a in sys.argv[1:5])
    pace, settle, wait = (float(a) for a in sys.argv[5:8])
    ids = sys.argv[8:10]
    sock = peer()
    target = ("127.0.0.1", port)
    if not until_pong(sock, target):
        print(f"no /qx/pong from port {port} within a minute", file=sys.stderr)
        return 1
    for n in range(1, count + 1):
        time.sleep(pace)
        wanted = ids[(n - 1) % 2]
        sock.sendto(message("/qx/preset", wanted), target)
        got = wait_for(sock, ("/qx/preset_set", "/qx/preset_error"), wait)
        if got is None:
            print(f"switch {n} to {wanted}: no answer within {wait} s", file=sys.stderr)
            return 1
        if got[0] != "/qx/preset_set":
            print(f"switch {n} to {wanted}: {got[0]} {got[1]}", file=sys.stderr)
            return 1
        if n == mark or n == count:
            time.sleep(settle)
            rss, threads = held(pid)
            if n == count and n != mark:
                end = time.monotonic() + wait
                while threads > threads_at_mark and time.monotonic() < end:
                    time.sleep(0.5)
                    rss, threads = held(pid)
            if n == mark:
                threads_at_mark = threads
            print(f"{n} {rss} {threads}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
