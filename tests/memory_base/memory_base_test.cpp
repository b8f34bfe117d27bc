// The memory-base choice over device trees compiled from trees/*.dts, over other boot data a loader
// may pass, over trees damaged part-way and over trees that libfdt refuses.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "memory_base.h"

extern "C" {
#include "libfdt.h"
}

namespace {

using Blob = std::vector<uint8_t>;

// Exactly the file's size, so that AddressSanitizer sees any read past the blob's end.
Blob load_tree(const char *name)
{
    const std::string path = std::string(TREES_DIR) + "/" + name + ".dtb";
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "missing fixture " << path;
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return Blob(bytes.begin(), bytes.end());  // allocates the size exactly, unlike growing as it reads
}

void put_be32(uint8_t *at, uint32_t value)
{
    at[0] = uint8_t(value >> 24);
    at[1] = uint8_t(value >> 16);
    at[2] = uint8_t(value >> 8);
    at[3] = uint8_t(value);
}

uint32_t get_be32(const uint8_t *at)
{
    return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
}

// Header fields, by byte offset.
constexpr size_t kTotalSize = 4, kOffStruct = 8, kOffStrings = 12, kVersion = 20, kLastCompVersion = 24,
                 kSizeStrings = 32, kSizeStruct = 36;

int node_at(const Blob &blob, const char *path)
{
    const int node = fdt_path_offset(blob.data(), path);
    EXPECT_GE(node, 0) << path;
    return node;
}

// ---- Damage and refusals, applied to a loaded fixture ----

void no_change(Blob &) {}

// A tag that is none of the five stops the walk at the second memory node.
void break_second_node(Blob &blob)
{
    const int node = node_at(blob, "/memory@40300000");
    put_be32(blob.data() + get_be32(blob.data() + kOffStruct) + node, 0xdeadbeef);
}

// The structure block ends inside the second memory node.
void cut_structure_block(Blob &blob)
{
    const int node = node_at(blob, "/memory@40300000");
    put_be32(blob.data() + kSizeStruct, uint32_t(node) + 8);
}

void bad_last_compatible_version(Blob &blob) { put_be32(blob.data() + kLastCompVersion, 18); }
void version_too_old(Blob &blob) { put_be32(blob.data() + kVersion, 1); }
void total_size_too_large(Blob &blob) { put_be32(blob.data() + kTotalSize, 0x80000000); }
void sequential_write_magic(Blob &blob) { put_be32(blob.data(), 0x2ff20112); }

// The structure block holds nothing but its end tag: there is no first node.
void empty_structure_block(Blob &blob)
{
    const uint32_t off = get_be32(blob.data() + kOffStruct), size = get_be32(blob.data() + kSizeStruct);
    put_be32(blob.data() + kOffStruct, off + size - 4);
    put_be32(blob.data() + kSizeStruct, 4);
}

// The tree moved `bytes` into the blob; the case then passes the tree at that offset. libfdt's
// lookups refuse a tree off an 8-byte boundary, but its walk loads tags as words wherever the tree
// lies: off a 4-byte boundary those loads are misaligned (a fault where alignment is checked).
template <size_t bytes>
void misalign(Blob &blob) { blob.insert(blob.begin(), bytes, 0); }

// A property length within 12 bytes of 2^32 wraps libfdt's tag walk back into the property's own
// header. These make the damage at the second memory node's first property.
int second_node_first_property(const Blob &blob)
{
    const int property = fdt_first_property_offset(blob.data(), node_at(blob, "/memory@40300000"));
    EXPECT_GE(property, 0);
    return property;
}

uint8_t *struct_at(Blob &blob, int offset) { return blob.data() + get_be32(blob.data() + kOffStruct) + offset; }

// The walk would step to the same tag for ever.
void length_wraps_to_same_tag(Blob &blob)
{
    put_be32(struct_at(blob, second_node_first_property(blob)) + 4, 0xfffffff4);
}

// Version 3 trees start values of 8 bytes or more on an 8-byte boundary, and libfdt's walk adds the
// 4 bytes of padding this may take: there a length of 2^32 - 16 at an 8-byte boundary steps to the same
// tag.
void old_version_length_wraps_to_same_tag(Blob &blob)
{
    const int property = second_node_first_property(blob);
    ASSERT_EQ(property % 8, 0);
    put_be32(struct_at(blob, property) + 4, 0xfffffff0);
}

// The walk checks 11 bytes of the property, the blob ends there, and the property's name offset lies
// across the end. The strings move in front of the structure block, so that names stay readable.
void length_wraps_at_blob_end(Blob &blob)
{
    const int property = second_node_first_property(blob);
    const uint32_t off_struct = get_be32(blob.data() + kOffStruct);
    const uint32_t off_strings = get_be32(blob.data() + kOffStrings);
    const uint32_t strings_size = get_be32(blob.data() + kSizeStrings);
    const uint32_t strings_room = (strings_size + 3) & ~3u;
    const uint32_t struct_size = uint32_t(property) + 11;

    Blob cut(blob.begin(), blob.begin() + off_struct);
    cut.insert(cut.end(), blob.begin() + off_strings, blob.begin() + off_strings + strings_size);
    cut.resize(off_struct + strings_room);
    cut.insert(cut.end(), blob.begin() + off_struct, blob.begin() + off_struct + struct_size);
    put_be32(cut.data() + kOffStrings, off_struct);
    put_be32(cut.data() + kOffStruct, off_struct + strings_room);
    put_be32(cut.data() + kSizeStruct, struct_size);
    put_be32(cut.data() + kTotalSize, uint32_t(cut.size()));
    put_be32(cut.data() + off_struct + strings_room + property + 4, 0xffffffff);
    blob = Blob(cut);  // a copy of exactly this size, nothing behind it
}

// Between the first memory node's end and the next node: its properties can still be read.
void wrapped_property_after_node_end(Blob &blob)
{
    uint8_t *tag = struct_at(blob, node_at(blob, "/memory@40300000"));
    put_be32(tag, FDT_PROP);
    put_be32(tag + 4, 0xfffffff4);
}

// In the root's own properties: not even the cell counts can be read.
void root_length_wraps(Blob &blob)
{
    put_be32(struct_at(blob, fdt_first_property_offset(blob.data(), 0)) + 4, 0xfffffff4);
}

// ---- The cases ----

struct Case {
    const char *name;
    const char *tree;  // fixture, or nullptr for the given bytes below
    void (*patch)(Blob &);
    uint32_t base;
    uint32_t expected;
    size_t tree_at = 0;  // where in the blob the tree starts (after a misalign patch)
};

constexpr uint32_t kGuess = 0x08000000;

constexpr Case kCases[] = {
    {"GuessInsideRange", "one_cell", no_change, kGuess, kGuess},
    {"GuessBelowTheOnlyRange", "one_cell_high", no_change, kGuess, 0x40200000},
    {"GuessInsideHighRange", "one_cell_high", no_change, 0x48000000, 0x48000000},
    {"GuessAtRangeStart", "one_cell_high", no_change, 0x40100000, 0x40100000},
    {"GuessAtRangeEndIsOutside", "one_cell_high", no_change, 0x50100000, 0x40200000},
    {"NoCellCountsMeansOneEach", "no_cell_counts", no_change, kGuess, 0x40200000},
    {"ShortCellCountsMeanOneEach", "short_cell_counts", no_change, kGuess, 0x40200000},
    {"AddressCellsZero", "address_cells_zero", no_change, kGuess, kGuess},
    {"SizeCellsThree", "size_cells_three", no_change, kGuess, kGuess},
    {"TwoCellsRangeAcross4GiBHoldsGuess", "two_cells", no_change, 0x88000000, 0x88000000},
    {"TwoCellsRangeAt4GiBIgnored", "two_cells", no_change, kGuess, 0x80000000},
    {"TwoAddressCellsOneSizeCell", "two_address_one_size", no_change, kGuess, 0x60400000},
    {"SizeBeyond64BitSumHoldsGuess", "huge_size", no_change, kGuess, kGuess},
    {"UsableMemoryOverReg", "usable_memory", no_change, 0x40000000, 0x44200000},
    {"ShortUsableMemoryHidesReg", "usable_memory_short", no_change, 0x48000000, 0x60000000},
    {"SizeZeroIgnored", "size_zero", no_change, 0x10000000, 0x40000000},
    {"ShortValuesUseWholeEntriesOnly", "short_values", no_change, kGuess, 0x40000000},
    {"OnlyDeviceTypeMemoryCountsAtAnyDepth", "nested_memory", no_change, 0x18000000, 0x50200000},
    {"DeviceTypeListStartingWithMemory", "nested_memory", no_change, 0x60000000, 0x60000000},
    {"DeviceTypeWithoutNulEndsWithValue", "device_type_unterminated", no_change, kGuess, 0x50200000},
    {"LowestStartZero", "start_zero", no_change, kGuess, 0},
    {"StartAllOnesIsNoRange", "start_all_ones", no_change, kGuess, kGuess},
    {"NoBoundaryBelow4GiBKeepsGuess", "top_of_4g", no_change, kGuess, kGuess},
    {"LastBoundaryBelow4GiB", "last_boundary_below_4g", no_change, kGuess, 0xffe00000},
    {"NoUsableRange", "no_usable_range", no_change, kGuess, kGuess},
    {"LowestOfSeveralNodes", "several_nodes", no_change, kGuess, 0x40400000},
    {"DamagedTagEndsWalk", "several_nodes", break_second_node, kGuess, 0x60000000},
    {"StructureBlockCutShort", "several_nodes", cut_structure_block, kGuess, 0x60000000},
    {"PropertyLengthWrapsToSameTag", "several_nodes", length_wraps_to_same_tag, kGuess, 0x60000000},
    {"OldVersionTree", "several_nodes_v3", no_change, kGuess, 0x40400000},
    {"OldVersionLengthWrapsToSameTag", "several_nodes_v3", old_version_length_wraps_to_same_tag, kGuess, 0x60000000},
    {"PropertyLengthWrapsAtBlobEnd", "several_nodes", length_wraps_at_blob_end, kGuess, 0x60000000},
    {"WrappedPropertyAfterNodeEnd", "several_nodes", wrapped_property_after_node_end, kGuess, 0x60000000},
    {"RootPropertyLengthWraps", "several_nodes", root_length_wraps, kGuess, kGuess},
    {"RefusedLastCompatibleVersion", "several_nodes", bad_last_compatible_version, kGuess, kGuess},
    {"RefusedOldVersion", "several_nodes", version_too_old, kGuess, kGuess},
    {"RefusedTotalSize", "several_nodes", total_size_too_large, kGuess, kGuess},
    {"RefusedSequentialWriteBlob", "several_nodes", sequential_write_magic, kGuess, kGuess},
    {"RefusedEmptyStructureBlock", "several_nodes", empty_structure_block, kGuess, kGuess},
    {"RefusedMisalignedTree", "several_nodes", misalign<4>, kGuess, kGuess, 4},
    {"TreeOffWordBoundaryByOneIsNoTree", "several_nodes", misalign<1>, kGuess, kGuess, 1},
    {"TreeOffWordBoundaryByTwoIsNoTree", "several_nodes", misalign<2>, kGuess, kGuess, 2},
    {"TreeOffWordBoundaryByThreeIsNoTree", "several_nodes", misalign<3>, kGuess, kGuess, 3},
};

void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

class MemoryBase : public testing::TestWithParam<Case> {};

TEST_P(MemoryBase, ChoosesBase)
{
    const Case &c = GetParam();
    Blob blob = load_tree(c.tree);
    ASSERT_FALSE(blob.empty());
    c.patch(blob);
    EXPECT_EQ(choose_memory_base(c.base, blob.data() + c.tree_at), c.expected)
        << std::hex << "base 0x" << c.base << ", expected 0x" << c.expected;
}

INSTANTIATE_TEST_SUITE_P(Trees, MemoryBase, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

// Boot data that is no device tree at all.
TEST(MemoryBaseWithoutTree, NullPointerKeepsGuess)
{
    EXPECT_EQ(choose_memory_base(kGuess, nullptr), kGuess);
}

TEST(MemoryBaseWithoutTree, TaggedListKeepsGuess)
{
    // ATAG_CORE, ATAG_MEM (128 MiB at 0x40000000), ATAG_NONE: a list the first word of which is a size.
    const uint32_t words[] = {5, 0x54410001, 0, 4096, 0, 4, 0x54410002, 0x08000000, 0x40000000, 0, 0};
    Blob blob(sizeof words);
    std::memcpy(blob.data(), words, sizeof words);
    EXPECT_EQ(choose_memory_base(kGuess, blob.data()), kGuess);
}

// The cell count on its own: no range check, and 1 for anything missing or unreadable.
struct CellCase {
    const char *tree;
    const char *property;
    uint32_t expected;
};

constexpr CellCase kCellCases[] = {
    {"two_cells", "#address-cells", 2},
    {"two_address_one_size", "#size-cells", 1},
    {"size_cells_three", "#size-cells", 3},
    {"address_cells_zero", "#address-cells", 0},
    {"no_cell_counts", "#address-cells", 1},
    {"short_cell_counts", "#address-cells", 1},
    {"short_cell_counts", "#size-cells", 1},
};

TEST(RootCellCount, ReadsFirstCellOrOne)
{
    for (const CellCase &c : kCellCases) {
        const Blob blob = load_tree(c.tree);
        EXPECT_EQ(root_cell_count(blob.data(), c.property), c.expected) << c.tree << " " << c.property;
    }
}

TEST(RootCellCount, TreeLibfdtRefusesGivesOne)
{
    Blob blob = load_tree("two_cells");
    bad_last_compatible_version(blob);
    EXPECT_EQ(root_cell_count(blob.data(), "#address-cells"), 1u);
}

TEST(RootCellCount, RootPropertiesUnreadableGivesOne)
{
    Blob blob = load_tree("two_cells");
    root_length_wraps(blob);
    EXPECT_EQ(root_cell_count(blob.data(), "#address-cells"), 1u);
    EXPECT_EQ(root_cell_count(blob.data(), "#size-cells"), 1u);
}

} // namespace
