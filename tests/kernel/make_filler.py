#!/usr/bin/env python3
"""Writes SIZE bytes of deterministic, compressible filler for the test kernel: lines of words drawn
by a fixed pseudo-random sequence, mixed with runs of words that look like ARM code, so that the
decoder works through literals, matches and branch-filtered words alike."""
import random
import struct
import sys

size, path = int(sys.argv[1]), sys.argv[2]
rng = random.Random(0x70F2A)
vocabulary = [w.encode() for w in (
    "tovra boot image kernel decoder heap stack vector cache section map processor payload "
    "stream block index footer header magic entry contract device tree memory base offset "
    "table global relocate clear move copy clean disable enable hyp svc user monitor").split()]
chunks = []
total = 0
while total < size:
    if rng.random() < 0.8:
        line = b" ".join(rng.choices(vocabulary, k=12)) + b"\n"
    else:
        line = b"".join(struct.pack("<I", 0xEB000000 | rng.randrange(1 << 12)) for _ in range(16))
    chunks.append(line)
    total += len(line)
with open(path, "wb") as f:
    f.write(b"".join(chunks)[:size])
