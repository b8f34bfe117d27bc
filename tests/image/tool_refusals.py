#!/usr/bin/env python3
"""What the packer and the inspector refuse: one table per tool of bad inputs and the one line each
gets (exit 1), run with limits on time and memory, and for the packer with nothing written or changed
under the output names. Run with the environment of image_tests.py.
"""
import os
import pathlib
import resource
import signal
import struct
import subprocess
import sys
import threading
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import elf_check  # noqa: E402
from image_tests import INSPECT, MKIMAGE, SKIPPED, Workspace, two_segment_elf, word  # noqa: E402

# Either tool gets this much address space and time for one refusal: far less than the gigabytes that
# an unbounded read or allocation would take.
MEMORY_LIMIT = 1 << 30
TIME_LIMIT = 30


def limited():
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))
    signal.signal(signal.SIGINT, signal.SIG_DFL)


# A file under /sys that gives 4096 as its size and holds a few bytes.
SYS_FILE = pathlib.Path("/sys/devices/system/cpu/online")


def sys_file_case(what):
    """The table row for SYS_FILE, where the machine has it."""
    if not SYS_FILE.is_file() or SYS_FILE.stat().st_size <= len(SYS_FILE.read_bytes()):
        return []
    return [("a file under /sys", SYS_FILE, f"{what}{SYS_FILE} holds {len(SYS_FILE.read_bytes())} bytes, fewer "
             f"than the {SYS_FILE.stat().st_size} its size gives")]


def run_limited(*args, cwd=None, env=None):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, cwd=cwd, env=env,
                          preexec_fn=limited, timeout=TIME_LIMIT)


class Refusals(Workspace):
    def assert_refused(self, result, line):
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stderr.splitlines(), [line])


class InspectorRefusals(Refusals):
    """Inputs that cannot be an image, and options the inspector does not take."""

    def test_inputs(self):
        d = self.dir
        (d / "folder").mkdir()
        os.symlink("/dev/zero", d / "zero-link")
        os.mkfifo(d / "pipe")
        with open(d / "sparse", "wb") as f:
            f.truncate(5 << 30)
        cases = [
            ("a directory", d / "folder", f"{d}/folder is a directory, not a regular file"),
            ("/dev/zero", "/dev/zero", "/dev/zero is a character device, not a regular file"),
            ("a link to /dev/zero", d / "zero-link", f"{d}/zero-link is a character device, not a regular file"),
            ("a named pipe", d / "pipe", f"{d}/pipe is a named pipe, not a regular file"),
            ("a 5 GiB sparse file", d / "sparse", f"{d}/sparse is larger than a boot image can be"),
            ("a file whose size is not its content", "/proc/self/status",
             "/proc/self/status holds more than the 0 bytes its size gives"),
            ("a missing file", d / "absent", f"cannot read {d}/absent: No such file or directory"),
            *sys_file_case(""),
        ]
        for name, path, line in cases:
            with self.subTest(name):
                self.assert_refused(run_limited(INSPECT, path), "tovra-inspect: " + line)

    def test_options(self):
        image = self.pack_ok(self.kernel(1000), "--heap-size", "0x1000")
        cases = [
            ("a repeated option", ["--heap-size", "0x1000", "--heap-size", "0x1000", image],
             "option --heap-size is given twice"),
            ("a heap that is no whole number of words", ["--heap-size", "10", image],
             'option --heap-size needs a multiple of 4 from 4 to 0x10000, not "10"'),
            ("a heap above 64 KiB", ["--heap-size", "0x10004", image],
             'option --heap-size needs a multiple of 4 from 4 to 0x10000, not "0x10004"'),
            ("a sign", ["--heap-size", "+4096", image],
             'option --heap-size needs a multiple of 4 from 4 to 0x10000, not "+4096"'),
            ("two images", [image, image], f"one image at a time: {image} and {image} are given"),
            ("an unknown option", ["--heap", "4096", image], "unknown option --heap (see --help)"),
        ]
        for name, args, line in cases:
            with self.subTest(name):
                self.assert_refused(run_limited(INSPECT, *args), "tovra-inspect: " + line)
        # Decimal whatever its leading zeros: 04096 is the 4 KiB heap, not a bad octal number.
        for text in ("4096", "04096", "0x1000", "0X1000"):
            with self.subTest(number=text):
                result = run_limited(INSPECT, "--heap-size", text, image)
                self.assertEqual(result.returncode, 0, result.stderr)


class InspectorRules(Refusals):
    """Damaged layout fields, each reported once by the rule it breaks, in bounded time and memory."""

    @classmethod
    def setUpClass(cls):
        cls.holder = Workspace()
        cls.holder.setUp()
        cls.image = cls.holder.pack_ok(cls.holder.kernel(20000))
        cls.data = cls.image.read_bytes()
        cls.f = cls.holder.fields(cls.image)
        cls.elf = elf_check.Elf(str(cls.image) + ".elf")

    @classmethod
    def tearDownClass(cls):
        cls.holder.tearDown()

    def field(self, name):
        return int(self.f[name].split()[0], 16)

    def check(self, name, edits, line):
        broken = bytearray(self.data)
        for offset, value in edits:
            struct.pack_into("<I", broken, offset, value & 0xffffffff)
        path = self.dir / "broken.img"
        path.write_bytes(broken)
        started = time.monotonic()
        result = run_limited(INSPECT, path)
        self.assertLess(time.monotonic() - started, 10, "the inspector took its time")
        self.assertEqual(result.returncode, 1, f"{name}: every rule holds")
        lines = result.stderr.splitlines()
        self.assertIn(f"tovra-inspect: {path}: {line}", lines)
        self.assertLess(len(lines), 20, "one broken field gives many lines")
        self.assertTrue(all(len(out) < 400 for out in result.stdout.splitlines()), "a field line runs long")

    def test_damaged_fields(self):
        w = self.field("layout_words")
        table = self.field("table_offset")
        data_start = self.field("BaseOfData")
        got_end = self.field("layout.got_end")
        handoff = self.field("handoff_stack_word")
        headroom = self.field("layout.page_table_headroom")
        resume = self.field("layout.resume_point")
        bss_end = self.field("layout.bss_end")
        heap_end = self.field("ram_needed")
        payload = self.field("payload.start")
        length = int(self.f["payload.uncompressed_bytes"])
        # The first word after the GOT that holds something, the one a shorter GOT leaves out first.
        last_got = max(o for o in range(data_start, got_end, 4) if word(self.data, o))
        after = self.elf.symbol("runtime_virtual_base")
        entry_range = f"from the hand-off entry's word {handoff:#x} up to the image table at {table:#x}"
        cases = [
            ("a GOT end near 4 GiB", [(w + 16, 0xfffffff0)],
             f"the GOT end 0xfffffff0 does not lie inside the initialised data [{data_start:#x}, "
             f"{data_start + 0x200:#x}) on a word boundary"),
            ("the data and the GOT end near 4 GiB", [(0x70, 0xfffff000), (w + 16, 0xfffffe00)],
             f"layout.got_start is {data_start:#x}, must be 0xfffff000 (the GOT opens the initialised data)"),
            ("a GOT start at 0", [(w + 12, 0)],
             f"layout.got_start is 0x0, must be {data_start:#x} (the GOT opens the initialised data)"),
            ("a stack top whose heap wraps at 4 GiB", [(w + 20, 0xfffffff0 - (w + 20))],
             f"layout.stack_top is 0xfffffff0, must be {bss_end + 0x1000:#x} "
             "(4 KiB above the zero-initialised area)"),
            ("a GOT too short by its last address", [(w + 16, last_got)],
             f"the GOT ends at {last_got:#x}, before the word at {last_got:#x} "
             f"({word(self.data, last_got):#x}), which the start-up would then not relocate"),
            ("a GOT word below the heap end but outside what it may name", [(data_start, heap_end - 4)],
             f"1 GOT word holds no address the decoding code uses, the first at {data_start:#x} "
             f"({heap_end - 4:#x})"),
            ("a GOT word in the payload", [(data_start, payload + 8)],
             f"1 GOT word holds no address the decoding code uses, the first at {data_start:#x} "
             f"({payload + 8:#x})"),
            ("the entry on the layout words", [(0x68, w)],
             f"AddressOfEntryPoint {w:#x} is not in the EFI stub's code, {entry_range}"),
            ("the entry on the image table", [(0x68, table)],
             f"AddressOfEntryPoint {table:#x} is not in the EFI stub's code, {entry_range}"),
            ("the entry in the payload", [(0x68, (payload + 3) & ~3)],
             f"AddressOfEntryPoint {(payload + 3) & ~3:#x} is not in the EFI stub's code, {entry_range}"),
            ("a zero-initialised size of 0xffffffff", [(table + 12, 0xffffffff)],
             f"kernel_zero_init_size 0xffffffff with the kernel's {length} bytes does not fit in 32-bit memory"),
        ]
        if after is not None and word(self.data, after):
            cases.append(("a GOT that runs over the EFI stub's first global", [(w + 16, after + 4)],
                          f"1 GOT word holds no address the decoding code uses, the first at {after:#x} "
                          f"({word(self.data, after):#x})"))
        for shift in (-4, 4, -16, 32):
            moved = resume - shift
            cases.append((f"a page-table headroom {shift:+d}", [(w + 28, headroom + shift)],
                          f"page_table_headroom {headroom + shift:#x} puts resume_point at {moved:#x}, not right "
                          f"after image_entry's closing branch to it, below the layout words at {w:#x}"))
        for name, edits, line in cases:
            with self.subTest(name):
                self.check(name, edits, line)

    def test_section_name_stays_one_line(self):
        broken = bytearray(self.data)
        broken[0xe8:0xf0] = b".te\nxt\x01\x00"
        path = self.dir / "named.img"
        path.write_bytes(broken)
        result = run_limited(INSPECT, path)
        self.assertEqual(result.returncode, 1)
        self.assertIn('section.text.Name = ".te\\x0axt\\x01"', result.stdout.splitlines())
        self.assertEqual(result.stderr.splitlines(),
                         [f'tovra-inspect: {path}: section 0 is named ".te\\x0axt\\x01", must be ".text"'])

    def test_dictionary_of_4_gib_is_not_allocated(self):
        # The block header asks for the largest dictionary, with its CRC-32 made right: the decoder
        # refuses it by its memory limit instead of taking 4 GiB.
        block = self.field("payload.start") + 12
        header_bytes = (self.data[block] + 1) * 4
        header = bytearray(self.data[block:block + header_bytes])
        prop = header.index(bytes([0x21, 0x01])) + 2
        header[prop] = 40
        struct.pack_into("<I", header, header_bytes - 4, zlib.crc32(header[:header_bytes - 4]))
        broken = bytearray(self.data)
        broken[block:block + header_bytes] = header
        path = self.dir / "dictionary.img"
        path.write_bytes(broken)
        result = run_limited(INSPECT, path)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.splitlines(), [
            f"tovra-inspect: {path}: the payload's LZMA2 dictionary is 0xffffffff, must be 32 MiB",
            f"tovra-inspect: {path}: the payload's stream does not decode to the "
            f"{int(self.f['payload.uncompressed_bytes'])} bytes its size word gives (liblzma result 6)",
        ])


class PackerRefusals(Refusals):
    """Bad kernels, outputs and options: one line, exit 1, the output names left as they were, and no
    temporary file anywhere."""

    OLD_IMAGE, OLD_ELF = b"old image", b"old elf"

    def setUp(self):
        super().setUp()
        self.tmp = self.dir / "tmp"
        self.tmp.mkdir()
        self.env = dict(os.environ, TMPDIR=str(self.tmp))

    def refuse(self, args, line, outputs=(), cwd=None):
        """Runs the packer, which must refuse with `line`; `outputs` are the files whose content must
        stay as it was (or absent)."""
        before = {p: p.read_bytes() if p.is_file() else None for p in map(pathlib.Path, outputs)}
        listing = sorted(str(p) for p in self.dir.rglob("*"))
        result = run_limited(MKIMAGE, *args, cwd=cwd, env=self.env)
        self.assert_refused(result, "tovra-mkimage: " + line)
        for path, content in before.items():
            self.assertEqual(path.read_bytes() if path.is_file() else None, content, f"{path} changed")
        self.assertEqual(sorted(str(p) for p in self.dir.rglob("*")), listing, "files were left behind")

    def seeded(self, name):
        """An output name holding an older image and ELF."""
        image = self.dir / name
        image.write_bytes(self.OLD_IMAGE)
        pathlib.Path(str(image) + ".elf").write_bytes(self.OLD_ELF)
        return image, pathlib.Path(str(image) + ".elf")

    def test_outputs(self):
        d = self.dir
        kernel = self.kernel(1000)
        elf_kernel = d / "vm.elf"
        elf_kernel.write_bytes(kernel.read_bytes())
        (d / "folder").mkdir()
        (d / "folder.elf").write_bytes(self.OLD_ELF)
        os.symlink("/dev/null", d / "null-link")
        old = self.seeded("old.img")
        core = d / "core.o"  # a copy: a packer that writes over its input must not spoil the build's core
        core.write_bytes(pathlib.Path(os.environ["TOVRA_CORE"]).read_bytes())
        (d / "elf-folder.img").write_bytes(self.OLD_IMAGE)
        (d / "elf-folder.img.elf").mkdir()
        cases = [
            ("the kernel itself", kernel, kernel, f"output {kernel} is the kernel file itself"),
            ("the kernel as IMAGE.elf", elf_kernel, d / "vm", f"output {d}/vm.elf is the kernel file itself"),
            ("a directory", kernel, d / "folder", f"output {d}/folder is a directory, not a regular file"),
            ("a device", kernel, d / "null-link", f"output {d}/null-link is a character device, not a regular file"),
            ("IMAGE.elf a directory", kernel, d / "elf-folder.img",
             f"output {d}/elf-folder.img.elf is a directory, not a regular file"),
            ("a missing folder", kernel, d / "missing" / "out.img",
             f"cannot write {d}/missing/out.img: No such file or directory"),
            ("the image core", kernel, core, f"output {core} is the image core file itself"),
        ]
        for name, k, out, line in cases:
            with self.subTest(name):
                self.refuse(["--kernel", k, "-o", out, "--core", core], line,
                            outputs=[kernel, elf_kernel, core, d / "folder.elf", d / "elf-folder.img", *old])
        with self.subTest("an empty name"):
            self.refuse(["--kernel", kernel, "-o", ""], 'option -o needs a file name, not ""', cwd=d)

    def test_kernels(self):
        d = self.dir
        out = self.seeded("out.img")
        (d / "folder").mkdir()
        os.mkfifo(d / "pipe")
        (d / "empty").write_bytes(b"")
        with open(d / "big", "wb") as f:
            f.truncate((1 << 30) + 1)
        good = two_segment_elf([(0x8000, b"kernel" * 20, 120)])
        (d / "cut-header.elf").write_bytes(good[:40])
        (d / "cut-headers.elf").write_bytes(good[:60])
        (d / "cut-segment.elf").write_bytes(good[:100])
        (d / "far.elf").write_bytes(two_segment_elf([(0, b"a", 1), (0x80000000, b"b", 1)]))
        (d / "memsz.elf").write_bytes(two_segment_elf([(0, b"abcd", 0xffffffff)]))
        raw = self.kernel(100)
        cases = [
            ("a directory", d / "folder", [], f"kernel {d}/folder is a directory, not a regular file"),
            ("/dev/zero", "/dev/zero", [], "kernel /dev/zero is a character device, not a regular file"),
            ("a named pipe", d / "pipe", [], f"kernel {d}/pipe is a named pipe, not a regular file"),
            ("a file whose size is not its content", "/proc/self/status", [],
             "kernel /proc/self/status holds more than the 0 bytes its size gives"),
            *((name, path, [], line) for name, path, line in sys_file_case("kernel ")),
            ("an empty file", d / "empty", [], f"kernel {d}/empty is empty"),
            ("over 1 GiB", d / "big", [], f"kernel {d}/big is larger than 1 GiB, more than a boot image carries"),
            ("an ELF cut in its header", d / "cut-header.elf", [],
             f"kernel {d}/cut-header.elf is an ELF file cut short: its header ends at byte 52, the file at 40"),
            ("an ELF cut in its program headers", d / "cut-headers.elf", [],
             f"kernel {d}/cut-headers.elf is an ELF file cut short: its program header table ends at byte 84, "
             "the file at 60"),
            ("an ELF cut in a segment", d / "cut-segment.elf", [],
             f"kernel {d}/cut-segment.elf is an ELF file cut short: a segment ends at byte 204, the file at 100"),
            ("ELF segments 2 GiB apart", d / "far.elf", [],
             f"kernel {d}/far.elf spans 2147483649 bytes from its lowest segment to its last stored byte, "
             "more than the 1 GiB a boot image carries"),
            ("an ELF segment of 4 GiB", d / "memsz.elf", [],
             f"kernel {d}/memsz.elf needs 4295000063 bytes above the memory base (the 0x8000 text offset, its 4 "
             "bytes and a zero-initialised size of 4294967291), more than 32-bit memory holds"),
            ("a zero-initialised size of 0xffffffff", raw, ["--zero-init-size", "0xffffffff"],
             f"kernel {raw} needs 4295000163 bytes above the memory base (the 0x8000 text offset, its 100 "
             "bytes and a zero-initialised size of 4294967295), more than 32-bit memory holds"),
        ]
        for name, kernel, extra, line in cases:
            with self.subTest(name):
                self.refuse(["--kernel", kernel, "-o", out[0], *extra], line, outputs=out)

    def test_options(self):
        kernel = self.kernel(100)
        out = self.seeded("out.img")
        base = ["--kernel", kernel, "-o", out[0]]
        cases = [
            ("a repeated kernel", base + ["--kernel", kernel], "option --kernel is given twice"),
            ("-o and --output", base + ["--output", out[0]], "option --output is given twice"),
            ("a repeated number", base + ["--zero-init-size", "1", "--zero-init-size", "1"],
             "option --zero-init-size is given twice"),
            ("an unknown option", base + ["--zero-init", "1"], "unknown option --zero-init (see --help)"),
            ("a value missing", base + ["--heap-size"], "option --heap-size needs a value (see --help)"),
            ("a heap above 64 KiB", base + ["--heap-size", "0x10004"],
             'option --heap-size needs a multiple of 4 from 4 to 0x10000, not "0x10004"'),
            ("a heap that is no whole number of words", base + ["--heap-size", "10"],
             'option --heap-size needs a multiple of 4 from 4 to 0x10000, not "10"'),
        ]
        for text in ("", "0x", "-1", "+5", " 5", "5 ", "1e3", "0o10", "0x100000000", "4294967296", "12abc"):
            cases.append((f"the number {text!r}", base + ["--zero-init-size", text],
                          "option --zero-init-size needs a number from 0 to 0xffffffff, decimal or "
                          f'0x-hexadecimal, not "{text}"'))
        for name, args, line in cases:
            with self.subTest(name):
                self.refuse(args, line, outputs=out)

    def test_numbers_are_decimal_or_hexadecimal(self):
        kernel = self.kernel(100)
        for text, value in (("010", 10), ("08", 8), ("0004096", 4096), ("0x10", 16), ("0X1f", 31)):
            with self.subTest(text):
                image = self.pack_ok(kernel, "--zero-init-size", text)
                self.assertEqual(int(self.fields(image)["table.kernel_zero_init_size"], 16), value)

    def test_changing_kernel(self):
        # Grows while the packer reads it: refused, not packed as a mix of two versions.
        kernel = self.dir / "growing.bin"
        kernel.write_bytes(os.urandom(1 << 20) * 64)
        out = self.dir / "out.img"
        done = threading.Event()

        def grow():
            with open(kernel, "ab") as f:
                while not done.is_set():
                    f.write(b"x" * 4096)
                    f.flush()
                    time.sleep(0.0005)

        writer = threading.Thread(target=grow)
        writer.start()
        try:
            time.sleep(0.05)
            result = run_limited(MKIMAGE, "--kernel", kernel, "-o", out, env=self.env)
        finally:
            done.set()
            writer.join()
        self.assert_refused(result, f"tovra-mkimage: kernel {kernel} changed while it was read")
        self.assertFalse(out.exists())

    def test_interrupted_run_leaves_nothing(self):
        kernel = self.kernel(24 << 20)
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name):
                out = self.seeded("out.img")
                listing = sorted(str(p) for p in self.dir.rglob("*"))
                process = subprocess.Popen([MKIMAGE, "--kernel", kernel, "-o", out[0]], env=self.env,
                                           preexec_fn=limited, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                deadline = time.monotonic() + TIME_LIMIT
                while not list(self.tmp.glob("tovra-mkimage.*")) and process.poll() is None:
                    self.assertLess(time.monotonic(), deadline, "no temporary folder appeared")
                    time.sleep(0.01)
                process.send_signal(sig)
                process.communicate(timeout=TIME_LIMIT)
                self.assertEqual(process.returncode, -sig, "the packer finished before the signal")
                self.assertEqual(sorted(str(p) for p in self.dir.rglob("*")), listing, "files were left behind")
                self.assertEqual(out[0].read_bytes(), self.OLD_IMAGE)
                self.assertEqual(out[1].read_bytes(), self.OLD_ELF)


if __name__ == "__main__":
    result = unittest.main(exit=False).result
    sys.exit(1 if not result.wasSuccessful() else SKIPPED if result.skipped else 0)
