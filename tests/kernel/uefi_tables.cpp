// On the UEFI road: the configuration tables the kernel can still reach through the system table that
// /chosen names ("tovra,uefi-system-table"), with the final memory map ("tovra,uefi-mmap-*") telling
// which addresses are memory and, once the runtime map is installed, where a virtual address lies
// physically. Nothing is read outside a range the map lists, so a wrong pointer is reported, not
// followed. On the plain road (no such property) it reports nothing.
#include "report.h"

namespace {

constexpr uint32_t kPageBytes = 4096;

// Small quotients only (descriptor counts, digits): this kernel has no division helper.
uint32_t quotient(uint32_t a, uint32_t b)
{
    uint32_t q = 0;
    while (b != 0 && a >= b) {
        a -= b;
        ++q;
    }
    return q;
}

uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

struct MemoryMap {
    const uint8_t *start = nullptr;
    uint32_t size = 0, descriptor_size = 0;
};

uint32_t chosen_value(const void *tree, int chosen, const char *name, bool *present)
{
    uint32_t length = 0;
    const auto *value = static_cast<const uint8_t *>(dt_property(tree, chosen, name, &length));
    *present = value != nullptr && (length == 4 || length == 8);
    if (!*present)
        return 0;
    return length == 8 ? dt_be32(value + 4) : dt_be32(value); // addresses below 4 GiB
}

// The physical address of [address, address + bytes), or 0 when no range of the map holds it whole:
// physical ranges first, then (for runtime regions given a virtual address) virtual ones.
uint32_t physical(const MemoryMap &map, uint32_t address, uint32_t bytes)
{
    if (map.start == nullptr || map.descriptor_size < 40)
        return 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (uint32_t at = 0; at + map.descriptor_size <= map.size; at += map.descriptor_size) {
            const uint8_t *d = map.start + at;
            if (le32(d + 12) != 0 || le32(d + 28) != 0)
                continue; // above 4 GiB
            const uint64_t base = pass == 0 ? le32(d + 8) : le32(d + 16);
            const uint64_t length = uint64_t(le32(d + 24)) * kPageBytes;
            if (pass == 1 && le32(d + 16) == 0 && le32(d + 20) == 0)
                continue; // no virtual address
            if (address >= base && uint64_t(address) + bytes <= base + length)
                return uint32_t(address - base + le32(d + 8));
        }
    }
    return 0;
}

void report_guid(const char *key, const uint8_t *g)
{
    char text[37];
    int n = 0;
    auto hex = [&](uint32_t value, int digits) {
        for (int i = digits - 1; i >= 0; --i) {
            const uint32_t d = (value >> (4 * i)) & 0xf;
            text[n++] = char(d < 10 ? '0' + d : 'a' + d - 10);
        }
    };
    hex(le32(g), 8);
    text[n++] = '-';
    hex(le16(g + 4), 4);
    text[n++] = '-';
    hex(le16(g + 6), 4);
    text[n++] = '-';
    hex(g[8], 2);
    hex(g[9], 2);
    text[n++] = '-';
    for (int i = 10; i < 16; ++i)
        hex(g[i], 2);
    text[n] = '\0';
    report_text(key, text);
}

} // namespace

extern "C" __attribute__((visibility("hidden"))) void report_uefi_tables()
{
    const void *tree = report_device_tree();
    if (tree == nullptr)
        return;
    const int chosen = dt_find_node(tree, "/chosen");
    if (chosen < 0)
        return;
    bool present = false;
    const uint32_t table = chosen_value(tree, chosen, "tovra,uefi-system-table", &present);
    if (!present)
        return;
    bool have_start, have_size, have_desc;
    MemoryMap map;
    map.start = reinterpret_cast<const uint8_t *>(chosen_value(tree, chosen, "tovra,uefi-mmap-start", &have_start));
    map.size = chosen_value(tree, chosen, "tovra,uefi-mmap-size", &have_size);
    map.descriptor_size = chosen_value(tree, chosen, "tovra,uefi-mmap-desc-size", &have_desc);
    if (!have_start || !have_size || !have_desc || map.size == 0xffffffff) {
        report_text("uefi.memory_map", "missing");
        map.start = nullptr;
    } else {
        report_decimal("uefi.memory_map_descriptors", quotient(map.size, map.descriptor_size));
    }

    // The system table itself is read only where the map lists memory (or unchecked without a map).
    const uint32_t system = map.start ? physical(map, table, 72) : table;
    if (system == 0) {
        report_text("uefi.system_table", "outside the memory map");
        return;
    }
    const auto *st = reinterpret_cast<const uint8_t *>(system);
    if (le32(st) != 0x20494249 || le32(st + 4) != 0x54535953) { // "IBI SYST"
        report_text("uefi.system_table", "bad signature");
        return;
    }
    report_text("uefi.system_table", "ok");
    report_hex("uefi.revision", le32(st + 8));
    const uint32_t count = le32(st + 64);
    const uint32_t entries = le32(st + 68);
    report_decimal("uefi.config_tables", count);
    const uint32_t at = map.start ? physical(map, entries, count * 20) : entries;
    if (count != 0 && at == 0) {
        report_text("uefi.config_table_list", "outside the memory map");
        return;
    }
    for (uint32_t i = 0; i < count && i < 32; ++i) {
        char key[32] = "uefi.config_table.";
        uint32_t n = 18;
        const uint32_t tens = quotient(i, 10);
        if (tens != 0)
            key[n++] = char('0' + tens);
        key[n++] = char('0' + (i - 10 * tens));
        key[n] = '\0';
        report_guid(key, reinterpret_cast<const uint8_t *>(at) + 20 * i);
    }
}

TEST_KERNEL_CHECK(report_uefi_tables);
