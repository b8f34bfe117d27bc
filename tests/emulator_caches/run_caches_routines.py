#!/usr/bin/env python3
"""Runs the bare-metal cache routines test on one QEMU machine and checks its verdict.

The program prints one "check NAME got=... want=... ok|FAIL" line per check, facts as key=value
lines, and "caches_routines_test=pass" with semihosting exit status 0 when every check held. A run
that hangs (an undefined instruction or an abort in a routine) is ended by the time bound and fails.
"""
import argparse
import os
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qemu", default="qemu-system-arm")
    parser.add_argument("--machine", required=True)
    parser.add_argument("--cpu", default="")
    parser.add_argument("--memory", default="128M")
    parser.add_argument("--program", required=True)
    parser.add_argument("--timeout", type=float, default=20)
    parser.add_argument("--expect", action="append", default=[],
                        help="a key=value line that must appear in the output (repeatable)")
    args = parser.parse_args()

    command = [args.qemu, "-M", args.machine, "-m", args.memory, "-nographic", "-monitor", "none",
               "-serial", "none", "-semihosting", "-kernel", args.program]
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
        problems.append(f"no end within {args.timeout} s (a routine faulted or looped?)")
    elif code != 0:
        problems.append(f"exit status {code}")
    if "caches_routines_test=pass" not in lines:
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
