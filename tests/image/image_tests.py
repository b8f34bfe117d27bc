#!/usr/bin/env python3
"""Tests of the boot image's layout, the packer and the inspector.

Run with the environment CMake sets: TOVRA_MKIMAGE, TOVRA_INSPECT, TOVRA_MAKE_KERNEL, TOVRA_CORE,
TOVRA_CROSS_PREFIX (the packer's other defaults are compiled in).
"""
import os
import lzma
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import elf_check  # noqa: E402

MKIMAGE = os.environ.get("TOVRA_MKIMAGE", "tovra-mkimage")
INSPECT = os.environ.get("TOVRA_INSPECT", "tovra-inspect")
MAKE_KERNEL = os.environ.get("TOVRA_MAKE_KERNEL", "make-test-kernel")
CORE = os.environ.get("TOVRA_CORE", "")
CROSS = os.environ.get("TOVRA_CROSS_PREFIX", "arm-none-eabi-")
SOURCE_DIR = os.environ.get("TOVRA_SOURCE_DIR", str(pathlib.Path(__file__).resolve().parents[2]))


def run(*args, env=None, check=False):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, env=env, check=check)


def word(data, offset):
    return struct.unpack_from("<I", data, offset)[0]


def two_segment_elf(segments):
    """A 32-bit ARM ELF with one PT_LOAD per (address, bytes, memory size), in the order given."""
    header_bytes = 52 + 32 * len(segments)
    out = b"\x7fELF" + bytes([1, 1, 1]) + bytes(9)
    out += struct.pack("<HHIIIIIHHHHHH", 2, 40, 1, 0x8000, 52, 0, 0x05000000, 52, 32, len(segments), 40, 0, 0)
    offset, bodies = header_bytes, b""
    for address, body, memory in segments:
        out += struct.pack("<IIIIIIII", 1, offset, address, address, len(body), memory, 7, 4)
        offset += len(body)
        bodies += body
    return out + bodies


class Workspace(unittest.TestCase):
    """A fresh directory per test, and helpers that build kernels and images in it."""

    def setUp(self):
        self._dir = tempfile.TemporaryDirectory(prefix="tovra-image-test.")
        self.dir = pathlib.Path(self._dir.name)

    def tearDown(self):
        self._dir.cleanup()

    def kernel(self, length, name=None, elf_zero_init=None):
        path = self.dir / (name or f"kernel-{length}{'.elf' if elf_zero_init is not None else '.bin'}")
        args = [MAKE_KERNEL, path, length]
        if elf_zero_init is not None:
            args += ["--elf", elf_zero_init]
        run(*args, check=True)
        return path

    def pack(self, kernel, *extra, env=None, image=None):
        image = image or self.dir / (pathlib.Path(kernel).stem + ".img")
        result = run(MKIMAGE, "--kernel", kernel, "-o", image, *extra, env=env)
        return result, image

    def pack_ok(self, kernel, *extra, env=None):
        result, image = self.pack(kernel, *extra, env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        return image

    def inspect(self, image, *extra):
        return run(INSPECT, *extra, image)

    def fields(self, image):
        out = self.inspect(image).stdout
        return dict(line.split(" = ", 1) for line in out.splitlines() if " = " in line)

    def shifted_core(self, rodata_bytes, extra_source=""):
        """The image core plus one object: `rodata_bytes` of read-only data, and any other assembly."""
        source = self.dir / f"extra-{rodata_bytes}.s"
        source.write_text(f'\t.section .rodata.test_shift, "aR"\n\t.space {rodata_bytes}, 0x5a\n' + extra_source)
        obj = source.with_suffix(".o")
        core = self.dir / f"core-{rodata_bytes}.o"
        run(CROSS + "as", "-o", obj, source, check=True)
        run(CROSS + "ld", "-r", "-o", core, CORE, obj, check=True)
        env = dict(os.environ, TOVRA_CORE=str(core))
        return env


    def minimal_core(self, extra_source, objects=()):
        """A core of the image headers alone plus `extra_source`; weak stand-ins (stand_ins.S) supply
        the entry points the case does not define, so it does not depend on what the real code does."""
        header = self.dir / "header.o"
        stand_ins = self.dir / "stand_ins.o"
        image_dir = pathlib.Path(SOURCE_DIR) / "image"
        includes = ["-I", image_dir, "-I", pathlib.Path(SOURCE_DIR) / "decompressor"]
        run(CROSS + "gcc", "-c", "-march=armv4", "-marm", *includes, "-o", header, image_dir / "header.S",
            check=True)
        run(CROSS + "gcc", "-c", "-march=armv4", "-marm", *includes, "-o", stand_ins,
            pathlib.Path(__file__).with_name("stand_ins.S"), check=True)
        source = self.dir / "extra.s"
        source.write_text(extra_source)
        obj = self.dir / "extra.o"
        run(CROSS + "as", "-o", obj, source, check=True)
        core = self.dir / "minimal-core.o"
        run(CROSS + "ld", "-r", "-o", core, header, stand_ins, obj, *objects, check=True)
        return dict(os.environ, TOVRA_CORE=str(core))


class KernelSizes(Workspace):
    """Images from kernels of several sizes pass every rule and carry the kernel intact."""

    SIZES = (1, 3, 4, 4097, 65537, 3 * 1024 * 1024 + 7)

    def test_raw_kernels(self):
        for length in self.SIZES:
            with self.subTest(length=length):
                kernel = self.kernel(length)
                image = self.pack_ok(kernel)
                result = self.inspect(image)
                self.assertEqual(result.returncode, 0, result.stderr)
                data = image.read_bytes()
                f = self.fields(image)
                self.assertEqual(int(f["payload.uncompressed_bytes"]), length)
                size_word_addr = int(f["table.size_word_addr"], 16)
                self.assertEqual(word(data, size_word_addr), length)
                self.assertEqual(int(f["table.kernel_zero_init_size"], 16), 0)
                self.assertEqual(len(data) % 0x200, 0)
                self.assertTrue(pathlib.Path(str(image) + ".elf").exists())

    def test_elf_kernel_gives_its_zero_initialised_size(self):
        kernel = self.kernel(10001, elf_zero_init=0x38f50)
        image = self.pack_ok(kernel)
        f = self.fields(image)
        self.assertEqual(int(f["table.kernel_zero_init_size"], 16), 0x38f50)
        self.assertEqual(int(f["payload.uncompressed_bytes"]), 10001)

    def test_elf_segments_make_one_raw_image(self):
        # Two segments with a gap, the first with its own zero-initialised tail inside the gap; the
        # second listed first, to show that the order in the file does not matter.
        a, b = bytes(range(256)) * 4, b"second segment" * 7
        path = self.dir / "two.elf"
        path.write_bytes(two_segment_elf([(0x9000, b, len(b) + 950), (0x8000, a, len(a) + 100)]))
        image = self.pack_ok(path)
        f = self.fields(image)
        data = image.read_bytes()
        stream = data[int(f["payload.start"], 16):int(f["table.size_word_addr"], 16)]
        raw = lzma.decompress(stream, format=lzma.FORMAT_XZ)
        self.assertEqual(raw, a + bytes(0x1000 - len(a)) + b)
        self.assertEqual(int(f["table.kernel_zero_init_size"], 16), 950)

    def test_zero_init_size_option_wins(self):
        kernel = self.kernel(5000, elf_zero_init=0x100)
        image = self.pack_ok(kernel, "--zero-init-size", "0x1234")
        self.assertEqual(int(self.fields(image)["table.kernel_zero_init_size"], 16), 0x1234)

    def test_small_heap_for_tests(self):
        image = self.pack_ok(self.kernel(1000), "--heap-size", "0x1000")
        self.assertEqual(self.inspect(image, "--heap-size", "0x1000").returncode, 0)
        self.assertNotEqual(self.inspect(image).returncode, 0, "a 4 KiB heap passes for the 64 KiB one")
        f = self.fields(image)
        self.assertEqual(int(f["table.heap_size"], 16), 0x1000)
        stack_top = int(f["layout.stack_top"], 16)
        self.assertEqual(int(f["SizeOfImage"], 16), (stack_top + 0x1000 + 0x1ff) & ~0x1ff)


class Mutations(Workspace):
    """Every one-byte change to a header, table, PE or layout field is reported."""

    def setUp(self):
        super().setUp()
        self.image = self.pack_ok(self.kernel(20000))
        self.data = self.image.read_bytes()
        f = self.fields(self.image)
        self.table = int(f["table_offset"], 16)
        self.words = int(f["layout_words"], 16)
        self.payload = int(f["payload.start"], 16)
        self.payload_end = int(f["payload.end"], 16)
        self.handoff = int(f["handoff_stack_word"], 16)

    def mutations(self):
        t, w = self.table, self.words
        return [
            ("MZ", 0x00), ("second MZ instruction", 0x05), ("a header no-op", 0x10),
            ("branch to image_entry", 0x20), ("header_magic", 0x24), ("load_start", 0x28),
            ("load_end", 0x2c), ("byte_order_mark", 0x30), ("table_marker", 0x34),
            ("table_offset", 0x38), ("table_offset, high byte", 0x3b), ("pe_offset", 0x3c),
            ("PE signature", 0x40), ("PE signature padding", 0x43), ("Machine", 0x44),
            ("NumberOfSections", 0x46), ("TimeDateStamp", 0x48), ("SizeOfOptionalHeader", 0x54),
            ("Characteristics", 0x56), ("Magic", 0x58), ("MajorLinkerVersion", 0x5a),
            ("SizeOfCode", 0x5d), ("SizeOfInitializedData", 0x61), ("SizeOfUninitializedData", 0x64),
            ("AddressOfEntryPoint", 0x68), ("AddressOfEntryPoint, high byte", 0x6b),
            ("BaseOfCode", 0x6d), ("BaseOfData", 0x71), ("ImageBase", 0x74),
            ("SectionAlignment", 0x79), ("FileAlignment", 0x7d), ("MajorImageVersion", 0x84),
            ("SizeOfImage", 0x91), ("SizeOfHeaders", 0x95), ("CheckSum", 0x98), ("Subsystem", 0x9c),
            ("DllCharacteristics", 0x9e), ("SizeOfStackReserve", 0xa0), ("LoaderFlags", 0xb0),
            ("NumberOfRvaAndSizes", 0xb4), ("import directory", 0xc0),
            ("base relocation directory size", 0xe4),
            (".text name", 0xe9), (".text VirtualSize", 0xf1), (".text VirtualAddress", 0xf5),
            (".text SizeOfRawData", 0xf9), (".text PointerToRawData", 0xfd),
            (".text NumberOfRelocations", 0x108), (".text Characteristics", 0x10f),
            (".data name", 0x111), (".data VirtualSize", 0x119), (".data VirtualAddress", 0x11d),
            (".data SizeOfRawData", 0x121), (".data PointerToRawData", 0x125),
            (".data Characteristics", 0x137), ("no-op fill", 0x13a), ("zero up to 0x1000", 0x800),
            ("block_words", t), ("KLSZ tag", t + 5), ("size_word_addr", t + 8),
            ("kernel_text_offset", t + 17), ("heap_size", t + 21), ("table end", t + 24),
            ("layout word 0", w), ("layout word 1", w + 4), ("layout word 2", w + 8),
            ("layout word 3", w + 12), ("layout word 4", w + 16), ("layout word 5", w + 20),
            ("layout word 6", w + 24), ("layout word 7", w + 30), ("layout word 8", w + 32),
            ("hand-off stack word", self.handoff),
            ("XZ stream header", self.payload + 2), ("XZ stream flags", self.payload + 7),
            ("XZ block header", self.payload + 13), ("XZ stream footer", self.payload_end - 6),
            ("size word", self.payload_end - 4), ("size word, high byte", self.payload_end - 1),
            ("fill after the payload", self.payload_end),
        ]

    def test_unaltered_image_passes(self):
        result = self.inspect(self.image)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")

    def test_each_mutation_is_reported(self):
        for name, offset in self.mutations():
            with self.subTest(field=name, offset=hex(offset)):
                broken = bytearray(self.data)
                broken[offset] ^= 0x41
                path = self.dir / "broken.img"
                path.write_bytes(broken)
                result = self.inspect(path)
                self.assertEqual(result.returncode, 1, f"{name} altered, yet every rule holds")
                self.assertRegex(result.stderr, r"^tovra-inspect: .+", "no line names the broken rule")

    def test_payload_options_the_decoder_refuses_are_reported(self):
        # The payload swapped for another stream of the same kernel, with the table and layout word 8
        # following the new size word. liblzma decodes an ARM filter with a start offset, the image's
        # decoder refuses it; the control stream differs from it only in that offset.
        raw = bytes(range(0x40, 0x60)) * 300
        kernel = self.dir / "plain-text.bin"
        kernel.write_bytes(raw)
        image = self.pack_ok(kernel)
        f = self.fields(image)
        data = image.read_bytes()
        start, data_start = int(f["payload.start"], 16), int(f["BaseOfData"], 16)
        table, words = int(f["table_offset"], 16), int(f["layout_words"], 16)
        for start_offset, broken in ((0, False), (16, True)):
            with self.subTest(start_offset=start_offset):
                stream = lzma.compress(raw, format=lzma.FORMAT_XZ, check=lzma.CHECK_CRC32, filters=[
                    {"id": lzma.FILTER_ARM, "start_offset": start_offset},
                    {"id": lzma.FILTER_LZMA2, "preset": 9 | lzma.PRESET_EXTREME, "dict_size": 32 << 20}])
                payload = stream + struct.pack("<I", len(raw))
                self.assertLessEqual(start + len(payload), data_start, "no room for the new stream")
                spliced = bytearray(data[:start] + payload + bytes(data_start - start - len(payload)) +
                                    data[data_start:])
                size_word = start + len(stream)
                struct.pack_into("<I", spliced, table + 8, size_word)
                struct.pack_into("<I", spliced, words + 32, (size_word - words - 32) & 0xffffffff)
                path = self.dir / "spliced.img"
                path.write_bytes(spliced)
                result = self.inspect(path)
                if broken:
                    self.assertEqual(result.returncode, 1)
                    self.assertIn("ARM filter has 4 property bytes", result.stderr)
                else:
                    self.assertEqual(result.returncode, 0, result.stderr)

    def test_wrong_length_is_reported(self):
        for name, data in (("cut by one byte", self.data[:-1]), ("one byte added", self.data + b"\0"),
                           ("only the headers", self.data[:0x1000])):
            with self.subTest(name):
                path = self.dir / "broken.img"
                path.write_bytes(data)
                self.assertEqual(self.inspect(path).returncode, 1)


class PeView(Workspace):
    """A PE reader sees a PE32 ARM EFI application with two sections, no imports, no relocations."""

    def test_pefile_reads_an_efi_application(self):
        import pefile
        image = self.pack_ok(self.kernel(30000))
        pe = pefile.PE(str(image))
        self.assertEqual(pe.OPTIONAL_HEADER.Magic, 0x10b)
        self.assertEqual(pe.FILE_HEADER.Machine, 0x1c2)
        self.assertEqual(pe.OPTIONAL_HEADER.Subsystem, 10)
        self.assertEqual([s.Name.rstrip(b"\0") for s in pe.sections], [b".text", b".data"])
        self.assertFalse(hasattr(pe, "DIRECTORY_ENTRY_IMPORT"))
        self.assertFalse(hasattr(pe, "DIRECTORY_ENTRY_BASERELOC"))
        for s in pe.sections:
            self.assertEqual(s.VirtualAddress, s.PointerToRawData)
        text, data = pe.sections
        self.assertTrue(text.VirtualAddress <= pe.OPTIONAL_HEADER.AddressOfEntryPoint < data.VirtualAddress)
        self.assertEqual(data.PointerToRawData + data.SizeOfRawData, len(image.read_bytes()))
        self.assertEqual(pe.OPTIONAL_HEADER.SizeOfImage, data.VirtualAddress + data.Misc_VirtualSize)
        self.assertEqual(pe.get_warnings(), [])

    def test_first_36_bytes_are_nine_instructions(self):
        image = self.pack_ok(self.kernel(100))
        out = run(CROSS + "objdump", "-D", "-b", "binary", "-marm", "--stop-address=36", image,
                  check=True).stdout
        lines = [line.split("\t", 2)[2].strip() for line in out.splitlines()
                 if line.strip()[:1].isalnum() and line.count("\t") >= 2]
        self.assertEqual(len(lines), 9, out)
        self.assertEqual(lines[0:2], ["eor\tr5, r5, #315392\t@ 0x4d000"] * 2)
        for line in lines[2:8]:
            self.assertRegex(line, r"^nop\b.*\(mov r0, r0\)")
        self.assertRegex(lines[8], r"^b\t0x0*1000\b")


class SizeWord(Workspace):
    """The size word is found and read at every alignment of the payload's start."""

    def test_unaligned_size_word(self):
        seen = set()
        for shift in range(4):
            with self.subTest(rodata_bytes=shift):
                env = self.shifted_core(shift)
                image = self.pack_ok(self.kernel(7777), env=env)
                result = self.inspect(image)
                self.assertEqual(result.returncode, 0, result.stderr)
                data = image.read_bytes()
                elf = elf_check.Elf(str(image) + ".elf")
                address = elf.symbol("kernel_payload_size_word")
                seen.add(address % 4)
                self.assertEqual(int(self.fields(image)["table.size_word_addr"], 16), address)
                self.assertEqual(data[address:address + 4], struct.pack("<I", 7777))
                words = elf.symbol("image_layout_words")
                self.assertEqual(words + 32 + word(data, words + 32), address)
        self.assertEqual(len(seen), 4, "the payload did not start at every byte alignment")


class LinkCheck(Workspace):
    """The linked ELF is position independent apart from the GOT, and keeps its alignment rules."""

    def test_images_pass_the_link_check(self):
        # The build's own image: CTest always names it, and the build always makes it.
        sample = pathlib.Path(os.environ["TOVRA_SAMPLE_IMAGE"])
        self.assertTrue(sample.exists(), f"the build's image {sample} is missing")
        for image in (self.pack_ok(self.kernel(4000)), sample):
            with self.subTest(image=str(image)):
                self.assertEqual(elf_check.link_problems(str(image) + ".elf"), [])

    STUB_GLOBALS = ("runtime_virtual_base", "firmware_system_table", "identity_runtime_map", "video_request",
                    "PROCESSOR_STATE_TABLE_GUID", "SCREEN_DESCRIPTION_TABLE_GUID", "stub_settings")

    def test_got_then_stub_globals_open_the_data(self):
        # Keep the payload decoding (normally called by the start-up) so that its GOT entries exist.
        env = self.shifted_core(1, '\t.section .text.resume, "ax"\n\t.word unpack_kernel_image - .\n')
        image = self.pack_ok(self.kernel(4000), env=env)
        self.assertEqual(self.inspect(image).returncode, 0)
        elf_path = str(image) + ".elf"
        self.assertEqual(elf_check.link_problems(elf_path), [])
        elf = elf_check.Elf(elf_path)
        data = image.read_bytes()
        got_start, got_end = elf.symbol("__got_start"), elf.symbol("__got_end")
        self.assertEqual(got_start, elf.section(".data")["addr"])
        got = [word(data, o) for o in range(got_start, got_end, 4)]
        self.assertTrue(any(got), "the decoding code left the GOT empty")
        addresses = {s["value"] for s in elf.symbols if s["shndx"] not in (0, elf_check.SHN_ABS)}
        for entry in got:
            self.assertTrue(entry == 0 or entry in addresses, f"GOT word {entry:#x} names no symbol")
        missing = [n for n in self.STUB_GLOBALS if elf.symbol(n) is None]
        self.assertEqual(missing, [], "EFI stub globals missing from the image")
        placed = [(elf.symbol(n), n) for n in self.STUB_GLOBALS]
        self.assertEqual(sorted(placed), placed, "the EFI stub's globals are out of order")
        for address, name in placed:
            self.assertTrue(got_end <= address < got_start + 0x200, f"{name} at {address:#x}")

    def test_pointer_in_initialised_data_is_caught(self):
        # Kept alive by a position-independent reference from code that the image always keeps.
        env = self.minimal_core('\t.section .data.rel.ro.bad, "aw"\nbad:\t.word image_header\n'
                                '\t.section .text.handoff, "ax"\n\t.word bad - .\n')
        image = self.pack_ok(self.kernel(100), env=env)
        problems = elf_check.link_problems(str(image) + ".elf")
        self.assertTrue(any("against image_header" in p for p in problems), problems)

    def test_absolute_address_in_code_is_caught(self):
        env = self.minimal_core('\t.section .text.handoff, "ax"\n\t.word image_entry\n')
        image = self.pack_ok(self.kernel(100), env=env)
        problems = elf_check.link_problems(str(image) + ".elf")
        self.assertTrue(any("against image_entry" in p for p in problems), problems)

    def test_misaligned_block_fails_the_link(self):
        for name in elf_check.ALIGNED_32:
            with self.subTest(name):
                env = self.minimal_core(f'\t.section .text.hyp, "ax"\n\t.balign 32\n\t.word 0\n'
                                        f'\t.global {name}\n{name}:\n\t.word 0\n')
                result, image = self.pack(self.kernel(100), env=env)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("32-byte boundary", result.stderr)
                self.assertFalse(image.exists())

    def test_static_constructor_fails_the_link(self):
        env = self.minimal_core('\t.section .init_array, "aw"\n\t.word image_entry\n')
        result, image = self.pack(self.kernel(100), env=env)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("static constructors", result.stderr)
        self.assertFalse(image.exists())

    def test_real_entry_wins_over_the_stand_in(self):
        env = self.minimal_core('\t.section .text.uefi_application_entry, "ax"\n'
                                   '\t.global uefi_application_entry\nuefi_application_entry:\n'
                                   '\tmov pc, lr\n')
        image = self.pack_ok(self.kernel(100), env=env)
        elf = elf_check.Elf(str(image) + ".elf")
        entry = [s for s in elf.symbols if s["name"] == "uefi_application_entry"]
        self.assertEqual(len(entry), 1)
        self.assertEqual(entry[0]["bind"], 1, "the weak stand-in entry was taken instead of the real one")
        self.assertEqual(int(self.fields(image)["AddressOfEntryPoint"], 16), entry[0]["value"])
        for name in ("runtime_virtual_base", "identity_runtime_map", "SCREEN_DESCRIPTION_TABLE_GUID"):
            self.assertIsNone(elf.symbol(name), f"{name} came into an image that has no EFI stub")


class UefiRoad(Workspace):
    """UEFI firmware accepts the PE/COFF header, maps the image with its zero-filled tail up to the
    heap's end, and calls AddressOfEntryPoint (a probe application stands in for the EFI stub)."""

    FIRMWARE = "/usr/share/AAVMF/AAVMF32_CODE.fd"

    def test_firmware_starts_the_image(self):
        # scripts/setup installs both: their absence is a broken set-up, not a reason to skip.
        self.assertTrue(os.path.exists(self.FIRMWARE), f"{self.FIRMWARE} is missing")
        self.assertTrue(shutil.which("qemu-system-arm"), "qemu-system-arm is missing")
        probe = self.dir / "efi_probe.o"
        run(CROSS + "gcc", "-c", "-o", probe, pathlib.Path(__file__).with_name("efi_probe.S"), check=True)
        env = self.minimal_core("", objects=[probe])
        image = self.pack_ok(self.kernel(300000), env=env)
        qemu = ["timeout", "60", "qemu-system-arm", "-M", "virt", "-cpu", "cortex-a15", "-m", "512M",
                "-nic", "none", "-nographic", "-bios", self.FIRMWARE, "-kernel", image]
        result = subprocess.run([str(a) for a in qemu], capture_output=True,
                                env=dict(os.environ, QEMU_AUDIO_DRV="none"))
        console = result.stdout.decode(errors="replace")
        self.assertIn("tovra-probe: PE entry reached", console, console)
        self.assertIn("memory past the file is zero up to the heap's end", console, console)
        self.assertEqual(result.returncode, 0, "the machine did not shut down: " + console)


class PackerErrors(Workspace):
    """Bad input gets one line naming the problem, a non-zero exit, and no image."""

    def expect_failure(self, kernel, pattern, *extra, env=None):
        image = self.dir / "out.img"
        result = run(MKIMAGE, "--kernel", kernel, "-o", image, *extra, env=env)
        self.assertNotEqual(result.returncode, 0)
        lines = result.stderr.strip().splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertRegex(lines[0], pattern)
        self.assertFalse(image.exists())
        self.assertFalse(pathlib.Path(str(image) + ".elf").exists())
        self.assertEqual([p.name for p in self.dir.iterdir() if ".tmp." in p.name], [])

    def elf_header(self, cls=1, data=1, machine=40):
        header = b"\x7fELF" + bytes([cls, data, 1]) + bytes(9)
        return header + struct.pack("<HHI", 2, machine, 1) + bytes(64)

    def test_overlapping_segments(self):
        path = self.dir / "overlap.elf"
        path.write_bytes(two_segment_elf([(0x8000, b"x" * 64, 0x100), (0x80f0, b"y" * 64, 64)]))
        self.expect_failure(path, r"segments overlap")

    def test_bad_kernels(self):
        empty = self.dir / "empty"
        empty.write_bytes(b"")
        big = self.dir / "big"
        with open(big, "wb") as f:
            f.truncate(0x100000001)
        cases = [
            ("missing", self.dir / "absent", r"cannot read kernel .*absent"),
            ("empty", empty, r"kernel .*empty is empty"),
            ("over 4 GiB", big, r"larger than 1 GiB, more than a boot image carries"),
        ]
        for name, header in (("64-bit", self.elf_header(cls=2)), ("big-endian", self.elf_header(data=2)),
                             ("x86", self.elf_header(machine=3))):
            path = self.dir / f"elf-{name}"
            path.write_bytes(header)
            cases.append((name + " ELF", path, r"not a 32-bit little-endian ARM"))
        spread = self.dir / "elf-spread"
        spread.write_bytes(two_segment_elf([(0, b"a", 1), (0xffffffff, b"b", 1)]))
        cases.append(("ELF spanning 4 GiB", spread, r"spans 4294967296 bytes .*more than the 1 GiB"))
        no_load = self.dir / "elf-noload"
        no_load.write_bytes(self.elf_header())
        cases.append(("ELF without segments", no_load, r"not a usable ELF"))
        for name, path, pattern in cases:
            with self.subTest(name):
                self.expect_failure(path, pattern)

    def test_link_failure_keeps_the_old_image(self):
        kernel = self.kernel(100)
        image = self.dir / "out.img"
        image.write_bytes(b"old image")
        result = run(MKIMAGE, "--kernel", kernel, "-o", image, "--core", self.dir / "no-core.o")
        self.assertNotEqual(result.returncode, 0)
        self.assertRegex(result.stderr.strip(), r"^tovra-mkimage: linking the image failed: [^\n]+$")
        self.assertEqual(image.read_bytes(), b"old image")

    def test_link_failure(self):
        self.expect_failure(self.kernel(100), r"^tovra-mkimage: linking the image failed: .*no-core\.o",
                            "--core", self.dir / "no-core.o")

    def test_image_that_breaks_a_rule_is_refused(self):
        # Links fine, but puts a stray word into the zero area after the PE/COFF header.
        env = self.minimal_core('\t.section .image_header, "ax"\n\t.word 0x12345678\n')
        image = self.dir / "out.img"
        result = run(MKIMAGE, "--kernel", self.kernel(100), "-o", image, env=env)
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr, r"^tovra-mkimage: broken image: 4 non-zero bytes between the PE/COFF header")
        self.assertFalse(image.exists())
        self.assertEqual([p.name for p in self.dir.iterdir() if ".tmp." in p.name or p.suffix == ".elf"], [])

    def test_bad_heap_size(self):
        self.expect_failure(self.kernel(100), r"--heap-size", "--heap-size", "0x20000")


# CTest's code for a run that skipped a test (SKIP_RETURN_CODE in CMakeLists.txt): a skip shows as
# skipped there instead of as a pass.
SKIPPED = 77

if __name__ == "__main__":
    program = unittest.main(exit=False)
    result = program.result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(SKIPPED if result.skipped else 0)
