// The fake firmware's memory map, page services and configuration table, on which the other tests
// of this group rely.
#include <cstring>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "memory_fixture.h"

namespace {

using namespace fake_uefi;
using namespace efimem_test;

class FakeMemory : public MemoryTest {};

TEST_F(FakeMemory, AllocationSplitsRegionsInPlaceAndAReleaseJoinsThemAgain) {
  // The higher region is listed first on purpose: the checks below show that splitting keeps the
  // list's order instead of sorting it by address.
  set_memory_map({free_region(0x30000000, 16 * kPage), used_region(EfiBootServicesData, 0x10000000, kPage)});
  const UINTN key = memory_map_key();
  EFI_PHYSICAL_ADDRESS address = 0x30004000;
  ASSERT_EQ(boot_table().AllocatePages(AllocateAddress, EfiLoaderData, 2, &address), EFI_SUCCESS);
  EXPECT_NE(memory_map_key(), key);
  // The 16 free pages become 4 free, 2 allocated and 10 free from 0x30006000, and the untouched
  // region moves from index 1 to 3.
  ASSERT_EQ(memory_map().size(), 4u);
  EXPECT_EQ(memory_map()[0].start, 0x30000000u);
  EXPECT_EQ(memory_map()[1].type, EfiLoaderData);
  EXPECT_EQ(memory_map()[1].pages, 2u);
  EXPECT_EQ(memory_map()[2].start, 0x30006000u);
  EXPECT_EQ(memory_map()[3].start, 0x10000000u);
  EXPECT_NE(leak_report().find("2 pages at 0x30004000"), std::string::npos);

  ASSERT_EQ(boot_table().FreePages(0x30005000, 1), EFI_SUCCESS);  // part of an allocation
  EXPECT_TRUE(pages_allocated(0x30004000, 1));
  // The released page joins the 10 free ones behind it: 11 pages from 0x30005000 reach the
  // region's end at 0x30010000.
  EXPECT_TRUE(pages_free(0x30005000, 11));
  ASSERT_EQ(boot_table().FreePages(0x30004000, 1), EFI_SUCCESS);
  ASSERT_EQ(memory_map().size(), 2u);
  EXPECT_EQ(memory_map()[0].pages, 16u);
}

TEST_F(FakeMemory, AllocatesTopDownBelowTheLimitAndRefusesTakenPages) {
  set_memory_map({free_region(0x10000000, 16 * kPage), free_region(0x20000000, 16 * kPage)});
  // The limit is the last byte the block may occupy: two pages ending at 0x10007fff start at
  // 0x10006000.
  EFI_PHYSICAL_ADDRESS address = 0x10007fff;
  ASSERT_EQ(boot_table().AllocatePages(AllocateMaxAddress, EfiLoaderData, 2, &address), EFI_SUCCESS);
  EXPECT_EQ(address, 0x10006000u);
  address = 0x10006000;
  EXPECT_EQ(boot_table().AllocatePages(AllocateAddress, EfiLoaderData, 1, &address), EFI_NOT_FOUND);
  address = 0;
  ASSERT_EQ(boot_table().AllocatePages(AllocateAnyPages, EfiLoaderData, 1, &address), EFI_SUCCESS);
  // Without a limit the highest free page wins: 0x20000000 plus 15 pages.
  EXPECT_EQ(address, 0x2000f000u);
  address = 0x1000;
  EXPECT_EQ(boot_table().AllocatePages(AllocateMaxAddress, EfiLoaderData, 1, &address), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(allocated_pages(), 3u);
  hand_over_pages(0x10006000, 2);
  hand_over_pages(0x2000f000, 1);
  EXPECT_FALSE(pages_free(0x10006000, 1)) << "handed-over pages stay taken";
}

TEST_F(FakeMemory, FreeOfPagesNobodyAllocatedFailsTheTest) {
  // The fake reports the bad release as a test failure; this macro catches it and requires the
  // given text.
  EXPECT_NONFATAL_FAILURE(boot_table().FreePages(arena_base(), 1), "not all allocated");
  EXPECT_NE(leak_report(), "");
  // Starts the fake afresh, so the entry provoked in the leak report does not outlive this test.
  reset();
}

TEST_F(FakeMemory, GetMemoryMapReportsTheNeededSizeAndWritesTheStride) {
  set_memory_map(map_of(3));
  set_descriptor_size(48);
  // One byte less than three descriptors at a stride of 48 need (144). The refused call stores the
  // needed size here, and the second call passes it back unchanged.
  UINTN size = 143, key = 0, desc_size = 0;
  UINT32 version = 0;
  alignas(8) uint8_t buffer[3 * 48];
  EXPECT_EQ(boot_table().GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(buffer), &key, &desc_size,
                                      &version),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 144u);
  EXPECT_EQ(desc_size, 48u);
  ASSERT_EQ(boot_table().GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(buffer), &key, &desc_size,
                                      &version),
            EFI_SUCCESS);
  EXPECT_EQ(key, memory_map_key());
  EXPECT_EQ(version, 1u);
  EFI_MEMORY_DESCRIPTOR second;
  // Steps by the reported stride, not by sizeof: the descriptor itself takes 40 bytes, so indexing
  // an array of them would land in the padding.
  std::memcpy(&second, buffer + 48, sizeof second);
  EXPECT_EQ(second.PhysicalStart, memory_map()[1].start);
  EXPECT_EQ(buffer[40], 0x5a) << "padding behind a descriptor";
}

TEST_F(FakeMemory, ConfigurationTableInstallsReplacesAndRemoves) {
  constexpr EFI_GUID kGuid = {0xabc, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  int first = 0, second = 0;
  ASSERT_EQ(boot_table().InstallConfigurationTable(&kGuid, &first), EFI_SUCCESS);
  ASSERT_EQ(system_table().NumberOfTableEntries, 1u);
  EXPECT_EQ(system_table().ConfigurationTable[0].VendorTable, &first);
  // An entry is identified by its GUID, so installing again swaps the pointer and the count stays
  // 1. A null pointer removes the entry, and removing it twice is an error.
  ASSERT_EQ(boot_table().InstallConfigurationTable(&kGuid, &second), EFI_SUCCESS);
  EXPECT_EQ(system_table().NumberOfTableEntries, 1u);
  EXPECT_EQ(config_table(kGuid), &second);
  ASSERT_EQ(boot_table().InstallConfigurationTable(&kGuid, nullptr), EFI_SUCCESS);
  EXPECT_EQ(system_table().NumberOfTableEntries, 0u);
  EXPECT_EQ(boot_table().InstallConfigurationTable(&kGuid, nullptr), EFI_NOT_FOUND);
}

}  // namespace
