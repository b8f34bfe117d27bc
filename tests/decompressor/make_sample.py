#!/usr/bin/env python3
"""Writes a deterministic, compressible sample of the given length: words that look like ARM code
(branches and loads, so the branch filter has work) mixed with text."""
import struct
import sys

path, length = sys.argv[1], int(sys.argv[2])
out = bytearray()
state = 0x12345678
words = [b"tovra ", b"boot ", b"image ", b"kernel ", b"decoder "]
while len(out) < length:
    state = (state * 1103515245 + 12345) & 0xFFFFFFFF
    kind = state >> 29
    if kind < 3:
        out += struct.pack("<I", 0xEB000000 | (state >> 8) & 0xFFFF)  # bl
    elif kind < 5:
        out += struct.pack("<I", 0xE5900000 | (state >> 4) & 0xFFF)  # ldr
    else:
        out += words[state % len(words)]
with open(path, "wb") as f:
    f.write(bytes(out[:length]))
