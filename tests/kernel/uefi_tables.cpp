// On the UEFI road: the configuration tables the kernel can still reach through the system table that
// /chosen names ("tovra,uefi-system-table"), with the final memory map ("tovra,uefi-mmap-*") telling
// which addresses are memory and, once the runtime map is installed, where a virtual address lies
// physically. Nothing is read outside a range the map lists, so a wrong pointer is reported, not
// followed. On the plain road (no such property) it reports nothing.
#include "report.h"

extern "C" {
#pragma GCC visibility push(hidden)
extern const uint8_t _start[];
extern const uint8_t __bss_end[];
#pragma GCC visibility pop
}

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
uint64_t le64(const uint8_t *p) { return le32(p) | uint64_t(le32(p + 4)) << 32; }

constexpr uint32_t kLoaderData = 2;
constexpr uint32_t kMemoryTypes = 15; // reserved up to persistent memory
constexpr uint32_t kMappedIo = 11, kMappedIoPorts = 12;
constexpr uint64_t kRuntime = uint64_t(1) << 63;
constexpr uint64_t kRuntimeVirtualBase = 0x20000000;
constexpr uint32_t kReservationBelowKernel = 0x5000, kReservationBytes = 0x2000000;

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

struct Descriptor {
    uint32_t type;
    uint64_t physical, virtual_start, bytes, attribute;
};

template <typename Visit> void each_descriptor(const MemoryMap &map, Visit visit)
{
    for (uint32_t at = 0; at + map.descriptor_size <= map.size; at += map.descriptor_size) {
        const uint8_t *d = map.start + at;
        const Descriptor descriptor{le32(d), le64(d + 8), le64(d + 16), le64(d + 24) << 12, le64(d + 32)};
        if (!visit(descriptor))
            return;
    }
}

// Whether [start, end) lies whole in descriptors of `type` (adjacent ones may share it).
bool covered_by(const MemoryMap &map, uint64_t start, uint64_t end, uint32_t type)
{
    while (start < end) {
        bool found = false;
        each_descriptor(map, [&](const Descriptor &d) {
            if (d.type == type && d.physical <= start && start < d.physical + d.bytes) {
                start = d.physical + d.bytes;
                found = true;
            }
            return !found;
        });
        if (!found)
            return false;
    }
    return true;
}

// Which rule the runtime descriptors' virtual addresses follow, all of them together.
const char *runtime_layout(const MemoryMap &map, uint32_t *count)
{
    bool packed = true, identity = true, zero = true;
    uint64_t base = kRuntimeVirtualBase;
    *count = 0;
    each_descriptor(map, [&](const Descriptor &d) {
        if ((d.attribute & kRuntime) == 0)
            return true;
        ++*count;
        const uint64_t frame_offset = d.physical & 0xffff;
        const uint64_t size = d.bytes + frame_offset;
        const uint64_t alignment = (d.physical & 0x1fffff) == 0 && size >= 0x200000 ? 0x200000 : 0x10000;
        base = (base + alignment - 1) & ~(alignment - 1);
        packed = packed && d.virtual_start == base + frame_offset;
        identity = identity && d.virtual_start == d.physical;
        zero = zero && d.virtual_start == 0;
        base += size;
        return true;
    });
    if (*count == 0)
        return "none";
    return packed ? "packed" : identity ? "identity" : zero ? "zero" : "unexpected";
}

void report_memory_map(const MemoryMap &map, const void *tree, uint32_t tree_address)
{
    uint32_t index = 0;
    bool sane = true;
    uint64_t top = 0;
    each_descriptor(map, [&](const Descriptor &d) {
        if (d.type >= kMemoryTypes || d.bytes == 0 || (d.physical & 0xfff) != 0) {
            sane = false;
            return false;
        }
        if (d.type != kMappedIo && d.type != kMappedIoPorts && d.physical + d.bytes > top)
            top = d.physical + d.bytes;
        ++index;
        return true;
    });
    if (!sane) {
        report_decimal("uefi.memory_map_bad_descriptor", index);
        report_failure();
    }
    report_text("uefi.memory_map_check", sane ? "ok" : "bad");
    report_hex64("uefi.memory_top", uint32_t(top >> 32), uint32_t(top));

    auto in_loader_data = [&](const char *key, uint64_t start, uint64_t bytes) {
        report_text(key, covered_by(map, start, start + bytes, kLoaderData) ? "loader-data" : "not loader data");
    };
    const uint64_t kernel = entry_state.address;
    in_loader_data("uefi.kernel_reservation", kernel - kReservationBelowKernel, kReservationBytes);
    // The kernel's own image, zero-initialised area and stack, however far they reach.
    in_loader_data("uefi.kernel_footprint", kernel, uint32_t(__bss_end - _start));
    in_loader_data("uefi.output_tree", tree_address, dt_be32(static_cast<const uint8_t *>(tree) + 4));
    in_loader_data("uefi.memory_map_buffer", uint32_t(reinterpret_cast<uintptr_t>(map.start)), map.size);

    uint32_t runtime = 0;
    const char *layout = runtime_layout(map, &runtime);
    report_decimal("uefi.runtime_descriptors", runtime);
    report_text("uefi.runtime_virtual", layout);
}

// An initrd that /chosen names: its size and CRC-32, read only where the map has loader data.
void report_initrd(const void *tree, int chosen, const MemoryMap &map)
{
    bool have_start, have_end;
    const uint32_t start = chosen_value(tree, chosen, "tovra,initrd-start", &have_start);
    const uint32_t end = chosen_value(tree, chosen, "tovra,initrd-end", &have_end);
    if (!have_start && !have_end)
        return;
    if (!have_start || !have_end || end < start) {
        report_text("initrd", "bad properties");
        report_failure();
        return;
    }
    if (map.start != nullptr && !covered_by(map, start, end, kLoaderData)) {
        report_text("initrd", "not in loader data");
        report_failure();
        return;
    }
    report_decimal("initrd.size", end - start);
    report_hex("initrd.crc", crc32_of(reinterpret_cast<const uint8_t *>(start), reinterpret_cast<const uint8_t *>(end)));
}

// Configuration tables this system installs or reads, by name (GUIDs in their stored byte order).
struct KnownTable {
    char name[20];
    uint8_t guid[16];
};
constexpr KnownTable kKnownTables[] = {
    {"dtb", {0xd5, 0x21, 0xb6, 0xb1, 0x9c, 0xf1, 0xa5, 0x41, 0x83, 0x0b, 0xd9, 0x15, 0x2c, 0x69, 0xaa, 0xe0}},
    {"memreserve", {0xc6, 0xb0, 0x8e, 0x88, 0xde, 0x8e, 0xf5, 0x4f, 0xa8, 0xf0, 0x9a, 0xee, 0x5c, 0xb9, 0x77, 0xc2}},
    {"processor_state", {0xaa, 0xe4, 0x79, 0xef, 0x3d, 0x3c, 0x89, 0x49, 0xb9, 0x02, 0x07, 0xa9, 0x43, 0xe5, 0x50, 0xd2}},
    {"properties", {0xa3, 0xac, 0x0a, 0x88, 0xdc, 0x4a, 0x04, 0x4a, 0x90, 0x79, 0xb7, 0x47, 0x34, 0x08, 0x25, 0xe5}},
    {"rt_properties", {0x8a, 0x91, 0x66, 0xeb, 0xef, 0x7e, 0x2a, 0x40, 0x84, 0x2e, 0x93, 0x1d, 0x21, 0xc3, 0x8a, 0xe9}},
    {"screen_description", {0x0a, 0xc2, 0x3f, 0xe0, 0xdc, 0x85, 0x6e, 0x40, 0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95}},
    {"tpm_log_copy", {0xb0, 0x9c, 0x79, 0xb7, 0xa2, 0xec, 0x43, 0x49, 0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa}},
    {"rng_seed", {0xbc, 0xe5, 0xe1, 0x1c, 0xeb, 0x7c, 0xf2, 0x42, 0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b}},
};
constexpr uint32_t kKnownTableCount = sizeof kKnownTables / sizeof kKnownTables[0];
constexpr uint32_t kMemreserveTable = 1, kProcessorStateTable = 2;

// Index of the known table with this GUID, or kKnownTableCount.
uint32_t known_table(const uint8_t *guid)
{
    for (uint32_t k = 0; k < kKnownTableCount; ++k) {
        uint32_t i = 0;
        while (i < 16 && guid[i] == kKnownTables[k].guid[i])
            ++i;
        if (i == 16)
            return k;
    }
    return kKnownTableCount;
}

void report_known_table(const char *name, const char *value)
{
    char key[40] = "uefi.table.";
    uint32_t n = 11;
    for (const char *c = name; *c != '\0'; ++c)
        key[n++] = *c;
    key[n] = '\0';
    report_text(key, value);
}

// The 16 bytes of the two small tables the EFI stub fills: the memreserve table is handed over empty
// (the head of its list, all zero), the processor-state table holds CPSR and SCTLR (HSCTLR in HYP
// mode) as the firmware entered the stub and as the stub handed over.
void report_table_content(const MemoryMap &map, uint32_t k, uint32_t vendor)
{
    const uint32_t at = map.start ? physical(map, vendor, 16) : vendor;
    const char *key = k == kMemreserveTable ? "uefi.memreserve" : "uefi.processor_state";
    if (at == 0) {
        report_text(key, "outside the memory map");
        return;
    }
    const auto *content = reinterpret_cast<const uint8_t *>(at);
    if (k == kMemreserveTable) {
        bool zero = true;
        for (uint32_t b = 0; b < 16; ++b)
            zero = zero && content[b] == 0;
        report_text(key, zero ? "empty" : "not empty");
        return;
    }
    static const char names[][32] = {"uefi.cpsr_at_entry", "uefi.sctlr_at_entry", "uefi.cpsr_at_handoff",
                                     "uefi.sctlr_at_handoff"};
    for (uint32_t w = 0; w < 4; ++w)
        report_hex(names[w], le32(content + 4 * w));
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
    } else if (map.descriptor_size < 40) {
        report_text("uefi.memory_map", "descriptors too small");
        report_failure();
        map.start = nullptr;
    } else {
        report_decimal("uefi.memory_map_descriptors", quotient(map.size, map.descriptor_size));
        report_memory_map(map, tree, entry_state.r2);
    }
    report_initrd(tree, chosen, map);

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
    if (map.start != nullptr) {
        each_descriptor(map, [&](const Descriptor &d) {
            const bool holds = d.physical <= system && system < d.physical + d.bytes;
            if (holds)
                report_decimal("uefi.system_table_memory_type", d.type);
            return !holds;
        });
    }
    report_hex("uefi.revision", le32(st + 8));
    const uint32_t count = le32(st + 64);
    const uint32_t entries = le32(st + 68);
    report_decimal("uefi.config_tables", count);
    const uint32_t at = map.start ? physical(map, entries, count * 20) : entries;
    if (count != 0 && at == 0) {
        report_text("uefi.config_table_list", "outside the memory map");
        return;
    }
    uint32_t found = 0;
    for (uint32_t i = 0; i < count && i < 32; ++i) {
        char key[32] = "uefi.config_table.";
        uint32_t n = 18;
        const uint32_t tens = quotient(i, 10);
        if (tens != 0)
            key[n++] = char('0' + tens);
        key[n++] = char('0' + (i - 10 * tens));
        key[n] = '\0';
        const uint8_t *entry = reinterpret_cast<const uint8_t *>(at) + 20 * i;
        report_guid(key, entry);
        const uint32_t k = known_table(entry);
        if (k < kKnownTableCount)
            found |= 1u << k;
        if (k == kMemreserveTable || k == kProcessorStateTable)
            report_table_content(map, k, le32(entry + 16));
    }
    for (uint32_t k = 0; k < kKnownTableCount; ++k)
        report_known_table(kKnownTables[k].name, (found >> k) & 1 ? "present" : "absent");
}

TEST_KERNEL_CHECK(report_uefi_tables);
