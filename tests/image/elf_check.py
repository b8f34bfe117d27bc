"""Reads a linked boot image ELF (linked with --emit-relocs) and checks that it is position independent:
every relocation the link resolved is PC- or GOT-relative, except in the places that hold link-time
constants on purpose (the headers, the image table and the layout words); the GOT opens the initialised
data; there are no static constructors and no dynamic sections; the vector tables and the closing block
of mmu_switch_on lie on 32-byte boundaries.
"""
import struct

SHT_SYMTAB, SHT_REL, SHT_RELA, SHT_DYNAMIC = 2, 9, 4, 6
SHN_ABS = 0xfff1

# Relocation types whose result does not depend on where the image is loaded.
POSITION_INDEPENDENT = {
    0,    # NONE
    1,    # PC24
    3,    # REL32
    4,    # LDR_PC_G0
    24,   # GOTOFF32
    25,   # BASE_PREL
    26,   # GOT_BREL
    27,   # PLT32
    28,   # CALL
    29,   # JUMP24
    40,   # V4BX
    42,   # PREL31
    45,   # MOVW_PREL_NC
    46,   # MOVT_PREL
    56,   # REL32_NOI
    96,   # GOT_PREL
} | set(range(57, 70))  # ALU/LDR/LDRS/LDC_PC_G* groups

ALIGNED_32 = ("kernel_entry_vectors", "hyp_service_vectors", "mmu_switch_on_tail")


class Elf:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:4] != b"\x7fELF" or d[4] != 1 or d[5] != 1:
            raise ValueError(f"{path} is not a 32-bit little-endian ELF")
        (self.type, self.machine, _, self.entry, _, shoff, _, _, _, _, shentsize, shnum,
         shstrndx) = struct.unpack_from("<HHIIIIIHHHHHH", d, 16)
        self.sections = []
        for i in range(shnum):
            name, stype, flags, addr, off, size, link, info, align, entsize = struct.unpack_from(
                "<IIIIIIIIII", d, shoff + i * shentsize)
            self.sections.append(dict(name_off=name, type=stype, flags=flags, addr=addr, offset=off,
                                      size=size, link=link, info=info, entsize=entsize))
        strtab = self.sections[shstrndx]
        for s in self.sections:
            s["name"] = self._string(strtab, s["name_off"])
        self.symbols = []
        for s in self.sections:
            if s["type"] == SHT_SYMTAB:
                names = self.sections[s["link"]]
                for o in range(s["offset"], s["offset"] + s["size"], 16):
                    name, value, size, info, other, shndx = struct.unpack_from("<IIIBBH", d, o)
                    self.symbols.append(dict(name=self._string(names, name), value=value, size=size,
                                             bind=info >> 4, shndx=shndx))

    def _string(self, table, offset):
        start = table["offset"] + offset
        return self.data[start:self.data.index(b"\0", start)].decode()

    def symbol(self, name):
        """The value of a global, or of the only local of that name; None when absent."""
        found = [s for s in self.symbols if s["name"] == name]
        globals_ = [s for s in found if s["bind"] != 0]
        pick = globals_ or found
        return pick[0]["value"] if pick else None

    def section(self, name):
        return next((s for s in self.sections if s["name"] == name), None)

    def relocations(self):
        """(place, type, symbol) for every relocation kept by --emit-relocs."""
        for s in self.sections:
            if s["type"] != SHT_REL:
                continue
            symtab = self.sections[s["link"]]
            for o in range(s["offset"], s["offset"] + s["size"], 8):
                place, info = struct.unpack_from("<II", self.data, o)
                index = info >> 8
                sym = struct.unpack_from("<IIIBBH", self.data, symtab["offset"] + 16 * index)
                names = self.sections[symtab["link"]]
                yield place, info & 0xff, dict(name=self._string(names, sym[0]) or "(section)",
                                               shndx=sym[5])


def link_problems(path):
    elf = Elf(path)
    problems = []
    sym = elf.symbol

    # Places that hold link addresses on purpose and that nothing relocates.
    constant_places = [(0, 0x1000), (sym("__image_table_start"), sym("__image_table_end"))]
    words = [s["value"] for s in elf.symbols if s["name"] == "image_layout_words"]
    constant_places += [(w, w + 36) for w in words]
    if not words:
        problems.append("no image_layout_words symbol")

    for place, rtype, target in elf.relocations():
        if rtype in POSITION_INDEPENDENT:
            continue
        if rtype == 2 and target["shndx"] == SHN_ABS:
            continue  # a constant, not an address
        if rtype == 2 and any(lo <= place < hi for lo, hi in constant_places):
            continue
        problems.append(f"relocation type {rtype} at {place:#x} against {target['name']}: "
                        "the word would hold a link address that nothing fixes up")

    for s in elf.sections:
        if s["type"] in (SHT_DYNAMIC, SHT_RELA) or (s["type"] == SHT_REL and s["flags"] & 2):
            problems.append(f"section {s['name']} makes the image dynamic")
        if any(s["name"].startswith(p) for p in (".init_array", ".ctors", ".preinit_array", ".fini_array",
                                                 ".dtors")) and s["size"]:
            problems.append(f"static constructors or destructors in {s['name']}")
    data = elf.section(".data")
    if data is None or sym("__got_start") != data["addr"]:
        problems.append("the GOT does not open the initialised data")
    got = sym("_GLOBAL_OFFSET_TABLE_")
    if got is not None and not (sym("__got_start") <= got <= sym("__got_end")):
        problems.append(f"_GLOBAL_OFFSET_TABLE_ at {got:#x} lies outside the GOT")
    for name in ALIGNED_32:
        value = sym(name)
        if value is not None and value % 32:
            problems.append(f"{name} at {value:#x} is not on a 32-byte boundary")
    return problems
