// The kernel's memory base from the boot loader's device tree (plain road only).
//
// Called once, from the start-up, before the image has moved itself or fixed up its global offset
// table: everything here lives on the stack, the property names are literals reached relative to the
// program counter, and the only routines called are libfdt's read-only walk and lookups.
#include "memory_base.h"

extern "C" {
#include "libfdt.h"
}

namespace {

constexpr uint32_t kTreeMagic = 0xd00dfeed;
constexpr uint32_t kBaseAlignBytes = 0x200000;  // the kernel's base is a multiple of 2 MiB
constexpr uint32_t kNoRange = 0xffffffff;       // nothing found yet while walking
constexpr int kCellBytes = 4;

// Byte by byte: the boot data may have any alignment, and with the MMU off an unaligned word load
// faults on ARMv6 and later.
uint32_t read_be32(const void *at)
{
    const auto *p = static_cast<const uint8_t *>(at);
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// "device_type" is "memory": the value as a string up to its first NUL, and never past the value's
// end, since a damaged tree may leave the string unterminated at the end of the blob.
bool is_memory_type(const char *value, int len)
{
    const char *want = "memory";
    int i = 0;
    for (; i < len && value[i] != '\0'; ++i)
        if (value[i] != want[i])
            return false;
    return want[i] == '\0';
}

} // namespace

uint32_t root_cell_count(const void *tree, const char *name)
{
    const int root = fdt_path_offset(tree, "/");
    if (root < 0)
        return 1;
    int len = 0;
    const void *value = fdt_getprop(tree, root, name, &len);
    if (value == nullptr || len < kCellBytes)
        return 1;
    return read_be32(value);
}

extern "C" uint32_t choose_memory_base(uint32_t base, const void *tree)
{
    if (tree == nullptr || read_be32(tree) != kTreeMagic)
        return base;

    const uint32_t address_cells = root_cell_count(tree, "#address-cells");
    const uint32_t size_cells = root_cell_count(tree, "#size-cells");
    if (address_cells - 1 > 1 || size_cells - 1 > 1)
        return base;
    const int entry_bytes = int(address_cells + size_cells) * kCellBytes;

    uint32_t lowest = kNoRange;
    int node = fdt_next_node(tree, -1, nullptr);
    if (node < 0)
        return base;

    // Document order, the root included; a walk error ends the walk like the tree's end does, and
    // what was found up to there decides.
    for (; node >= 0; node = fdt_next_node(tree, node, nullptr)) {
        int len = 0;
        const auto *type = static_cast<const char *>(fdt_getprop(tree, node, "device_type", &len));
        if (type == nullptr || !is_memory_type(type, len))
            continue;

        // The loader's own list of usable memory wins over "reg", even when it holds no whole entry.
        auto *ranges = static_cast<const uint8_t *>(fdt_getprop(tree, node, "tovra,usable-memory", &len));
        if (ranges == nullptr)
            ranges = static_cast<const uint8_t *>(fdt_getprop(tree, node, "reg", &len));
        if (ranges == nullptr)
            continue;

        for (int at = 0; len - at >= entry_bytes; at += entry_bytes) {
            const uint8_t *entry = ranges + at;
            const uint8_t *size_at = entry + address_cells * kCellBytes;
            const uint64_t size = size_cells == 2
                ? uint64_t(read_be32(size_at)) << 32 | read_be32(size_at + kCellBytes)
                : read_be32(size_at);
            if (size == 0)
                continue;
            // Only ranges that start below 4 GiB can hold the kernel.
            if (address_cells == 2 && read_be32(entry) != 0)
                continue;
            const uint32_t start = read_be32(entry + (address_cells - 1) * kCellBytes);

            // Distance from the start rather than start + size: a size near 2^64 must not wrap.
            if (start <= base && uint64_t(base - start) < size)
                return base;
            if (start < lowest)
                lowest = start;
        }
    }

    // A start in the last 2 MiB below 4 GiB has no 2 MiB boundary above it: rounding up would wrap
    // to 0, where no range was listed.
    if (lowest == kNoRange || lowest > kNoRange - kBaseAlignBytes + 1)
        return base;
    return ((lowest - 1) | (kBaseAlignBytes - 1)) + 1;
}
