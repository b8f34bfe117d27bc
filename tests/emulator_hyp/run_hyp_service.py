#!/usr/bin/env python3
"""Runs the bare-metal HYP service test on one QEMU machine and checks its verdict.

The program prints one "check NAME got=... want=... ok|FAIL" line per check and ends with
"hyp_service_test=pass" and semihosting exit code 0 when every check held. A run that hangs (an
exception taken to one of the service's stop slots) is ended by the time bound and fails.
"""
import argparse
import os
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qemu", default="qemu-system-arm")
    parser.add_argument("--machine", required=True)
    parser.add_argument("--cpu", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--timeout", type=float, default=20)
    parser.add_argument("--expect", action="append", default=[],
                        help="a line that must appear in the output (repeatable)")
    args = parser.parse_args()

    command = [args.qemu, "-M", args.machine, "-cpu", args.cpu, "-m", "128M", "-nographic",
               "-nic", "none", "-semihosting", "-kernel", args.program]
    env = dict(os.environ, QEMU_AUDIO_DRV="none")
    try:
        run = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, timeout=args.timeout, env=env)
        output, code = run.stdout.decode(errors="replace"), run.returncode
    except subprocess.TimeoutExpired as expired:
        output = (expired.stdout or b"").decode(errors="replace")
        code = None
    lines = output.splitlines()
    problems = []
    if code is None:
        problems.append(f"no end within {args.timeout} s (an exception stopped in a HYP vector slot?)")
    elif code != 0:
        problems.append(f"exit code {code}")
    if "hyp_service_test=pass" not in lines:
        problems.append("no pass verdict")
    problems += [f"failed: {line}" for line in lines if line.endswith(" FAIL")]
    problems += [f"missing: {want}" for want in args.expect if want not in lines]
    if problems:
        print(" ".join(command))
        print(output)
        print("\n".join(problems))
        return 1
    print(f"{sum(line.endswith(' ok') for line in lines)} checks held")
    return 0


if __name__ == "__main__":
    sys.exit(main())
