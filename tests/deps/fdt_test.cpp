/*
 * Builds a small device tree in a 4096-byte buffer, packs it, then looks its node and properties
 * up again in the same buffer, so writing and reading are checked against each other. The building
 * steps use ASSERT because each needs the blob and node offset left by the one before. A second
 * test feeds in bytes that are no tree and expects negative error codes.
 */
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include "libfdt.h"
}

namespace {

TEST(Libfdt, WritesATreeAndReadsItBack)
{
    std::vector<uint8_t> blob(4096);
    ASSERT_EQ(fdt_create_empty_tree(blob.data(), blob.size()), 0);
    ASSERT_EQ(fdt_setprop_u32(blob.data(), 0, "#address-cells", 2), 0);
    const int memory = fdt_add_subnode(blob.data(), 0, "memory@40000000");
    ASSERT_GE(memory, 0);
    ASSERT_EQ(fdt_setprop_string(blob.data(), memory, "device_type", "memory"), 0);
    // With two address cells the high word comes first: 0 and 0x40000000 form one 64-bit address.
    // Cells are stored big-endian, hence the conversions.
    const fdt32_t reg[] = {cpu_to_fdt32(0), cpu_to_fdt32(0x40000000), cpu_to_fdt32(0), cpu_to_fdt32(0x8000000)};
    ASSERT_EQ(fdt_setprop(blob.data(), memory, "reg", reg, sizeof reg), 0);
    ASSERT_EQ(fdt_pack(blob.data()), 0);
    ASSERT_EQ(fdt_check_header(blob.data()), 0);

    EXPECT_EQ(fdt_path_offset(blob.data(), "/memory@40000000"), memory);
    int len = 0;
    const auto *cells = static_cast<const fdt32_t *>(fdt_getprop(blob.data(), 0, "#address-cells", &len));
    ASSERT_NE(cells, nullptr);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(fdt32_to_cpu(cells[0]), 2u);
    const auto *type = static_cast<const char *>(fdt_getprop(blob.data(), memory, "device_type", &len));
    ASSERT_NE(type, nullptr);
    EXPECT_STREQ(type, "memory");
    const auto *got = static_cast<const fdt32_t *>(fdt_getprop(blob.data(), memory, "reg", &len));
    // Also guards the read below: a failed lookup leaves a negative error in len.
    ASSERT_EQ(len, int(sizeof reg));
    EXPECT_EQ(fdt32_to_cpu(got[1]), 0x40000000u);
    EXPECT_EQ(fdt_next_node(blob.data(), memory, nullptr), -FDT_ERR_NOTFOUND);
}

TEST(Libfdt, RefusesABlobThatIsNotATree)
{
    std::vector<uint8_t> junk(64, 0x5a);
    EXPECT_LT(fdt_check_header(junk.data()), 0);
    EXPECT_LT(fdt_path_offset(junk.data(), "/"), 0);
}

} // namespace
