#!/usr/bin/env python3
"""Runs one of the bare-metal test programs (the cache routines test, the HYP service test) on one
QEMU machine and checks its verdict.

The program prints one "check NAME got=... want=... ok|FAIL" line per check, facts as key=value
lines, and "VERDICT=pass" with semihosting exit status 0 when every check held; VERDICT names the
program (--verdict). A run that hangs (an undefined instruction, an abort, or an exception stopped in
a vector slot) is ended by the time bound and fails.
"""
import argparse
import os
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--verdict", required=True,
                        help="the program's name in its closing NAME=pass line")
    parser.add_argument("--qemu", default="qemu-system-arm")
    parser.add_argument("--machine", required=True)
    parser.add_argument("--cpu", default="")
    parser.add_argument("--memory", default="128M")
    parser.add_argument("--program", required=True)
    parser.add_argument("--uart", action="store_true",
                        help="the program prints through the board's UART (else through semihosting)")
    parser.add_argument("--timeout", type=float, default=20)
    parser.add_argument("--expect", action="append", default=[],
                        help="a line that must appear in the output (repeatable)")
    args = parser.parse_args()

    command = [args.qemu, "-M", args.machine, "-m", args.memory, "-nographic"]
    if not args.uart:
        command += ["-monitor", "none", "-serial", "none"]
    command += ["-semihosting", "-kernel", args.program]
    if args.cpu:
        command += ["-cpu", args.cpu]
    if args.machine.split(",")[0] == "virt":
        command += ["-nic", "none"]
    env = dict(os.environ, QEMU_AUDIO_DRV="none")
    try:
        run = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, timeout=args.timeout, env=env)
        output, code = run.stdout.decode(errors="replace"), run.returncode
    except subprocess.TimeoutExpired as expired:
        output = (expired.stdout or b"").decode(errors="replace")
        code = None
    lines = [line.strip() for line in output.splitlines()]
    problems = []
    if code is None:
        problems.append(f"no end within {args.timeout} s (a fault, a loop or a stop in a vector slot?)")
    elif code != 0:
        problems.append(f"exit status {code}")
    if f"{args.verdict}=pass" not in lines:
        problems.append("no pass verdict")
    problems += [f"failed: {line}" for line in lines if line.endswith(" FAIL")]
    problems += [f"missing: {want}" for want in args.expect if want not in lines]
    if problems:
        print(" ".join(command))
        print(output)
        print("\n".join(problems))
        return 1
    print(f"{sum(line.endswith(' ok') for line in lines)} checks held; " + ", ".join(args.expect))
    return 0


if __name__ == "__main__":
    sys.exit(main())
