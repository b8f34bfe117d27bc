#!/usr/bin/env python3
"""Turns the linked test kernel into its raw image: objcopy's output with the CRC word filled in,
plus an info file (size, zero-initialised size) for the scenarios and the packer, and the CRC word
alone (OUT_CRC), which the build writes into a copy of the ELF so that the ELF loads the same image.
    finish_kernel.py NM ELF RAW OUT_BIN OUT_INFO OUT_CRC"""
import subprocess
import sys
import zlib

nm, elf, raw, out_bin, out_info, out_crc = sys.argv[1:7]
symbols = {}
for line in subprocess.run([nm, elf], check=True, capture_output=True, text=True).stdout.splitlines():
    parts = line.split()
    if len(parts) == 3:
        symbols[parts[2]] = int(parts[0], 16)
data = bytearray(open(raw, "rb").read())
crc_at = symbols["__crc_word"]
if len(data) != crc_at + 4:
    sys.exit(f"finish_kernel: image is {len(data)} bytes, expected the CRC word last at {crc_at:#x}")
data[crc_at:crc_at + 4] = (zlib.crc32(bytes(data[:crc_at])) & 0xFFFFFFFF).to_bytes(4, "little")
open(out_bin, "wb").write(bytes(data))
open(out_crc, "wb").write(bytes(data[crc_at:crc_at + 4]))
with open(out_info, "w") as f:
    f.write(f"size={len(data)}\n")
    f.write(f"zero_init_size={symbols['__bss_end'] - symbols['__image_end']}\n")
    f.write(f"crc={int.from_bytes(data[crc_at:crc_at + 4], 'little'):#010x}\n")
