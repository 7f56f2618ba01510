#!/usr/bin/env python3
"""Writes saidi-tempo-change.mid beside this script: an arrangement of the demo library's Saidi
patterns (`tombelo list` shows the rows) through a tempo change. 4/4, 480 ticks per quarter;
120 BPM for four bars, then 100 BPM; Program Changes, each choosing the row of its number:
11 "Saidi - Basic" at the start, 16 "Saidi - Fill" at bar 4, 14 "Saidi - Ornamented" at bar 5
(where the tempo changes), 16 again at bar 8; the song ends with bar 8.

    python3 docs/examples/saidi-tempo-change.py
"""
import os
import struct

BAR = 4 * 480


def variable_length(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, (value & 0x7F) | 0x80)
        value >>= 7
    return bytes(out)


def track(events, end):
    """A track chunk of (tick, bytes) events, ending at `end`."""
    body, now = b"", 0
    for tick, data in sorted(events, key=lambda e: e[0]):
        body += variable_length(tick - now) + bytes(data)
        now = tick
    body += variable_length(end - now) + b"\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(body)) + body


def tempo(tick, bpm):
    micros = round(60_000_000 / bpm)
    return tick, [0xFF, 0x51, 3, micros >> 16, (micros >> 8) & 0xFF, micros & 0xFF]


def name(text):
    return 0, [0xFF, 0x03, len(text)] + list(text.encode())


def program(bar, row):
    return (bar - 1) * BAR, [0xC0, row]


end = 8 * BAR
conductor = [name("Saidi through a tempo change"), (0, [0xFF, 0x58, 4, 4, 2, 24, 8]),
             tempo(0, 120), tempo(4 * BAR, 100)]
patterns = [name("Patterns"), program(1, 11), program(4, 16), program(5, 14), program(8, 16)]
song = (b"MThd" + struct.pack(">IHHH", 6, 1, 2, 480) + track(conductor, end) +
        track(patterns, end))
path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "saidi-tempo-change.mid")
with open(path, "wb") as out:
    out.write(song)
