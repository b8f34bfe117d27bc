#!/usr/bin/env python3
"""Packs a test kernel variant into a boot image: its raw binary (CRC word filled in) with the
zero-initialised size from the .info file beside it.

Usage: pack_test_kernel.py MKIMAGE KERNEL.bin IMAGE
"""
import subprocess
import sys


def main():
    mkimage, kernel, image = sys.argv[1:4]
    info = {}
    with open(kernel[: -len(".bin")] + ".info") as f:
        for line in f:
            if "=" in line:
                key, value = line.strip().split("=", 1)
                info[key] = value
    subprocess.run([mkimage, "--kernel", kernel, "--zero-init-size", info["zero_init_size"], "-o", image],
                   check=True)


if __name__ == "__main__":
    main()
