#!/usr/bin/env python3
"""Calls uefi_handoff_entry the way the EFI stub does, from the hand-off caller (tests/kernel/
handoff_caller) in one of the four firmware states, and checks through tests/emulator/run-scenario the
kernel entry state the hand-off must give in that state:

  case         caller in   translation   kernel entered in                 caches for the decoding
  hyp-mmu-on   HYP         HYP MMU on    HYP, HVBAR on kernel_entry_vectors the caller's
  hyp-mmu-off  HYP         off           HYP, HYP state prepared           the image's section map
  pl1-mmu-on   SVC         MMU on        SVC, the caller's masks           the caller's
  pl1-mmu-off  SVC         off           SVC, the caller's masks           the image's section map

In every case r0 = 0, r1 = 0xffffffff, r2 = the device tree, the MMU and data cache off, the kernel's
CRC right. The image runs where it is placed (the kernel lies far below it), so the vector table
that HVBAR names is the placed image's, and the section map lies 16 KiB below the kernel whenever
the image turned the caches on itself.
"""
import argparse
import os
import subprocess
import sys
import tempfile

RAM = 0x40000000
LOAD_AT = 0x50000000          # the image, as a firmware would have loaded it, high above the kernel
KERNEL = 0x40208000           # kernel_base 0x40200000 + 0x8000, as the stub's placement gives it
TABLE = 0x7f000000            # the caller's own translation table, clear of everything else
QEMU_TREE = 0x48000000        # virt's device tree with 512 MiB of RAM and more
HANDOFF_BLOCK = RAM + 0x2000  # where the caller reads its block (its load address - 0xe000)


def symbols_of(elf):
    out = subprocess.run(["arm-none-eabi-nm", elf], check=True, capture_output=True, text=True).stdout
    return {p[2]: int(p[0], 16) for p in (line.split() for line in out.splitlines()) if len(p) == 3}


def hexword(value):
    return f"{value & 0xFFFFFFFF:#010x}"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--runner", required=True, help="tests/emulator/run-scenario")
    ap.add_argument("--caller", required=True, help="the hand-off caller's raw binary")
    ap.add_argument("--image", required=True)
    ap.add_argument("--case", required=True, choices=["hyp-mmu-on", "hyp-mmu-off", "pl1-mmu-on", "pl1-mmu-off"])
    ap.add_argument("--cpu", default="cortex-a15")
    ap.add_argument("--unmasked", action="store_true", help="call with IRQ and FIQ unmasked")
    ap.add_argument("--thumb-exceptions", action="store_true",
                    help="hyp-mmu-on only: call with HSCTLR.TE set (HYP exceptions taken in Thumb state)")
    ap.add_argument("--hpmn", type=int, default=6, help="HDCR.HPMN as QEMU resets it for this cpu")
    args = ap.parse_args()

    symbols = symbols_of(args.image + ".elf")
    hyp = args.case.startswith("hyp")
    translation = args.case.endswith("mmu-on")
    if args.thumb_exceptions and args.case != "hyp-mmu-on":
        ap.error("--thumb-exceptions needs the hyp-mmu-on case")
    flags = (1 if translation else 0) | (2 if args.thumb_exceptions else 0)

    work = tempfile.mkdtemp(prefix="tovra-handoff-")
    block = os.path.join(work, "handoff.bin")
    with open(block, "wb") as f:
        for w in (0x46464F48, symbols["uefi_handoff_entry"], KERNEL, flags, TABLE):
            f.write(w.to_bytes(4, "little"))

    def runtime(name):
        return hexword(LOAD_AT + symbols[name])

    masked = "unmasked" if args.unmasked else "masked"
    expect = {"r0": hexword(0), "r1": hexword(0xFFFFFFFF), "r2": hexword(QEMU_TREE), "dtb": "yes",
              "state": "arm", "mmu": "off", "dcache": "off", "address": hexword(KERNEL), "crc": "ok",
              "status": "pass",
              # Only when the image turned the caches on itself is its section map below the kernel.
              "caches.map": "none" if translation else "armv7"}
    if hyp:
        expect.update({
            "mode": "hyp", "hyp.entered": "yes", "hyp.road": "plain", "hyp.hcr": hexword(0),
            "hyp.hcptr_traps": hexword(0), "hyp.hcptr_reserved_one": hexword(0x33ff), "hyp.hstr": hexword(0),
            "hyp.hsctlr_controls": hexword(0x20), "hyp.hsctlr_reserved_one": hexword(0x30c50818),
            "hyp.hdcr_traps": hexword(0), "hyp.hdcr_hpmn": str(args.hpmn), "hyp.vpidr_is_midr": "1",
            "hyp.vmpidr_is_mpidr": "1", "hyp.sctlr_cp15ben": "1", "hyp.hvbar": runtime("kernel_entry_vectors"),
            "hyp.hvbar_table": "kernel_entry_vectors",
            "hyp.hvbar_hvc_target": runtime("hyp_mmu_off_then_jump"),
            "hyp.hvbar_trap_target": runtime("jump_to_kernel")})
        if not translation:
            # Decoded in SVC mode with A, I and F masked; the HVC from there enters the kernel.
            expect.update({"irq": "masked", "fiq": "masked", "abort": "masked", "spsr&0x1ff": "0x1d3"})
    else:
        # The kernel keeps the caller's mode and masks, and finds the caller's CPSR in SVC's SPSR.
        expect.update({"mode": "svc", "irq": masked, "fiq": masked, "hyp.entered": "no",
                       "spsr&0xff": "0x13" if args.unmasked else "0xd3"})

    machine = "virt,virtualization=on" if hyp else "virt"
    command = [sys.executable, args.runner, "--image", args.image, "--machine", machine, "--cpu", args.cpu,
               "--memory", "1G", "--loader", args.caller, "--load-at", hexword(LOAD_AT),
               "--entry-mode", "hyp" if hyp else "svc", "--blob", f"{block}@{HANDOFF_BLOCK:#x}",
               "--timeout", "60"]
    if args.unmasked:
        command.append("--unmasked")
    for key, value in expect.items():
        command += ["--expect", f"{key}={value}"]
    return subprocess.run(command).returncode


if __name__ == "__main__":
    sys.exit(main())
