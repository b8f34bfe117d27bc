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

// How far libfdt may be asked about a node. Its tag walk adds a property's length to the offset in
// 32 bits: a length within 16 bytes of 2^32 wraps back into the property's own header, so that reading
// the property's name offset runs up to 8 bytes past what was checked (past the blob when the
// property is its last bytes), and one length steps to the same tag for ever. The tree can be walked
// only up to such a property: this looks at the tags from the node up to the next node, the stretch
// that the lookups and the step to the next node read.
struct NodeReach {
    bool properties;  // the node's own properties can be looked up
    bool next_node;   // the walk may step past the node
};

constexpr uint32_t kWrappingLength = 0xffffffff - 16;

NodeReach reach_of(const void *tree, int node)
{
    int next = 0;
    if (fdt_next_tag(tree, node, &next) != FDT_BEGIN_NODE)
        return {true, true};  // libfdt refuses this node safely
    bool in_properties = true;
    for (int offset = next;; offset = next) {
        const uint32_t tag = fdt_next_tag(tree, offset, &next);
        if (tag == FDT_PROP) {
            // The tag walk has checked the tag and the length word.
            const auto *header = static_cast<const uint8_t *>(fdt_offset_ptr(tree, offset, 2 * kCellBytes));
            if (header == nullptr || read_be32(header + kCellBytes) > kWrappingLength)
                return {!in_properties, false};
        } else if (tag == FDT_BEGIN_NODE || tag == FDT_END) {
            return {true, true};  // FDT_END also for a tag libfdt finds damaged: it stops there itself
        } else if (tag != FDT_NOP) {
            in_properties = false;
        }
    }
}

} // namespace

uint32_t root_cell_count(const void *tree, const char *name)
{
    const int root = fdt_path_offset(tree, "/");
    if (root < 0 || !reach_of(tree, root).properties)
        return 1;
    int len = 0;
    const void *value = fdt_getprop(tree, root, name, &len);
    if (value == nullptr || len < kCellBytes)
        return 1;
    return read_be32(value);
}

namespace {

struct Cells {
    uint32_t address;
    uint32_t size;
};

// Looks at one node's memory ranges: true when one holds `base`; otherwise lowers `lowest` to the
// smallest usable start.
bool scan_memory_node(const void *tree, int node, Cells cells, uint32_t base, uint32_t &lowest)
{
    int len = 0;
    const auto *type = static_cast<const char *>(fdt_getprop(tree, node, "device_type", &len));
    if (type == nullptr || !is_memory_type(type, len))
        return false;

    // The loader's own list of usable memory wins over "reg", even when it holds no whole entry.
    auto *ranges = static_cast<const uint8_t *>(fdt_getprop(tree, node, "tovra,usable-memory", &len));
    if (ranges == nullptr)
        ranges = static_cast<const uint8_t *>(fdt_getprop(tree, node, "reg", &len));
    if (ranges == nullptr)
        return false;

    const int entry_bytes = int(cells.address + cells.size) * kCellBytes;
    for (int at = 0; len - at >= entry_bytes; at += entry_bytes) {
        const uint8_t *entry = ranges + at;
        const uint8_t *size_at = entry + cells.address * kCellBytes;
        const uint64_t size = cells.size == 2
            ? uint64_t(read_be32(size_at)) << 32 | read_be32(size_at + kCellBytes)
            : read_be32(size_at);
        if (size == 0)
            continue;
        // Only ranges that start below 4 GiB can hold the kernel.
        if (cells.address == 2 && read_be32(entry) != 0)
            continue;
        const uint32_t start = read_be32(entry + (cells.address - 1) * kCellBytes);

        // Distance from the start rather than start + size: a size near 2^64 must not wrap.
        if (start <= base && uint64_t(base - start) < size)
            return true;
        if (start < lowest)
            lowest = start;
    }
    return false;
}

} // namespace

extern "C" uint32_t choose_memory_base(uint32_t base, const void *tree)
{
    // A tree lies on a 4-byte boundary, and libfdt's walk loads its tags as words: a loader that
    // left alignment checking on would see the walk of a tree elsewhere fault. Such boot data is no
    // tree; the kernel still gets it as it is.
    if (tree == nullptr || (reinterpret_cast<uintptr_t>(tree) & (kCellBytes - 1)) != 0 ||
        read_be32(tree) != kTreeMagic)
        return base;

    const Cells cells{root_cell_count(tree, "#address-cells"), root_cell_count(tree, "#size-cells")};
    if (cells.address - 1 > 1 || cells.size - 1 > 1)
        return base;

    uint32_t lowest = kNoRange;
    int node = fdt_next_node(tree, -1, nullptr);
    if (node < 0)
        return base;

    // Document order, the root included. A walk error ends the walk like the tree's end does, and
    // what was found up to there decides.
    while (node >= 0) {
        const NodeReach reach = reach_of(tree, node);
        if (reach.properties && scan_memory_node(tree, node, cells, base, lowest))
            return base;
        if (!reach.next_node)
            break;
        node = fdt_next_node(tree, node, nullptr);
    }

    // A start in the last 2 MiB below 4 GiB has no 2 MiB boundary above it: rounding up would wrap
    // to 0, where no range was listed.
    if (lowest == kNoRange || lowest > kNoRange - kBaseAlignBytes + 1)
        return base;
    return ((lowest - 1) | (kBaseAlignBytes - 1)) + 1;
}
