// The memory-map fetch, the page allocators and releases, the image move and the table lookup.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "memory.h"
#include "memory_fixture.h"

namespace {

using namespace fake_uefi;
using namespace efimem_test;

// fetch_memory_map ------------------------------------------------------------------------------

struct FetchCase {
  const char *name;
  size_t descriptors;
  uint32_t desc_size;
  std::vector<UINTN> buffers;  // sizes of the pool buffers, in order of allocation
};

const FetchCase kFetchCases[] = {
    // 24 x 40 = 960 bytes leave 8 slots of the first 1280-byte buffer free.
    {"TwentyFourFitTheFirstBuffer", 24, 40, {1280}},
    // 25 x 40 = 1000 leave 7: the map is fetched again into 1000 + 8 x 40.
    {"TwentyFiveLeaveTooFewSpare", 25, 40, {1280, 1320}},
    // The firmware's descriptor size counts everywhere: 18 x 48 leave 8 slots of 48, 19 x 48 leave 6.
    {"Wide18Fit", 18, 48, {1280}},
    {"Wide19GrowBy48", 19, 48, {1280, 912 + 384}},
    // Too small for the first buffer: the reported 1600 bytes plus 8 slots.
    {"FortyReportTooSmall", 40, 40, {1280, 1920}},
    {"FortyWideReportTooSmall", 40, 48, {1280, 1920 + 384}},
};

class FetchMemoryMap : public MemoryTest, public ::testing::WithParamInterface<FetchCase> {};

// The expected sizes follow from one rule: a buffer is kept only if eight more descriptors fit
// behind the map. For 25 descriptors of 40 bytes, 1280 - 1000 leaves 280 bytes, seven slots, so a
// second buffer of 1000 + 320 = 1320 bytes replaces the first.
TEST_P(FetchMemoryMap, KeepsEightSpareSlotsAndCopiesTheMap) {
  const FetchCase &c = GetParam();
  set_memory_map(map_of(c.descriptors));
  set_descriptor_size(c.desc_size);
  // Hooked in before the fetch, so that each pool request of the fetch passes the recorder; its
  // constructor also drops the sizes left by an earlier test.
  PoolSizes pool;

  EFI_MEMORY_DESCRIPTOR *map = nullptr;
  UINTN map_size = 0, desc_size = 0, map_key = 0, buffer_size = 0;
  UINT32 desc_ver = 0;
  const memory_map_request request = {&map, &map_size, &desc_size, &desc_ver, &map_key, &buffer_size};
  ASSERT_EQ(fetch_memory_map(&request), EFI_SUCCESS);

  EXPECT_EQ(pool.sizes(), c.buffers);
  EXPECT_EQ(map_size, c.descriptors * c.desc_size);
  EXPECT_EQ(desc_size, c.desc_size);
  EXPECT_EQ(buffer_size, c.buffers.back());
  EXPECT_GE(buffer_size, map_size + 8 * desc_size);
  // The key has to belong to the map that is returned: with a stale one, ExitBootServices would
  // refuse to end boot services.
  EXPECT_EQ(map_key, memory_map_key());
  EXPECT_EQ(desc_ver, 1u);
  // An assertion rather than an expectation, because the next lines dereference the block.
  ASSERT_NE(pool_block(map), nullptr);
  EXPECT_EQ(pool_block(map)->size, buffer_size);
  EXPECT_EQ(pool_block(map)->type, EfiLoaderData);
  EXPECT_EQ(pool_live_blocks(), 1u) << "the too-small buffers must have been released";
  for (size_t i = 0; i < c.descriptors; ++i) {
    EFI_MEMORY_DESCRIPTOR d;
    // The step is the firmware's desc_size, not sizeof d. With 48-byte descriptors a step of 40
    // would read the second entry from the tail of the first. The copy takes just the fields the
    // struct knows.
    std::memcpy(&d, reinterpret_cast<uint8_t *>(map) + i * desc_size, sizeof d);
    EXPECT_EQ(d.PhysicalStart, memory_map()[i].start) << "descriptor " << i;
    EXPECT_EQ(d.Type, memory_map()[i].type) << "descriptor " << i;
  }
  // After a successful fetch the buffer belongs to the caller, so the test must release it to keep
  // the pool accounting clean.
  boot_table().FreePool(map);
}

INSTANTIATE_TEST_SUITE_P(Maps, FetchMemoryMap, ::testing::ValuesIn(kFetchCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The firmware reports 3000 bytes of 48-byte descriptors as too small: the next buffer has 3384.
EFI_STATUS EFIAPI too_small_then_real(UINTN *size, EFI_MEMORY_DESCRIPTOR *map, UINTN *key, UINTN *desc_size,
                                      UINT32 *version);
// State of the GetMemoryMap hook below. It sits at namespace scope because the firmware calls a
// plain function pointer that carries no context.
std::vector<UINTN> offered_sizes;
decltype(EFI_BOOT_SERVICES::GetMemoryMap) real_get_memory_map;

// Stands in for GetMemoryMap. The first call only reports sizes and leaves map, key and version
// untouched; later calls reach the saved service. The reported 3000 bytes plus 8 x 48 give the
// 3384 expected of the next buffer.
EFI_STATUS EFIAPI too_small_then_real(UINTN *size, EFI_MEMORY_DESCRIPTOR *map, UINTN *key, UINTN *desc_size,
                                      UINT32 *version) {
  offered_sizes.push_back(*size);
  // The size was pushed just before, so a count of 1 means the first call.
  if (offered_sizes.size() == 1) {
    *size = 3000;
    *desc_size = 48;
    return EFI_BUFFER_TOO_SMALL;
  }
  return real_get_memory_map(size, map, key, desc_size, version);
}

// The reported size is 3000 bytes but the map really takes 2976, which tells the two apart:
// growing by the report gives 3384, growing by the real map would give 3360. The second round
// leaves 408 bytes, enough for eight slots of 48, so there is no third.
TEST_F(MemoryTest, GrowsByTheReportedSizeAndEightReportedDescriptors) {
  set_memory_map(map_of(62));  // 2976 bytes: 8 slots of 48 stay free in 3384
  set_descriptor_size(48);
  // The vector outlives a test. Entries left from an earlier run would keep the hook from seeing a
  // first call, and the forced failure would not happen.
  offered_sizes.clear();
  // Must be saved before the hook is installed, or the hook would call itself.
  real_get_memory_map = boot_table().GetMemoryMap;
  boot_table().GetMemoryMap = too_small_then_real;
  PoolSizes pool;

  EFI_MEMORY_DESCRIPTOR *map = nullptr;
  UINTN map_size = 0, desc_size = 0, buffer_size = 0;
  // The version and key pointers are null here: a caller may leave out results it does not need.
  const memory_map_request request = {&map, &map_size, &desc_size, nullptr, nullptr, &buffer_size};
  ASSERT_EQ(fetch_memory_map(&request), EFI_SUCCESS);
  // The two lists are compared separately: what GetMemoryMap was told it may fill, and what the
  // pool was asked for. Their being equal shows that the whole buffer is offered.
  EXPECT_EQ(offered_sizes, (std::vector<UINTN>{1280, 3384}));
  EXPECT_EQ(pool.sizes(), (std::vector<UINTN>{1280, 3384}));
  EXPECT_EQ(buffer_size, 3384u);
  EXPECT_EQ(map_size, 2976u);
  boot_table().FreePool(map);
}

// A firmware that reports success with a descriptor size of 0, or below the descriptor layout.
UINTN reported_descriptor_size;
EFI_STATUS EFIAPI real_with_reported_size(UINTN *size, EFI_MEMORY_DESCRIPTOR *map, UINTN *key,
                                          UINTN *desc_size, UINT32 *version) {
  const EFI_STATUS status = real_get_memory_map(size, map, key, desc_size, version);
  if (status == EFI_SUCCESS) *desc_size = reported_descriptor_size;
  return status;
}

class FetchMemoryMapDescriptorSize : public MemoryTest, public ::testing::WithParamInterface<UINTN> {};

TEST_P(FetchMemoryMapDescriptorSize, BelowTheLayoutIsRefusedWithNothingAllocated) {
  set_memory_map(map_of(4));
  reported_descriptor_size = GetParam();
  real_get_memory_map = boot_table().GetMemoryMap;
  boot_table().GetMemoryMap = real_with_reported_size;
  EFI_MEMORY_DESCRIPTOR *map = nullptr;
  UINTN map_size = 0, desc_size = 0, map_key = 77, buffer_size = 0;
  const memory_map_request request = {&map, &map_size, &desc_size, nullptr, &map_key, &buffer_size};
  EXPECT_EQ(fetch_memory_map(&request), EFI_UNSUPPORTED);
  EXPECT_EQ(pool_live_blocks(), 0u);
  EXPECT_EQ(map, nullptr);
  EXPECT_EQ(map_key, 77u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FetchMemoryMapDescriptorSize, ::testing::Values(0, 1, 24, 39));

struct FetchFailure {
  const char *name;
  Service service;
  // Counted from 1: the call of the service that fails.
  uint32_t nth;
  EFI_STATUS status;
};

const FetchFailure kFetchFailures[] = {
    {"FirstPool", Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES},
    {"SecondPool", Service::AllocatePool, 2, EFI_OUT_OF_RESOURCES},
    {"FirstMapInvalidParameter", Service::GetMemoryMap, 1, EFI_INVALID_PARAMETER},
    {"SecondMapDeviceError", Service::GetMemoryMap, 2, EFI_DEVICE_ERROR},
};

class FetchMemoryMapFailure : public MemoryTest, public ::testing::WithParamInterface<FetchFailure> {};

// With 25 descriptors the first buffer leaves only seven spare slots, so both services are called
// twice. With 24 the first buffer would do, and the two "Second" cases would never meet their
// injected failure.
TEST_P(FetchMemoryMapFailure, ReturnsTheStatusWithNothingAllocated) {
  const FetchFailure &c = GetParam();
  set_memory_map(map_of(25));  // needs a second round
  fail_nth_call(c.service, c.nth, c.status);
  EFI_MEMORY_DESCRIPTOR *map = nullptr;
  // 77 is a marker that shows whether the key was written on a failed fetch.
  UINTN map_size = 0, desc_size = 0, map_key = 77, buffer_size = 0;
  const memory_map_request request = {&map, &map_size, &desc_size, nullptr, &map_key, &buffer_size};
  EXPECT_EQ(fetch_memory_map(&request), c.status);
  // In the SecondMapDeviceError case two buffers have been requested by the time of the failure,
  // so a count of zero shows that neither was left behind.
  EXPECT_EQ(pool_live_blocks(), 0u);
  EXPECT_EQ(map_key, 77u) << "the key is stored only on success";
}

INSTANTIATE_TEST_SUITE_P(Failures, FetchMemoryMapFailure, ::testing::ValuesIn(kFetchFailures),
                         [](const auto &info) { return std::string(info.param.name); });

// allocate_pages_below and free_page_span -------------------------------------------------------

struct BelowCase {
  uint32_t size;
  // Inclusive: the last byte the allocation may touch, not the first one beyond it.
  uint32_t max_address;
  UINTN pages;
  uint64_t highest;  // the maximum address handed to the firmware
};

const BelowCase kBelowCases[] = {
    {1, 0xffffffffu, 1, 0xffffffffu},
    {4096, 0xffffffffu, 1, 0xffffffffu},
    {4097, 0xffffffffu, 2, 0xffffffffu},
    {2 * kMiB, 0xffffffffu, 512, 0xffffffffu},
    {8192, 0x40000000u, 2, 0x3fffffffu},   // a page-aligned limit: the page below it
    {8192, 0x3fffffffu, 2, 0x3fffffffu},   // the same as the limit minus 1
    {8192, 0x40000fffu, 2, 0x40000fffu},   // the last byte of a page
    {8192, 0x40000800u, 2, 0x3fffffffu},   // inside a page: that page does not count
};

class AllocatePagesBelow : public MemoryTest, public ::testing::WithParamInterface<BelowCase> {};

// The limit handed on is max_address + 1 rounded down to a page, minus 1. For 0x40000800 that is
// 0x40000801, then 0x40000000, then 0x3fffffff; for 0x40000fff the sum 0x40001000 is already
// aligned, so the limit stays as it was.
TEST_P(AllocatePagesBelow, AsksForWholePagesUnderTheLastWholePage) {
  const BelowCase &c = GetParam();
  // Free memory from 0x3ff00000 to 0x40200000 has room on both sides of 0x40000000, so an
  // allocation that ignored the lower limits could succeed and would be noticed.
  set_memory_map({free_region(0x3ff00000, 2 * kMiB + 0x100000)});
  uint32_t address = 0;
  ASSERT_EQ(allocate_pages_below(c.size, &address, c.max_address), EFI_SUCCESS);
  ASSERT_EQ(page_calls().size(), 1u);
  EXPECT_EQ(page_calls()[0].type, AllocateMaxAddress);
  EXPECT_EQ(page_calls()[0].memory_type, EfiLoaderData);
  EXPECT_EQ(page_calls()[0].pages, c.pages);
  EXPECT_EQ(page_calls()[0].address, c.highest);
  EXPECT_EQ(address, page_calls()[0].result);
  // Compares the last byte of the last page, since the limit binds the end of the allocation and
  // not just its start.
  EXPECT_LE(address + c.pages * kPage - 1, c.highest);
  free_page_span(c.size, address);
  EXPECT_EQ(allocated_pages(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, AllocatePagesBelow, ::testing::ValuesIn(kBelowCases));

// Covers two ways to fail: 2 MiB wanted from a map with 1 MiB, and an error injected into a
// request that would fit. Each status comes back unchanged, and the caller's address keeps its
// marker value.
TEST_F(MemoryTest, AllocatePagesBelowLeavesTheAddressAloneOnFailure) {
  set_memory_map({free_region(0x40000000, 1 * kMiB)});
  uint32_t address = 0x1234;
  EXPECT_EQ(allocate_pages_below(2 * kMiB, &address, 0xffffffffu), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(address, 0x1234u);
  // One AllocatePages call has already been made, so the 1 counts from this line on, not from the
  // start of the test.
  fail_nth_call(Service::AllocatePages, 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(allocate_pages_below(kPage, &address, 0xffffffffu), EFI_DEVICE_ERROR);
  EXPECT_EQ(address, 0x1234u);
}

// Rounding up in 32 bits would wrap: 0xffffffff + 0xfff leaves 0xffe, which is zero pages. The
// right count is 0x100000, the full 4 GiB, which the firmware then refuses.
TEST_F(MemoryTest, AllocatePagesBelowCountsPagesOfHugeSizesWithoutWrapping) {
  uint32_t address = 0x1234;
  EXPECT_NE(allocate_pages_below(0xffffffffu, &address, 0xffffffffu), EFI_SUCCESS);
  ASSERT_EQ(page_calls().size(), 1u);
  EXPECT_EQ(page_calls()[0].pages, 0x100000u);
  EXPECT_EQ(address, 0x1234u);
}

TEST_F(MemoryTest, AllocatePagesBelowRefusesALimitInsideTheFirstPage) {
  // No whole page ends at or below such a limit; it must not become "anywhere below 4 GiB".
  uint32_t address = 0x1234;
  // 0x800 + 1 rounds down to 0, and subtracting 1 from that would wrap to the highest address. The
  // request therefore has to be refused before the firmware is asked, which the empty call list
  // confirms.
  EXPECT_EQ(allocate_pages_below(16, &address, 0x800), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(page_calls().size(), 0u);
  EXPECT_EQ(address, 0x1234u);
}

struct SpanCase {
  uint32_t size;
  uint64_t pages;  // 0: no firmware call
};

// Sizes around the page boundaries, rounded up: 3 x 4096 + 5 = 12293 bytes reach into a fourth
// page. Four is also the number of pages the test allocates, so no case releases more than it
// owns.
const SpanCase kSpanCases[] = {{0, 0}, {1, 1}, {4096, 1}, {4097, 2}, {3 * 4096 + 5, 4}};

TEST_F(MemoryTest, FreePageSpanReleasesTheRoundedUpPageCount) {
  for (const SpanCase &c : kSpanCases) {
    SCOPED_TRACE(c.size);
    // Starts each case with empty call records; the indexes 0 and 1 and the FreePages count below
    // depend on it.
    reset();
    uint32_t address = 0;
    ASSERT_EQ(allocate_pages_below(4 * 4096, &address, 0xffffffffu), EFI_SUCCESS);
    free_page_span(c.size, address);
    if (c.pages == 0) {
      EXPECT_EQ(calls(Service::FreePages), 0u);
    } else {
      // Entry 0 is the allocation made above, entry 1 the release under test.
      ASSERT_EQ(page_calls().size(), 2u);
      EXPECT_FALSE(page_calls()[1].allocate);
      EXPECT_EQ(page_calls()[1].address, address);
      EXPECT_EQ(page_calls()[1].pages, c.pages);
    }
    EXPECT_EQ(allocated_pages(), 4 - c.pages);
    // Gives back what the case left over. For 4097 bytes, two pages are gone and 8192 bytes at
    // address + 8192 remain. When all four pages are gone the size is 0 and no firmware call is
    // made.
    free_page_span(static_cast<uint32_t>((4 - c.pages) * 4096), static_cast<uint32_t>(address + c.pages * 4096));
  }
}

// free_page_span has no status to return, so a refusal shows only in the page staying allocated.
// The injected failure hits one call, which lets the second release succeed and clean up.
TEST_F(MemoryTest, FreePageSpanIgnoresARefusal) {
  uint32_t address = 0;
  ASSERT_EQ(allocate_pages_below(4096, &address, 0xffffffffu), EFI_SUCCESS);
  fail_nth_call(Service::FreePages, 1, EFI_DEVICE_ERROR);
  free_page_span(4096, address);
  EXPECT_TRUE(pages_allocated(address, 1));
  free_page_span(4096, address);
}

// allocate_lowest ----------------------------------------------------------------------------------

struct LowestCase {
  const char *name;
  std::vector<MemoryRegion> map;
  uint32_t size;
  // In bytes; 0 and values below a page act as one page.
  uint32_t align;
  // A lower bound that need not be aligned: 0x10000010 with page alignment leads to 0x10001000.
  uint32_t min_address;
  EFI_STATUS status;
  uint32_t address;  // expected on success
};

// Each start is the larger of region start and minimum, rounded up to the alignment, and the size
// must still fit behind it. A region at 0xff000000 has 16 MiB below 4 GiB, so 8 MiB fit and 24 MiB
// do not. A start of 0xfff00000 aligned to 2 MiB becomes 0x100000000, past the usable range.
const LowestCase kLowestCases[] = {
    {"AlignZeroMeansAPage", {free_region(0x10000000, 16 * kMiB)}, 8192, 0, 0x10000010, EFI_SUCCESS, 0x10001000},
    {"AlignSixteenMeansAPage", {free_region(0x10000000, 16 * kMiB)}, 8192, 16, 0x10000010, EFI_SUCCESS, 0x10001000},
    {"LargerAlignmentRoundsUp", {free_region(0x10001000, 16 * kMiB)}, 8192, 2 * kMiB, 0, EFI_SUCCESS, 0x10200000},
    {"StartZeroStaysZero", {free_region(0, 4 * kMiB)}, 8192, 2 * kMiB, 0, EFI_SUCCESS, 0},
    {"SizeRoundsUpToPages", {free_region(0x10000000, 8192), free_region(0x20000000, 16384)}, 8193, 0, 0,
     EFI_SUCCESS, 0x20000000},
    // Enough pages, but too few behind the aligned start: the next region is taken.
    {"TooShortBehindAlignment",
     {free_region(0x10001000, 16 * kMiB), free_region(0x30000000, 16 * kMiB)}, 16 * kMiB - 4096, 2 * kMiB, 0,
     EFI_SUCCESS, 0x30000000},
    {"TooShortBehindMinimum",
     {free_region(0x20000000, 16 * kMiB), free_region(0x30000000, 16 * kMiB)}, 12 * kMiB, 0, 0x20800000,
     EFI_SUCCESS, 0x30000000},
    {"MinimumInsideARegion", {free_region(0x20000000, 16 * kMiB)}, 4 * kMiB, 0, 0x20800000, EFI_SUCCESS,
     0x20800000},
    // The map's order wins over the address order.
    {"MapOrderOverAddressOrder",
     {free_region(0x30000000, 16 * kMiB), free_region(0x10000000, 16 * kMiB)}, 4 * kMiB, 0, 0, EFI_SUCCESS,
     0x30000000},
    {"OnlyFreeMemory",
     {used_region(EfiBootServicesData, 0x10000000, 64 * kMiB), used_region(EfiRuntimeServicesCode, 0x18000000, 64 * kMiB),
      free_region(0x30000000, 16 * kMiB)},
     4 * kMiB, 0, 0, EFI_SUCCESS, 0x30000000},
    {"TooFewPages", {free_region(0x10000000, 4 * kMiB), free_region(0x30000000, 16 * kMiB)}, 8 * kMiB, 0, 0,
     EFI_SUCCESS, 0x30000000},
    {"NothingFits", {free_region(0x10000000, 4 * kMiB)}, 8 * kMiB, 0, 0, EFI_NOT_FOUND, 0},
    {"EmptyMap", {}, 4096, 0, 0, EFI_NOT_FOUND, 0},
    // Nothing at or above 4 GiB is handed out: a region there is skipped, one that crosses the
    // boundary is cut at it.
    {"AboveFourGiBSkipped",
     {free_region(0x100000000ull, 64 * kMiB), free_region(0x140000000ull, 64 * kMiB), free_region(0x30000000, 16 * kMiB)},
     4 * kMiB, 0, 0, EFI_SUCCESS,
     0x30000000},
    {"CrossingFourGiBUsableBelow", {free_region(0xff000000, 32 * kMiB)}, 8 * kMiB, 0, 0, EFI_SUCCESS, 0xff000000},
    {"CrossingFourGiBTooShortBelow", {free_region(0xff000000, 32 * kMiB)}, 24 * kMiB, 0, 0, EFI_NOT_FOUND, 0},
    {"AlignedPastFourGiB", {free_region(0xfff00000, 32 * kMiB)}, 4096, 2 * kMiB, 0, EFI_NOT_FOUND, 0},
};

// Every map runs with 40-byte and 48-byte descriptors, so a walk over the map with a fixed step
// would fail in the wider variant.
class AllocateLowest : public MemoryTest,
                       public ::testing::WithParamInterface<std::tuple<LowestCase, uint32_t>> {};

TEST_P(AllocateLowest, TakesTheFirstFittingPlaceOfTheMap) {
  const auto &[c, desc_size] = GetParam();
  set_memory_map(c.map);
  set_descriptor_size(desc_size);
  // A marker no case expects as its result; it must survive a failed call.
  uint32_t address = 0xdead0000;
  ASSERT_EQ(allocate_lowest(c.size, c.align, &address, c.min_address), c.status);
  EXPECT_EQ(pool_live_blocks(), 0u) << "the map buffer must not outlive the call";
  const uint64_t pages = (uint64_t{c.size} + 4095) / 4096;
  if (c.status != EFI_SUCCESS) {
    EXPECT_EQ(address, 0xdead0000u);
    EXPECT_EQ(allocated_pages(), 0u);
    return;
  }
  EXPECT_EQ(address, c.address);
  EXPECT_TRUE(pages_allocated(address, pages));
  EXPECT_EQ(allocated_pages(), pages);
  // Calling back() on an empty list is undefined, so this has to stop the test first.
  ASSERT_FALSE(page_calls().empty());
  EXPECT_EQ(page_calls().back().type, AllocateAddress);
  EXPECT_EQ(page_calls().back().memory_type, EfiLoaderData);
  // Has to follow the checks of page_calls().back(), because a release is recorded in the same
  // list.
  free_page_span(c.size, address);
}

INSTANTIATE_TEST_SUITE_P(Maps, AllocateLowest,
                         ::testing::Combine(::testing::ValuesIn(kLowestCases), ::testing::Values(40u, 48u)),
                         [](const auto &info) {
                           // The descriptor size is part of the name because each map appears
                           // twice, and test names must be unique, as in EmptyMap_40 and
                           // EmptyMap_48.
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::to_string(std::get<1>(info.param));
                         });

// A region can look free in the map and still be refused. The search then moves on to the next
// region instead of trying a higher address in the same one, hence exactly two calls.
TEST_F(MemoryTest, AllocateLowestGoesOnAfterARefusedAllocation) {
  set_memory_map({free_region(0x10000000, 16 * kMiB), free_region(0x30000000, 16 * kMiB)});
  fail_nth_call(Service::AllocatePages, 1, EFI_DEVICE_ERROR);
  uint32_t address = 0;
  ASSERT_EQ(allocate_lowest(4 * kMiB, 0, &address, 0), EFI_SUCCESS);
  EXPECT_EQ(address, 0x30000000u);
  EXPECT_EQ(calls(Service::AllocatePages), 2u);
  free_page_span(4 * kMiB, address);
}

// One attempt per region, then the search is exhausted. The caller gets EFI_NOT_FOUND, not the
// firmware's last error.
TEST_F(MemoryTest, AllocateLowestReportsNotFoundWhenEveryFitIsRefused) {
  set_memory_map({free_region(0x10000000, 16 * kMiB), free_region(0x30000000, 16 * kMiB)});
  fail_every_call(Service::AllocatePages, EFI_DEVICE_ERROR);
  uint32_t address = 0;
  EXPECT_EQ(allocate_lowest(4 * kMiB, 0, &address, 0), EFI_NOT_FOUND);
  EXPECT_EQ(calls(Service::AllocatePages), 2u);
  EXPECT_EQ(pool_live_blocks(), 0u);
}

// Unlike a refused allocation, a failure to get the map ends the search at once and its own status
// is returned.
TEST_F(MemoryTest, AllocateLowestPassesOnAFailedFetch) {
  fail_nth_call(Service::GetMemoryMap, 1, EFI_DEVICE_ERROR);
  uint32_t address = 0;
  EXPECT_EQ(allocate_lowest(4096, 0, &address, 0), EFI_DEVICE_ERROR);
  EXPECT_EQ(calls(Service::AllocatePages), 0u);
}

// move_image ---------------------------------------------------------------------------------------

struct MoveRefusal {
  const char *name;
  bool null_address;
  uint32_t image_size;
  uint32_t alloc_size;
};

const MoveRefusal kMoveRefusals[] = {
    {"NullAddress", true, 16, 4096},
    {"EmptyImage", false, 0, 4096},
    {"EmptyAllocation", false, 16, 0},
    {"ImageLargerThanAllocation", false, 4097, 4096},
};

class MoveImageRefusal : public MemoryTest, public ::testing::WithParamInterface<MoveRefusal> {};

// The parameters are checked before any firmware service is used, so neither pages nor pool are
// touched. The other arguments are usable, which leaves the one under test as the only cause.
TEST_P(MoveImageRefusal, AllocatesNothing) {
  const MoveRefusal &c = GetParam();
  uint32_t image = 0x10000;
  EXPECT_EQ(move_image(c.null_address ? nullptr : &image, c.image_size, c.alloc_size, arena_base(), 0, 0),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(image, 0x10000u);
  EXPECT_EQ(calls(Service::AllocatePages), 0u);
  EXPECT_EQ(calls(Service::AllocatePool), 0u);
}

INSTANTIATE_TEST_SUITE_P(Parameters, MoveImageRefusal, ::testing::ValuesIn(kMoveRefusals),
                         [](const auto &info) { return std::string(info.param.name); });

class MoveImage : public MemoryTest {
 protected:
  void SetUp() override {
    MemoryTest::SetUp();
    for (size_t i = 0; i < sizeof source_; ++i) source_[i] = static_cast<uint8_t>(i * 7 + 1);
    // Image addresses are 32 bits wide here, so the narrowing keeps the address only while the
    // fixture object lies below 4 GiB.
    source_address_ = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(source_));
  }
  // 5000 bytes fill one page and part of a second, so the image size differs from any allocation
  // size used below.
  uint8_t source_[5000];
  uint32_t source_address_ = 0;
};

TEST_F(MoveImage, CopiesToThePreferredPlaceWhenItIsFree) {
  const uint32_t preferred = arena_base() + 0x100000;
  uint32_t image = source_address_;
  ASSERT_EQ(move_image(&image, sizeof source_, 3 * 4096, preferred, 0, 0), EFI_SUCCESS);
  EXPECT_EQ(image, preferred);
  EXPECT_EQ(std::memcmp(reinterpret_cast<void *>(uintptr_t{preferred}), source_, sizeof source_), 0);
  // The reservation follows alloc_size, three pages, although the image alone would need only two.
  EXPECT_TRUE(pages_allocated(preferred, 3));
  EXPECT_EQ(allocated_pages(), 3u);
  free_page_span(3 * 4096, image);
}

TEST_F(MoveImage, FallsBackToTheLowestPlaceWhenThePreferredIsTaken) {
  const uint32_t taken = arena_base() + 0x100000;
  // The preferred address lies in the used 2 MiB, so the exact request fails. The free region
  // begins at 2 MiB, but the minimum passed below is 3 MiB above the arena's base and decides the
  // result.
  set_memory_map({used_region(EfiBootServicesData, arena_base(), 2 * kMiB), free_region(arena_base() + 2 * kMiB, 8 * kMiB)});
  uint32_t image = source_address_;
  ASSERT_EQ(move_image(&image, sizeof source_, 2 * 4096, taken, 1 * kMiB, arena_base() + 3 * kMiB), EFI_SUCCESS);
  EXPECT_EQ(image, arena_base() + 3 * kMiB);
  EXPECT_EQ(std::memcmp(reinterpret_cast<void *>(uintptr_t{image}), source_, sizeof source_), 0);
  // Falling back is not an error: nothing is printed as long as some place is found.
  EXPECT_EQ(output_latin1(), "");
  free_page_span(2 * 4096, image);
}

// The old area need not be the firmware's, so the new place may overlap it: here the image lies
// in free memory just above the preferred place and is moved down across itself.
TEST_F(MoveImage, MovesAcrossItsOwnOldArea) {
  const uint32_t preferred = arena_base() + 0x100000;
  const uint32_t old_place = preferred + 0x800;
  std::memcpy(reinterpret_cast<void *>(uintptr_t{old_place}), source_, sizeof source_);
  uint32_t image = old_place;
  ASSERT_EQ(move_image(&image, sizeof source_, 3 * 4096, preferred, 0, 0), EFI_SUCCESS);
  EXPECT_EQ(image, preferred);
  // Compared with source_ and not with the old place: the 5000 bytes written at the preferred
  // address run 2952 bytes into the old area and overwrite its start.
  EXPECT_EQ(std::memcmp(reinterpret_cast<void *>(uintptr_t{preferred}), source_, sizeof source_), 0);
  free_page_span(3 * 4096, image);
}

// Both steps fail here, the preferred address and the search, as the map has no free region. The
// status of the search is returned, the image address stays on the old copy, and one error line is
// printed.
TEST_F(MoveImage, ReportsWhenThereIsNoPlaceAtAll) {
  set_memory_map({used_region(EfiBootServicesData, arena_base(), 2 * kMiB)});
  uint32_t image = source_address_;
  EXPECT_EQ(move_image(&image, sizeof source_, 2 * 4096, arena_base(), 0, 0), EFI_NOT_FOUND);
  EXPECT_EQ(image, source_address_);
  EXPECT_EQ(output_latin1(), shown("ERROR: Failed to allocate usable memory for kernel.\n"));
}

// find_config_table ------------------------------------------------------------------------------

constexpr EFI_GUID kGuidA = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
// Differs from kGuidA in the last byte only, so a comparison that stops early would take the two
// for equal.
constexpr EFI_GUID kGuidALastByte = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 9}};
constexpr EFI_GUID kGuidB = {0x44444444, 0x5555, 0x6666, {9, 9, 9, 9, 9, 9, 9, 9}};

TEST_F(MemoryTest, FindConfigTableGivesTheFirstOfEqualGuids) {
  int first = 0, second = 0, other = 0;
  EXPECT_EQ(find_config_table(kGuidA), nullptr) << "no entries at all";
  add_config_table(kGuidB, &other);
  add_config_table(kGuidA, &first);
  add_config_table(kGuidA, &second);
  EXPECT_EQ(find_config_table(kGuidA), &first);
  EXPECT_EQ(find_config_table(kGuidB), &other);
  EXPECT_EQ(find_config_table(kGuidALastByte), nullptr) << "every byte counts";
}

}  // namespace
