// Kernel placement: where kernel_base lands for each offset of the free place, what stays
// allocated for the kernel, what is given back, and what is printed.
#include <string>

#include <gtest/gtest.h>

#include "kernel_size.h"
#include "memory_fixture.h"
#include "options.h"
#include "placement.h"

namespace {

using namespace fake_uefi;
using namespace efimem_test;

constexpr uint32_t kBase = 0x40000000;  // B: any multiple of 2 MiB
constexpr uint64_t kReservePages = 0x2000000 / 4096;

struct PlacementCase {
  const char *name;
  uint32_t offset;       // a - B
  uint32_t kernel_base;
  uint64_t pages_below;  // released from a up to the reserve
  uint64_t pages_above;  // released from the reserve's end
  bool info;             // the kernel_base message
};

const PlacementCase kPlacementCases[] = {
    {"AtTheBoundary", 0, kBase, 3, 509, false},
    {"OnePageAbove", 0x1000, kBase, 2, 510, false},
    {"AtTheReserve", 0x3000, kBase, 0, 512, false},
    {"RoundsUpPastTheReserveOffset", 0x4000, kBase + 0x200000, 511, 1, true},
    {"LastPageBeforeTheNextBoundary", 0x1ff000, kBase + 0x200000, 4, 508, true},
};

class PlaceKernel : public MemoryTest, public ::testing::WithParamInterface<PlacementCase> {
 protected:
  void SetUp() override {
    MemoryTest::SetUp();
    saved_level_ = stub_settings.log_level;
  }
  void TearDown() override {
    stub_settings.log_level = saved_level_;
    MemoryTest::TearDown();
  }
  int32_t saved_level_ = 7;
};

std::string hex(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "0x%x", value);
  return text;
}

TEST_P(PlaceKernel, KeepsThirtyTwoMiBAndGivesBackBothEnds) {
  const PlacementCase &c = GetParam();
  const uint32_t a = kBase + c.offset;
  // The first free place of the map is a; a later, lower region must not be preferred.
  set_memory_map({used_region(EfiBootServicesData, kBase - 0x10000000, 0x1000000), free_region(a, 256 * kMiB),
                  free_region(0x10000000, 256 * kMiB)});
  stub_settings.log_level = 10;

  uint32_t image_addr = 0, image_size = 1, reserve_addr = 0, reserve_size = 0;
  ASSERT_EQ(place_kernel(&image_addr, &image_size, &reserve_addr, &reserve_size, &loaded_image()), EFI_SUCCESS);

  const uint32_t reserve = c.kernel_base + 0x3000;
  EXPECT_EQ(image_addr, c.kernel_base + 0x8000);
  EXPECT_EQ(image_size, 0u);
  EXPECT_EQ(reserve_addr, reserve);
  EXPECT_EQ(reserve_size, 0x2000000u);

  // Exactly the reserve stays allocated, inside the 34 MiB taken at a.
  EXPECT_EQ(allocated_pages(), kReservePages);
  EXPECT_TRUE(pages_allocated(reserve, kReservePages));
  EXPECT_GE(reserve, a);
  EXPECT_LE(reserve + 0x2000000u, a + 0x2200000u);
  EXPECT_TRUE(pages_free(a, (reserve - a) / 4096));
  EXPECT_TRUE(pages_free(reserve + 0x2000000u, c.pages_above));

  // The two releases, by the page counts of each end; no release of an empty part below.
  std::vector<PageCall> frees;
  for (const PageCall &call : page_calls()) {
    if (!call.allocate) frees.push_back(call);
  }
  const size_t expected_frees = c.pages_below == 0 ? 1 : 2;
  ASSERT_EQ(frees.size(), expected_frees);
  if (c.pages_below != 0) {
    EXPECT_EQ(frees[0].address, a);
    EXPECT_EQ(frees[0].pages, c.pages_below);
  }
  EXPECT_EQ(frees.back().address, reserve + 0x2000000ull);
  EXPECT_EQ(frees.back().pages, c.pages_above);
  EXPECT_EQ(c.pages_below + c.pages_above + kReservePages, 0x2200000u / 4096);

  std::string expected;
  if (c.info) {
    expected += shown("Free memory starts at " + hex(a) + ", setting kernel_base to " + hex(c.kernel_base) + "\n");
  }
  expected += shown("DEBUG: image addr == " + hex(image_addr) + ", reserve_addr == " + hex(reserve) + "\n");
  EXPECT_EQ(output_latin1(), expected);

  hand_over_pages(reserve, kReservePages);  // left allocated for the kernel
}

INSTANTIATE_TEST_SUITE_P(Offsets, PlaceKernel, ::testing::ValuesIn(kPlacementCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The reservation holds the kernel image and its zero-initialised area behind image_addr: 32 MiB while
// they fit, else the whole pages up to their end, found in a search 2 MiB larger, with the same
// kernel_base rule and the rest given back.
struct KernelSizeCase {
  const char *name;
  uint32_t image_bytes, zero_init_bytes;
  uint32_t offset;  // a - B
  uint32_t reserve_bytes;
};

constexpr uint32_t kBehindReserve = 0x8000 - 0x3000;  // from reserve_addr to image_addr

const KernelSizeCase kKernelSizeCases[] = {
    {"SmallKernel", 8 * kMiB, 1 * kMiB, 0, 32 * kMiB},
    {"FillsThirtyTwoMiBExactly", 32 * kMiB - kBehindReserve - 0x1000, 0x1000, 0, 32 * kMiB},
    {"OneByteOverThirtyTwoMiB", 32 * kMiB - kBehindReserve, 1, 0, 32 * kMiB + 0x1000},
    {"FortyMiBImage", 40 * kMiB, 3 * kMiB + 5, 0, 43 * kMiB + 0x6000},
    {"FortyMiBImageRoundedUpBase", 40 * kMiB, 3 * kMiB + 5, 0x4000, 43 * kMiB + 0x6000},
    {"LargeZeroInitialisedArea", 1 * kMiB, 40 * kMiB, 0x3000, 41 * kMiB + kBehindReserve},
};

void PrintTo(const KernelSizeCase &c, std::ostream *os) { *os << c.name; }

class PlaceKernelOfSize : public MemoryTest, public ::testing::WithParamInterface<KernelSizeCase> {
 protected:
  void SetUp() override {
    MemoryTest::SetUp();
    saved_ = fake_kernel_size;
  }
  void TearDown() override {
    fake_kernel_size = saved_;
    MemoryTest::TearDown();
  }
  fake_kernel_size_values saved_{};
};

TEST_P(PlaceKernelOfSize, ReservesWhatTheKernelNeeds) {
  const KernelSizeCase &c = GetParam();
  fake_kernel_size = {c.image_bytes, c.zero_init_bytes};
  const uint32_t a = kBase + c.offset;
  set_memory_map({free_region(a, 256 * kMiB)});

  uint32_t image_addr = 0, image_size = 1, reserve_addr = 0, reserve_size = 0;
  ASSERT_EQ(place_kernel(&image_addr, &image_size, &reserve_addr, &reserve_size, &loaded_image()), EFI_SUCCESS);
  const uint32_t kernel_base = c.offset <= 0x3000 ? kBase : kBase + 0x200000;
  EXPECT_EQ(image_addr, kernel_base + 0x8000);
  EXPECT_EQ(reserve_addr, kernel_base + 0x3000);
  EXPECT_EQ(reserve_size, c.reserve_bytes);
  EXPECT_LE(uint64_t(image_addr) + c.image_bytes + c.zero_init_bytes, uint64_t(reserve_addr) + reserve_size)
      << "the kernel does not fit in its reservation";

  // One search of 2 MiB more, inside which exactly the reservation stays allocated.
  const uint64_t search_pages = (uint64_t(c.reserve_bytes) + 0x200000) / 4096;
  ASSERT_FALSE(page_calls().empty());
  EXPECT_TRUE(page_calls().front().allocate);
  EXPECT_EQ(page_calls().front().pages, search_pages);
  EXPECT_EQ(page_calls().front().address, a);
  EXPECT_GE(reserve_addr, a);
  EXPECT_LE(uint64_t(reserve_addr) + reserve_size, uint64_t(a) + search_pages * 4096);
  EXPECT_EQ(allocated_pages(), reserve_size / 4096u);
  EXPECT_TRUE(pages_allocated(reserve_addr, reserve_size / 4096u));
  EXPECT_TRUE(pages_free(a, (reserve_addr - a) / 4096));
  EXPECT_TRUE(pages_free(reserve_addr + reserve_size, (a + search_pages * 4096 - reserve_addr - reserve_size) / 4096));

  hand_over_pages(reserve_addr, reserve_size / 4096u);
}

INSTANTIATE_TEST_SUITE_P(Kernels, PlaceKernelOfSize, ::testing::ValuesIn(kKernelSizeCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A kernel whose image and zero-initialised area cannot be held below 4 GiB: no search at all.
TEST_F(MemoryTest, PlaceKernelRefusesAKernelThatCannotFitBelowFourGiB) {
  const fake_kernel_size_values saved = fake_kernel_size;
  fake_kernel_size = {0xfff00000u, 0x00200000u};
  set_memory_map({free_region(kBase, 256 * kMiB)});
  uint32_t image_addr = 1, image_size = 2, reserve_addr = 3, reserve_size = 4;
  EXPECT_EQ(place_kernel(&image_addr, &image_size, &reserve_addr, &reserve_size, &loaded_image()),
            EFI_OUT_OF_RESOURCES);
  fake_kernel_size = saved;
  EXPECT_EQ(output_latin1(), shown("ERROR: Unable to allocate memory for uncompressed kernel.\n"));
  EXPECT_EQ(reserve_size, 4u);
  EXPECT_TRUE(page_calls().empty());
}

TEST_F(MemoryTest, PlaceKernelPrintsNoDebugAtTheDefaultLevel) {
  set_memory_map({free_region(kBase + 0x4000, 64 * kMiB)});
  ASSERT_EQ(stub_settings.log_level, 7);
  uint32_t image_addr = 0, image_size = 0, reserve_addr = 0, reserve_size = 0;
  ASSERT_EQ(place_kernel(&image_addr, &image_size, &reserve_addr, &reserve_size, &loaded_image()), EFI_SUCCESS);
  EXPECT_EQ(output_latin1(), shown("Free memory starts at 0x40004000, setting kernel_base to 0x40200000\n"));
  hand_over_pages(reserve_addr, kReservePages);
}

TEST_F(MemoryTest, PlaceKernelFailsWithoutThirtyFourMiBAndWritesNothing) {
  set_memory_map({free_region(kBase, 0x2200000 - 4096), used_region(EfiBootServicesData, 0x80000000, 64 * kMiB)});
  uint32_t image_addr = 1, image_size = 2, reserve_addr = 3, reserve_size = 4;
  EXPECT_EQ(place_kernel(&image_addr, &image_size, &reserve_addr, &reserve_size, &loaded_image()), EFI_NOT_FOUND);
  EXPECT_EQ(output_latin1(), shown("ERROR: Unable to allocate memory for uncompressed kernel.\n"));
  EXPECT_EQ(image_addr, 1u);
  EXPECT_EQ(image_size, 2u);
  EXPECT_EQ(reserve_addr, 3u);
  EXPECT_EQ(reserve_size, 4u);
  EXPECT_EQ(allocated_pages(), 0u);
}

}  // namespace
