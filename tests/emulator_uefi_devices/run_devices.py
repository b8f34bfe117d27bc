#!/usr/bin/env python3
"""Boots an image on the UEFI road with devices the scenario runner alone cannot check: it runs
run-scenario (which checks the report's own expectations) and then compares what the test kernel
reported with what the console showed or with other boots.

Usage: run_devices.py --runner RUN_SCENARIO [options] -- RUN_SCENARIO_ARGS...
  --boots N        boot N times (default 1); every boot must pass
  --differ KEY     the report's KEY must differ between every two boots (repeatable)
  --mode-list      the console lists the graphics modes ("video=efifb:list"): exactly one is current,
                   the screen description matches its resolution and pixel format, and the boot went on
                   only after the 10-second wait
  --swtpm DIR      run a TPM 2.0 emulator for each boot, its state and control socket in DIR, and give
                   the machine a TPM on it; it is stopped when the boot ends
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import time

BEGIN, END = "TOVRA-TEST-KERNEL-REPORT begin", "TOVRA-TEST-KERNEL-REPORT end"
FORMATS = {"rgb": "r8@0,g8@8,b8@16,x8@24", "bgr": "r8@16,g8@8,b8@0,x8@24"}
KEY_WAIT_SECONDS = 10


def fail(message, output=""):
    print(f"run_devices: FAIL: {message}")
    if output:
        print("----- run-scenario output -----")
        print(output)
    sys.exit(1)


def report_of(text):
    if BEGIN not in text or END not in text:
        return None
    body = text.split(BEGIN, 1)[1].split(END, 1)[0]
    return dict(line.strip().split("=", 1) for line in body.splitlines() if "=" in line)


def start_swtpm(directory):
    """A TPM 2.0 emulator on a control socket in `directory`; returns the process and QEMU's arguments."""
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    socket_path = os.path.join(directory, "swtpm.sock")
    if len(socket_path) > 100:  # a Unix socket path holds at most 107 bytes
        fail(f"the build folder's path is too long for swtpm's socket: {socket_path}")
    proc = subprocess.Popen(["swtpm", "socket", "--tpmstate", f"dir={directory}", "--tpm2",
                             "--ctrl", f"type=unixio,path={socket_path}", "--log", "level=0"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + 10
    while not os.path.exists(socket_path):
        if proc.poll() is not None or time.time() > deadline:
            stop(proc)
            fail("swtpm did not open its socket")
        time.sleep(0.05)
    qemu = ["-chardev", f"socket,id=chrtpm,path={socket_path}", "-tpmdev", "emulator,id=tpm0,chardev=chrtpm",
            "-device", "tpm-tis-device,tpmdev=tpm0"]
    return proc, qemu


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def boot(args, scenario):
    swtpm = None
    extra = []
    if args.swtpm:
        swtpm, qemu = start_swtpm(args.swtpm)
        for arg in qemu:
            extra.append(f"--qemu-arg={arg}")
    started = time.time()
    try:
        result = subprocess.run([sys.executable, args.runner, *scenario, *extra, "--show"],
                                capture_output=True, text=True)
    finally:
        if swtpm is not None:
            stop(swtpm)
    output = result.stdout + result.stderr
    if result.returncode != 0:
        fail("the boot did not pass", output)
    print(output)
    report = report_of(output)
    if report is None:
        fail("no report in the output", output)
    return report, output.replace("\r", ""), time.time() - started


def check_mode_list(report, console, seconds, output):
    top = re.search(r"Available graphics modes are 0-(\d+)\n", console)
    if top is None:
        fail("no mode list on the console", output)
    lines = re.findall(r"Mode +(\d+) (.)(.): Resolution (\d+)x(\d+)-(\S*)\n", console)
    if not lines or len(lines) > int(top.group(1)) + 1:
        fail(f"{len(lines)} mode lines for modes 0-{top.group(1)}", output)
    current = [line for line in lines if line[1] == "*"]
    if len(current) != 1:
        fail(f"{len(current)} modes marked current", output)
    number, _, unusable, width, height, name = current[0]
    wanted = {"screen.width": width, "screen.height": height}
    if unusable == " " and name in FORMATS:
        wanted.update({"screen.format": FORMATS[name], "screen.bits_per_pixel": "32"})
    for key, value in wanted.items():
        if report.get(key) != value:
            fail(f"mode {number} is current ({width}x{height}-{name}) but {key} is {report.get(key)}", output)
    if "Press any key to continue (or wait 10 seconds)" not in console:
        fail("no key prompt after the list", output)
    if seconds < KEY_WAIT_SECONDS:
        fail(f"the boot took {seconds:.1f} s, less than the key wait", output)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runner", required=True)
    ap.add_argument("--boots", type=int, default=1)
    ap.add_argument("--differ", action="append", default=[])
    ap.add_argument("--mode-list", action="store_true")
    ap.add_argument("--swtpm")
    ap.add_argument("scenario", nargs=argparse.REMAINDER)
    args = ap.parse_args()
    scenario = args.scenario[1:] if args.scenario[:1] == ["--"] else args.scenario

    reports = []
    for _ in range(args.boots):
        report, console, seconds = boot(args, scenario)
        if args.mode_list:
            check_mode_list(report, console, seconds, console)
        reports.append(report)
    for key in args.differ:
        values = [r.get(key) for r in reports]
        if None in values or len(set(values)) != len(values):
            fail(f"{key} does not differ from boot to boot: {values}")
    print(f"run_devices: PASS: {args.boots} boot(s)")


if __name__ == "__main__":
    main()
