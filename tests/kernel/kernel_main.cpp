// The test kernel's report: entry registers and state, system control register, processor, own
// address, CRC-32 of its own image, the /chosen properties this system cares about, then the checks
// that other files register, then power-off with the result as exit code.
#include "console.h"
#include "report.h"

extern "C" {
#pragma GCC visibility push(hidden)
extern const uint8_t _start[];
extern const uint8_t __crc_word[];
void run_report_checks();
[[noreturn]] void power_off(uint32_t code);
#pragma GCC visibility pop
}

// kernel_main only reads this, so it must be filled before kernel_main is called. Its own section
// keeps it apart from ordinary zero-initialised data.
__attribute__((section(".noinit.entry_state"))) kernel_entry_state entry_state;

namespace {

bool failed = false;
const void *device_tree = nullptr;

uint32_t crc_table[256];

} // namespace

// Rebuilds the table on every call, so callers need no set-up step and no table has to sit in the
// image. An empty range gives 0; `begin` must not lie past `end`, since the loop stops only on
// equality.
uint32_t crc32_of(const uint8_t *begin, const uint8_t *end)
{
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i;
        // The mask 0 - (r & 1) is all ones when the low bit is set and zero otherwise, which
        // applies the polynomial without a branch. For i = 128, seven shifts leave 1 and the
        // eighth gives 0xedb88320.
        for (int bit = 0; bit < 8; ++bit)
            r = (r >> 1) ^ (0xedb88320u & (0u - (r & 1)));
        crc_table[i] = r;
    }
    uint32_t crc = 0xffffffffu;
    for (const uint8_t *p = begin; p != end; ++p)
        crc = crc_table[(crc ^ *p) & 0xff] ^ (crc >> 8);
    return ~crc;
}

namespace {

// Reads byte by byte, so `p` needs no alignment: 78 56 34 12 gives 0x12345678. The cast keeps a
// top byte of 0x80 or more from being shifted into the sign bit of an int.
uint32_t read_le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

const char *mode_name(uint32_t mode)
{
    switch (mode) {
    case 0x10: return "usr";
    case 0x11: return "fiq";
    case 0x12: return "irq";
    case 0x13: return "svc";
    case 0x16: return "mon";
    case 0x17: return "abt";
    case 0x1a: return "hyp";
    case 0x1b: return "und";
    case 0x1f: return "sys";
    default: return "unknown";
    }
}

uint32_t read_hsctlr()
{
    uint32_t value;
    // The assembler is raised to ARMv7 with the virtualization extension for this one instruction,
    // then put back to ARMv4 so that later code is still held to the older set.
    asm volatile(".arch armv7-a\n\t.arch_extension virt\n\tmrc p15, 4, %0, c1, c0, 0\n\t.arch armv4"
                 : "=r"(value));
    return value;
}

// A property of /chosen: strings as text, anything else as a hex number of its cells.
void report_chosen(const void *tree, int chosen, const char *name, bool text)
{
    uint32_t length = 0;
    const auto *value = static_cast<const uint8_t *>(dt_property(tree, chosen, name, &length));
    char key[64] = "chosen.";
    size_t k = 7;
    // Copies at most 56 characters after the 7 of the prefix, leaving the last byte for the
    // terminator; a longer name is cut short.
    for (const char *n = name; *n && k < sizeof key - 1; ++n)
        key[k++] = *n;
    key[k] = '\0';
    if (value == nullptr) {
        report_text(key, "absent");
    } else if (text) {
        report_text(key, reinterpret_cast<const char *>(value));
    } else if (length == 8) {
        // The high cell comes first: 00 00 00 00 48 00 00 00 is high 0, low 0x48000000.
        report_hex64(key, dt_be32(value), dt_be32(value + 4));
    } else if (length == 4) {
        report_hex(key, dt_be32(value));
    } else {
        report_decimal(key, length); // an unexpected width: its length tells what went wrong
    }
}

} // namespace

const void *report_device_tree() { return device_tree; }

uint32_t read_midr()
{
    uint32_t value;
    asm volatile("mrc p15, 0, %0, c0, c0, 0" : "=r"(value));
    return value;
}

uint32_t read_sctlr()
{
    uint32_t value;
    asm volatile("mrc p15, 0, %0, c1, c0, 0" : "=r"(value));
    return value;
}
void report_failure() { failed = true; }

extern "C" [[noreturn]] void kernel_main()
{
    const kernel_entry_state &e = entry_state;
    // The order matters: r2 is read through only once it is known to be non-zero and word-aligned.
    // Without the device-tree magic, device_tree stays null and the tree lines below are skipped.
    if (e.r2 != 0 && (e.r2 & 3) == 0 && dt_be32(reinterpret_cast<const void *>(e.r2)) == 0xd00dfeed)
        device_tree = reinterpret_cast<const void *>(e.r2);
    console_init(device_tree, e.r1, read_midr());

    console_puts("\nTOVRA-TEST-KERNEL-REPORT begin\n");
    report_hex("r0", e.r0);
    report_hex("r1", e.r1);
    report_hex("r2", e.r2);
    report_hex("cpsr", e.cpsr);
    // For example, 0x1d3 is svc mode (0x13) with abort, irq and fiq masked, in arm state.
    const uint32_t mode = e.cpsr & 0x1f;
    report_text("mode", mode_name(mode));
    report_text("irq", (e.cpsr & 0x80) ? "masked" : "unmasked");
    report_text("fiq", (e.cpsr & 0x40) ? "masked" : "unmasked");
    report_text("abort", (e.cpsr & 0x100) ? "masked" : "unmasked");
    report_text("state", (e.cpsr & 0x20) ? "thumb" : "arm");
    if (mode != 0x10 && mode != 0x1f)
        report_hex("spsr", e.spsr);
    // HYP mode has its own control register, so SCTLR would describe the MMU and cache of the
    // wrong mode there.
    const uint32_t control = mode == 0x1a ? read_hsctlr() : read_sctlr();
    report_hex(mode == 0x1a ? "hsctlr" : "sctlr", control);
    report_text("mmu", (control & 1) ? "on" : "off");
    report_text("dcache", (control & 4) ? "on" : "off");
    report_hex("midr", read_midr());
    report_hex("address", e.address);
    if (e.has_counter) {
        report_hex64("cntvct", e.counter_high, e.counter_low);
        uint32_t frequency;
        asm volatile("mrc p15, 0, %0, c14, c0, 0" : "=r"(frequency)); // CNTFRQ
        report_decimal("cntfrq", frequency);
    }

    const uint32_t stored = read_le32(__crc_word);
    // The sum stops before the stored word, which cannot cover itself, while the size below counts
    // its 4 bytes too.
    const uint32_t actual = crc32_of(_start, __crc_word);
    report_hex("crc_stored", stored);
    report_hex("crc_actual", actual);
    report_text("crc", stored == actual ? "ok" : "bad");
    if (stored != actual)
        report_failure();
    report_hex("size", uint32_t(__crc_word + 4 - _start));

    report_text("dtb", device_tree ? "yes" : "no");
    if (device_tree) {
        uint32_t length = 0;
        const char *compatible = static_cast<const char *>(dt_property(device_tree, 0, "compatible", &length));
        report_text("dt.compatible", compatible != nullptr && length != 0 ? compatible : "absent");
        const int chosen = dt_find_node(device_tree, "/chosen");
        report_text("chosen", chosen >= 0 ? "yes" : "no");
        if (chosen >= 0) {
            report_chosen(device_tree, chosen, "bootargs", true);
            // Fixed-width arrays rather than pointers, so the table holds no addresses that would
            // need relocating.
            static const char names[][28] = {
                "tovra,initrd-start", "tovra,initrd-end", "tovra,uefi-system-table",
                "tovra,uefi-mmap-start", "tovra,uefi-mmap-size", "tovra,uefi-mmap-desc-size",
                "tovra,uefi-mmap-desc-ver"};
            for (const auto &name : names)
                report_chosen(device_tree, chosen, name, false);
        }
    }

    // Runs before the status line because a check may still call report_failure.
    run_report_checks();

    report_text("status", failed ? "fail" : "pass");
    console_puts("TOVRA-TEST-KERNEL-REPORT end\n");
    power_off(failed ? 1 : 0);
}
