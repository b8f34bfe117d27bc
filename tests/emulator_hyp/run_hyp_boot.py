#!/usr/bin/env python3
"""Boots a test-kernel image in HYP mode through tests/emulator/run-scenario and checks the HYP side
of the kernel entry contract: HYP mode entered through kernel_entry_vectors with r0 = 0 and r1, r2 as
passed, every HYP register as the image's preparation leaves it (the "hyp.*" lines of the test
kernel's report), and HVBAR on kernel_entry_vectors where the image ran last: in its self-moved copy
when the kernel overlapped it, else where it was loaded.

The expected addresses come from the image's ELF (link address 0, so a symbol's value is its offset)
and the start-up's move rule: no move when the kernel destination is at least 0x14000 above the top
of the start-up stack or the kernel ends at or below common_boot_path; otherwise the copy starts at
(destination + kernel size + 0x900) rounded down to 256, from resume_point rounded down to 32.
"""
import argparse
import os
import subprocess
import sys

MOVE_GAP = 0x900
NO_MOVE_ABOVE_STACK = 0x10000 + 0x4000


def number(text):
    return int(text, 0)


def symbols_of(elf):
    out = subprocess.run(["arm-none-eabi-nm", elf], check=True, capture_output=True, text=True).stdout
    table = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            table[parts[2]] = int(parts[0], 16)
    return table


def hexword(value):
    return f"{value & 0xFFFFFFFF:#010x}"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runner", required=True, help="tests/emulator/run-scenario")
    ap.add_argument("--image", required=True)
    ap.add_argument("--load-address", type=number, required=True,
                    help="where the image runs first (QEMU's RAM + 0x10000, or the loader's --load-at)")
    ap.add_argument("--kernel-destination", type=number, required=True)
    ap.add_argument("--expect-move", choices=["yes", "no"], required=True,
                    help="what the scenario is meant to cover; the rule must agree")
    ap.add_argument("--r1", required=True,
                    help="the machine number the kernel must receive (also given to the loader)")
    ap.add_argument("--r2", required=True,
                    help="the boot_data the kernel must receive (also given to the loader)")
    ap.add_argument("--hpmn", type=int, required=True, help="HDCR.HPMN as the board resets it")
    ap.add_argument("--gic-sysregs", choices=["yes", "no"], required=True)
    ap.add_argument("--dtb", choices=["yes", "no"], required=True)
    args, runner_args = ap.parse_known_args()

    symbols = symbols_of(args.image + ".elf")
    with open(args.image, "rb") as f:
        f.seek(symbols["kernel_payload_size_word"])
        kernel_size = int.from_bytes(f.read(4), "little")

    load = args.load_address
    destination = args.kernel_destination
    stack_top = load + symbols["__stack_top"]
    no_move = (destination >= stack_top + NO_MOVE_ABOVE_STACK or
               destination + kernel_size <= load + symbols["common_boot_path"])
    if ("no" if no_move else "yes") != args.expect_move:
        sys.exit(f"run_hyp_boot: the move rule says move={'no' if no_move else 'yes'} for this load "
                 f"(destination {destination:#x}, kernel size {kernel_size:#x}, load {load:#x})")
    if no_move:
        delta = load
    else:
        copy = (destination + kernel_size + MOVE_GAP) & ~0xFF
        delta = load + copy - ((load + symbols["resume_point"]) & ~31)

    def runtime(name):
        return hexword(symbols[name] + delta)

    expect = {
        "r0": hexword(0), "r1": args.r1, "r2": args.r2, "mode": "hyp", "state": "arm",
        "irq": "masked", "fiq": "masked", "abort": "masked", "mmu": "off", "dcache": "off",
        "address": hexword(destination), "crc": "ok", "status": "pass", "dtb": args.dtb,
        "hyp.entered": "yes", "hyp.road": "plain", "hyp.hcr": hexword(0), "hyp.hcptr_traps": hexword(0),
        "hyp.hcptr_reserved_one": hexword(0x33ff), "hyp.hstr": hexword(0),
        "hyp.hsctlr_controls": hexword(0x20), "hyp.hsctlr_reserved_one": hexword(0x30c50818),
        "hyp.hdcr_traps": hexword(0),
        "hyp.hdcr_hpmn": str(args.hpmn), "hyp.vpidr_is_midr": "1", "hyp.vmpidr_is_mpidr": "1",
        "hyp.sctlr_cp15ben": "1", "hyp.sctlr_itd": "0", "hyp.sctlr_sed": "0", "hyp.sctlr_wxn": "0",
        "hyp.sctlr_uwxn": "0", "hyp.gic_sysregs": args.gic_sysregs,
        "hyp.hvbar": runtime("kernel_entry_vectors"), "hyp.hvbar_aligned": "1",
    }
    if args.gic_sysregs == "yes":
        expect["hyp.icc_hsre_sre_enable"] = hexword(9)
        expect["hyp.ich_hcr"] = hexword(0)
    if no_move:
        # The table is intact only where the kernel has not put its own zero-initialised area.
        expect["hyp.hvbar_table"] = "kernel_entry_vectors"
        expect["hyp.hvbar_hvc_target"] = runtime("hyp_mmu_off_then_jump")
        expect["hyp.hvbar_trap_target"] = runtime("jump_to_kernel")

    command = [sys.executable, args.runner, "--image", args.image, "--r1", args.r1, "--r2", args.r2,
               *runner_args]
    for key, value in expect.items():
        command += ["--expect", f"{key}={value}"]
    print("run_hyp_boot: image runs last at offset", hexword(delta),
          "(moved)" if not no_move else "(not moved)", flush=True)
    return subprocess.run(command).returncode


if __name__ == "__main__":
    sys.exit(main())
