#!/usr/bin/env python3
"""Makes a complete device tree for QEMU's virt machine whose memory nodes are ours: QEMU's own tree
(dumped with the same machine options as the boot), its root memory node taken out, the nodes of a
fragment put in at the end of the root, compiled again with dtc.

Usage: make_virt_tree.py --fragment FILE.dtsi --out FILE.dtb [--machine virt] [--cpu C] [--memory M]
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--fragment", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--machine", default="virt")
    ap.add_argument("--cpu", default="cortex-a15")
    ap.add_argument("--memory", default="1G")
    ap.add_argument("--qemu", default="qemu-system-arm")
    ap.add_argument("--dtc", default="dtc")
    args = ap.parse_args()

    work = tempfile.mkdtemp(prefix="tovra-virt-tree-")
    dumped = os.path.join(work, "qemu.dtb")
    subprocess.run(["timeout", "30", args.qemu, "-M", f"{args.machine},dumpdtb={dumped}", "-cpu", args.cpu,
                    "-m", args.memory, "-display", "none", "-nic", "none"],
                   check=True, capture_output=True, env=dict(os.environ, QEMU_AUDIO_DRV="none"))
    source = subprocess.run([args.dtc, "-q", "-I", "dtb", "-O", "dts", dumped],
                            check=True, capture_output=True, text=True).stdout

    # The root's memory nodes are one tab deep; nothing else of the tree is touched.
    source, taken = re.subn(r"^\tmemory(@[0-9a-f]+)? \{\n.*?^\t\};\n", "", source, flags=re.M | re.S)
    if taken != 1:
        sys.exit(f"make_virt_tree: expected one root memory node in QEMU's tree, found {taken}")
    with open(args.fragment) as f:
        fragment = f.read()
    end = source.rstrip().rfind("};")
    if end < 0:
        sys.exit("make_virt_tree: QEMU's tree has no root end")
    source = source[:end] + fragment + "\n" + source[end:]

    edited = os.path.join(work, "tree.dts")
    with open(edited, "w") as f:
        f.write(source)
    subprocess.run([args.dtc, "-q", "-I", "dts", "-O", "dtb", "-o", args.out, edited], check=True)


if __name__ == "__main__":
    main()
