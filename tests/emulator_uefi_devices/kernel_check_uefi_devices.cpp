// On the UEFI road: what the screen description, the TPM log copy and the random seed tables hold, read
// through the system table that /chosen names. Addresses are taken only where the final memory map
// lists memory, so a wrong pointer is reported, not followed. Without these tables it reports nothing.
#include "report.h"

namespace {

// Finds the UEFI system table through /chosen, searches its configuration table for three GUIDs
// and reports what the matching tables hold. Control starts in report_uefi_device_tables, which
// fills one Tables object with the memory map and the entry array. The map has to be in place
// first, because physical() uses it to turn table addresses into readable ones. vendor_table then
// looks up an address, table_bytes checks and translates it, and a report function decodes the
// bytes by offset. Table pointers are read as 32-bit values, and 0 stands for "not found" in the
// lookups.
constexpr uint32_t kPageBytes = 4096;

// Reads byte by byte, so p needs no alignment. The top byte is widened to unsigned first, since
// shifting 0x80 or more by 24 would reach the sign bit of an int.
uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

struct MemoryMap {
    const uint8_t *start = nullptr;
    uint32_t size = 0, descriptor_size = 0;
};

// Device tree cells are big-endian, so an 8-byte value has its low half second: 00 00 00 00 48 00
// 00 00 gives 0x48000000. The high half is dropped. An absent property and one of another length
// both give 0.
uint32_t chosen_word(const void *tree, int chosen, const char *name)
{
    uint32_t length = 0;
    const auto *value = static_cast<const uint8_t *>(dt_property(tree, chosen, name, &length));
    if (value == nullptr || (length != 4 && length != 8))
        return 0;
    return length == 8 ? dt_be32(value + 4) : dt_be32(value);
}

// The physical address of [address, address + bytes) when one range of the map holds it whole,
// physically or (for a runtime region that has one) virtually; else 0.
uint32_t physical(const MemoryMap &map, uint32_t address, uint32_t bytes)
{
    // Physical ranges are tried over the whole map before virtual ones, so an address that fits
    // both ways is taken as physical. With a virtual start of 0xc0000000 and a physical start of
    // 0x40000000, 0xc0000123 becomes 0x40000123.
    for (int pass = 0; pass < 2; ++pass) {
        // Steps by the firmware's descriptor size, which may exceed the 40 bytes decoded here. A
        // size of 0 would loop for ever; the caller rules that out.
        for (uint32_t at = 0; at + map.descriptor_size <= map.size; at += map.descriptor_size) {
            const uint8_t *d = map.start + at;
            // Skips ranges whose physical start or page count needs more than 32 bits, and in the
            // second pass those without a virtual start.
            if (le32(d + 12) != 0 || le32(d + 28) != 0 || (pass == 1 && le32(d + 16) == 0))
                continue;
            const uint64_t base = le32(d + (pass == 0 ? 8 : 16));
            // The sums are 64-bit so that a range ending at 4 GiB does not wrap to 0.
            if (address >= base && uint64_t(address) + bytes <= base + uint64_t(le32(d + 24)) * kPageBytes)
                return uint32_t(address - base + le32(d + 8));
        }
    }
    return 0;
}

// GUIDs in their stored byte order.
constexpr uint8_t kScreenGuid[16] = {0x0a, 0xc2, 0x3f, 0xe0, 0xdc, 0x85, 0x6e, 0x40,
                                     0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95};
constexpr uint8_t kTpmLogGuid[16] = {0xb0, 0x9c, 0x79, 0xb7, 0xa2, 0xec, 0x43, 0x49,
                                     0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa};
constexpr uint8_t kRngSeedGuid[16] = {0xbc, 0xe5, 0xe1, 0x1c, 0xeb, 0x7c, 0xf2, 0x42,
                                      0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b};

struct Tables {
    MemoryMap map;
    const uint8_t *entries = nullptr;
    uint32_t count = 0;
};

// The VendorTable of the entry with `guid`, or 0.
uint32_t vendor_table(const Tables &tables, const uint8_t *guid)
{
    for (uint32_t i = 0; i < tables.count; ++i) {
        // A 32-bit configuration table entry is 20 bytes: the GUID, then the 4-byte pointer. The
        // first match wins, and a null pointer in it looks the same as no entry.
        const uint8_t *entry = tables.entries + 20 * i;
        uint32_t b = 0;
        while (b < 16 && entry[b] == guid[b])
            ++b;
        if (b == 16)
            return le32(entry + 16);
    }
    return 0;
}

// A table's bytes, `bytes` long, or null (reported) when the map does not hold them.
const uint8_t *table_bytes(const Tables &tables, uint32_t vendor, uint32_t bytes, const char *key)
{
    const uint32_t at = physical(tables.map, vendor, bytes);
    if (at == 0) {
        report_text(key, "outside the memory map");
        report_failure();
        return nullptr;
    }
    return reinterpret_cast<const uint8_t *>(at);
}

bool zero(const uint8_t *p, uint32_t bytes)
{
    for (uint32_t i = 0; i < bytes; ++i) {
        if (p[i] != 0)
            return false;
    }
    return true;
}

void append_number(char *text, uint32_t *n, uint32_t value)
{
    char digits[4];
    uint32_t count = 0;
    // Divides by repeated subtraction and collects digits from the lowest up: 24 leaves 4 with
    // tens = 2, then 2, and the loop below writes them back in reverse as "24". The do loop makes
    // 0 print as "0".
    do {
        uint32_t tens = 0;
        while (value >= 10) {
            value -= 10;
            ++tens;
        }
        digits[count++] = char('0' + value);
        value = tens;
    } while (value != 0 && count < 4);
    while (count != 0)
        text[(*n)++] = digits[--count];
}

void report_screen(const uint8_t *s)
{
    report_hex("screen.display_type", s[0x0f]);
    report_decimal("screen.width", le16(s + 0x12));
    report_decimal("screen.height", le16(s + 0x14));
    report_decimal("screen.bits_per_pixel", le16(s + 0x16));
    // The frame base is split: its high word lies at 0x3a, apart from the low word at 0x18.
    report_hex64("screen.frame_base", le32(s + 0x3a), le32(s + 0x18));
    report_decimal("screen.line_length", le16(s + 0x24));
    report_decimal("screen.frame_size", le32(s + 0x1c));
    // The size must be line length times height, as in 3200 * 600 = 1920000. The cast keeps the
    // product of two 16-bit values out of signed int.
    report_text("screen.frame_size_check", le32(s + 0x1c) == uint32_t(le16(s + 0x24)) * le16(s + 0x14) ? "ok" : "bad");
    // Sizes and positions as "r8@16,g8@8,b8@0,x8@24".
    char format[40];
    // Four size and position byte pairs start at 0x26. The longest text, with three digits in each
    // number, is 35 characters and the terminator, which fits the 40 bytes.
    uint32_t n = 0;
    const char letters[4] = {'r', 'g', 'b', 'x'};
    for (uint32_t c = 0; c < 4; ++c) {
        if (c != 0)
            format[n++] = ',';
        format[n++] = letters[c];
        append_number(format, &n, s[0x26 + 2 * c]);
        format[n++] = '@';
        append_number(format, &n, s[0x27 + 2 * c]);
    }
    format[n] = '\0';
    report_text("screen.format", format);
    report_decimal("screen.fixed_one", le16(s + 0x32));
    report_hex("screen.capabilities", le32(s + 0x36));
    // These 29 bytes are the ones not reported above, so together the checks account for the whole
    // 64-byte block.
    const bool zeros = zero(s, 15) && zero(s + 0x10, 2) && zero(s + 0x20, 4) && zero(s + 0x2e, 4) &&
                       zero(s + 0x34, 2) && zero(s + 0x3e, 2);
    report_text("screen.zero_bytes", zeros ? "ok" : "bad");
}

constexpr uint32_t kEventHeaderBytes = 32;

// Length of the crypto-agile event at `e`, from the Spec ID event's digest sizes; 0 when unknown.
uint32_t agile_length(const uint8_t *e, const uint8_t *spec_id, uint32_t algorithms)
{
    if (le32(e + 8) != algorithms)
        return 0;
    // Digests start after three words, the last being their count. With digests of 20 and 32
    // bytes, at goes 12, 34, 68; the event size is read there, and 10 bytes of event data give 68
    // + 4 + 10 = 82.
    uint32_t at = 12;
    for (uint32_t d = 0; d < algorithms; ++d) {
        const uint16_t id = le16(e + at);
        uint32_t entry = 0;
        while (entry < algorithms && le16(spec_id + 60 + 4 * entry) != id)
            ++entry;
        if (entry == algorithms)
            return 0;
        at += 2 + le16(spec_id + 62 + 4 * entry);
    }
    return at + 4 + le32(e + at);
}

// The copy's header, and a walk over its events that must end exactly at its end.
void report_tpm_log(const Tables &tables, uint32_t vendor)
{
    // The size is in the header, so the header is mapped by itself first and the whole copy
    // afterwards.
    const uint8_t *header = table_bytes(tables, vendor, 12, "tpm.copy");
    if (header == nullptr)
        return;
    const uint32_t size = le32(header);
    const uint8_t *copy = table_bytes(tables, vendor, 12 + size, "tpm.copy");
    if (copy == nullptr)
        return;
    // The log follows 9 header bytes, so the 12 + size bytes mapped leave 3 after its end, which
    // tpm.tail examines.
    const uint8_t *log = copy + 9;
    report_decimal("tpm.version", copy[8]);
    report_decimal("tpm.size", size);
    report_decimal("tpm.final_events_size", le32(copy + 4));
    report_text("tpm.tail", zero(log + size, 3) ? "zero" : "not zero");
    if (size < kEventHeaderBytes) {
        report_text("tpm.first_event", size == 0 ? "none" : "short");
        return;
    }
    const uint32_t first_size = le32(log + 28);
    // The order matters: both size checks come before the reads at log + 32 and beyond. 32 + 28 =
    // 60 bytes also cover the algorithm count at log + 56.
    const bool spec_id = le32(log) == 0 && le32(log + 4) == 3 && zero(log + 8, 20) && first_size >= 28 &&
                         size >= kEventHeaderBytes + 28 && le32(log + 32) == 0x63657053 && // "Spec"
                         le32(log + 36) == 0x20444920 && le32(log + 40) == 0x6e657645 && // " ID Even"
                         le32(log + 44) == 0x00333074;                                   // "t03\0"
    report_text("tpm.first_event", spec_id ? "spec_id" : "other");
    const uint32_t algorithms = spec_id ? le32(log + 56) : 0;
    if (spec_id)
        report_decimal("tpm.algorithms", algorithms);
    // The first event has the fixed 32-byte header even in a crypto-agile log, so it is stepped
    // over here and counted in advance.
    uint32_t at = kEventHeaderBytes + first_size;
    uint32_t events = 1;
    while (at < size && at + 12 <= size) {
        const uint32_t length = copy[8] == 2 ? agile_length(log + at, log, algorithms)
                                             : kEventHeaderBytes + le32(log + at + 28);
        // Stopping early leaves at short of size, which makes tpm.walk "bad"; so does a remainder
        // of fewer than 12 bytes.
        if (length == 0 || length > size - at)
            break;
        at += length;
        ++events;
    }
    report_decimal("tpm.events", events);
    report_text("tpm.walk", at == size ? "ok" : "bad");
}

void report_seed(const Tables &tables, uint32_t vendor)
{
    const uint8_t *header = table_bytes(tables, vendor, 4, "rng.seed");
    if (header == nullptr)
        return;
    const uint32_t size = le32(header);
    const uint8_t *seed = table_bytes(tables, vendor, 4 + size, "rng.seed");
    if (seed == nullptr)
        return;
    report_decimal("rng.size", size);
    // The checksum covers the seed bytes alone, without the size word before them.
    report_hex("rng.crc", crc32_of(seed + 4, seed + 4 + size));
    // Compares each byte with the first, so a seed of 0 or 1 bytes counts as "constant".
    bool constant = true;
    for (uint32_t i = 1; i < size; ++i)
        constant = constant && seed[4 + i] == seed[4];
    report_text("rng.bytes", constant ? "constant" : "varied");
}

} // namespace

extern "C" __attribute__((visibility("hidden"))) void report_uefi_device_tables()
{
    const void *tree = report_device_tree();
    const int chosen = tree != nullptr ? dt_find_node(tree, "/chosen") : -1;
    if (chosen < 0)
        return;
    const uint32_t system_table = chosen_word(tree, chosen, "tovra,uefi-system-table");
    Tables tables;
    tables.map.start = reinterpret_cast<const uint8_t *>(chosen_word(tree, chosen, "tovra,uefi-mmap-start"));
    tables.map.size = chosen_word(tree, chosen, "tovra,uefi-mmap-size");
    tables.map.descriptor_size = chosen_word(tree, chosen, "tovra,uefi-mmap-desc-size");
    // A missing property arrives here as 0, so a boot without these properties ends quietly. 40
    // bytes is the part of a descriptor that physical() relies on.
    if (system_table == 0 || tables.map.start == nullptr || tables.map.descriptor_size < 40)
        return;
    // A 32-bit system table is 72 bytes long, with the entry count at 64 and the pointer to the
    // entries at 68.
    const uint32_t st = physical(tables.map, system_table, 72);
    if (st == 0)
        return;
    tables.count = le32(reinterpret_cast<const uint8_t *>(st) + 64);
    // The pointer goes through the map too, since it may hold a virtual address by now.
    const uint32_t entries = physical(tables.map, le32(reinterpret_cast<const uint8_t *>(st) + 68), tables.count * 20);
    if (entries == 0)
        return;
    tables.entries = reinterpret_cast<const uint8_t *>(entries);

    if (const uint32_t vendor = vendor_table(tables, kScreenGuid)) {
        if (const uint8_t *screen = table_bytes(tables, vendor, 64, "screen"))
            report_screen(screen);
    }
    if (const uint32_t vendor = vendor_table(tables, kTpmLogGuid))
        report_tpm_log(tables, vendor);
    if (const uint32_t vendor = vendor_table(tables, kRngSeedGuid))
        report_seed(tables, vendor);
}

TEST_KERNEL_CHECK(report_uefi_device_tables);
