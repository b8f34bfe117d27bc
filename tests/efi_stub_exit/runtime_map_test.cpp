// Virtual addresses of the runtime regions and the runtime map, on maps built by hand.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "exit_fixture.h"

namespace {

using namespace exit_test;

constexpr uint64_t V = 0x20000000;
constexpr uint64_t P = 0x40000000;  // any multiple of 2 MiB
constexpr uint64_t kRuntime = EFI_MEMORY_RUNTIME | EFI_MEMORY_WB;

struct Region {
  uint32_t type;
  uint64_t start;
  uint64_t pages;
  uint64_t attribute;
  uint64_t expected_virtual;  // of a runtime region packed from V
};

// A map as the firmware writes it: `desc_size` apart, the bytes behind each descriptor filled.
struct Map {
  std::vector<uint8_t> bytes;
  uint32_t desc_size;
  Map(const std::vector<Region> &regions, uint32_t stride) : bytes(regions.size() * stride, 0x5a), desc_size(stride) {
    for (size_t i = 0; i < regions.size(); ++i) {
      EFI_MEMORY_DESCRIPTOR d{};
      d.Type = regions[i].type;
      d.PhysicalStart = regions[i].start;
      d.VirtualStart = 0x0bad0000;
      d.NumberOfPages = regions[i].pages;
      d.Attribute = regions[i].attribute;
      std::memcpy(&bytes[i * stride], &d, sizeof d);
    }
  }
  EFI_MEMORY_DESCRIPTOR *data() { return reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(bytes.data()); }
  UINTN size() const { return bytes.size(); }
  static EFI_MEMORY_DESCRIPTOR at(const uint8_t *base, size_t index, uint32_t stride) {
    EFI_MEMORY_DESCRIPTOR d;
    std::memcpy(&d, base + index * stride, sizeof d);
    return d;
  }
  EFI_MEMORY_DESCRIPTOR operator[](size_t index) const { return at(bytes.data(), index, desc_size); }
};

// The five runtime regions of the packing rules, with regions the walk must pass over between them.
const std::vector<Region> kFiveRegions = {
    {EfiConventionalMemory, P, 16, EFI_MEMORY_WB, 0},
    {EfiRuntimeServicesCode, P + 0x10000, 16, kRuntime, V},                   // base then V + 0x10000
    {EfiRuntimeServicesData, P + 0x23000, 3, kRuntime, V + 0x13000},          // 0x6000 with its offset
    {EfiBootServicesData, P + 0x100000, 1, EFI_MEMORY_WB, 0},
    {EfiRuntimeServicesCode, P + 0x200000, 512, kRuntime, V + 0x200000},      // 2 MiB rounding
    {EfiRuntimeServicesData, P + 0x600000, 1, kRuntime, V + 0x400000},        // too small for 2 MiB
    {EfiRuntimeServicesCode, P + 0x800000, 1024, kRuntime, V + 0x600000},     // base then V + 0xa00000
    {EfiMemoryMappedIO, 0x09000000, 1, EFI_MEMORY_UC, 0},
};

class RuntimeMap : public ExitTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(RuntimeMap, PacksRuntimeRegionsUpwardFromTheVirtualBase) {
  Map map(kFiveRegions, GetParam());
  std::vector<uint8_t> runtime(map.size() + 8 * GetParam(), 0xee);
  uint32_t count = 99;
  assign_runtime_addresses(map.data(), map.size(), map.desc_size,
                           reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(runtime.data()), &count);

  ASSERT_EQ(count, 5u);
  size_t copied = 0;
  for (size_t i = 0; i < kFiveRegions.size(); ++i) {
    SCOPED_TRACE(i);
    const Region &r = kFiveRegions[i];
    if (r.attribute != kRuntime) {
      EXPECT_EQ(map[i].VirtualStart, 0x0bad0000u) << "a region without the runtime bit was touched";
      continue;
    }
    EXPECT_EQ(map[i].VirtualStart, r.expected_virtual);
    // The copy is the whole descriptor, firmware's tail included, after its address was set.
    EXPECT_EQ(std::memcmp(&runtime[copied * map.desc_size], &map.bytes[i * map.desc_size], map.desc_size), 0);
    ++copied;
  }
  EXPECT_EQ(runtime[5 * map.desc_size], 0xee) << "written past the fifth copy";
  EXPECT_EQ(runtime_virtual_base, V) << "the base itself must not move";
}

INSTANTIATE_TEST_SUITE_P(DescriptorSizes, RuntimeMap, ::testing::Values(40u, 48u, 44u));

// The flags in every combination that changes the outcome.
struct FlagCase {
  const char *name;
  uint8_t novamap;
  uint8_t identity;
  uint32_t expected_count;
  bool identity_addresses;  // else packed from V
};

const FlagCase kFlagCases[] = {
    {"Packed", 0, 0, 5, false},
    {"Identity", 0, 1, 5, true},
    {"Novamap", 1, 0, 0, true},
    {"NovamapOverIdentity", 1, 1, 0, true},
};

class RuntimeMapFlags : public ExitTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(RuntimeMapFlags, DecideAddressesAndCopies) {
  const FlagCase &c = GetParam();
  stub_settings.novamap = c.novamap;
  identity_runtime_map = c.identity;
  Map map(kFiveRegions, 40);
  std::vector<uint8_t> runtime(map.size(), 0xee);
  uint32_t count = 99;
  assign_runtime_addresses(map.data(), map.size(), 40, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(runtime.data()),
                           &count);
  EXPECT_EQ(count, c.expected_count);
  size_t copied = 0;
  for (size_t i = 0; i < kFiveRegions.size(); ++i) {
    if (kFiveRegions[i].attribute != kRuntime) continue;
    const uint64_t expected = c.identity_addresses ? kFiveRegions[i].start : kFiveRegions[i].expected_virtual;
    EXPECT_EQ(map[i].VirtualStart, expected) << i;
    if (copied < count) {
      EXPECT_EQ(Map::at(runtime.data(), copied, 40).PhysicalStart, kFiveRegions[i].start);
      EXPECT_EQ(Map::at(runtime.data(), copied, 40).VirtualStart, expected);
      ++copied;
    }
  }
  if (count == 0) {
    EXPECT_EQ(runtime[0], 0xee) << "nothing may be copied";
  }
}

INSTANTIATE_TEST_SUITE_P(Flags, RuntimeMapFlags, ::testing::ValuesIn(kFlagCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ExitTest, MapWithoutRuntimeRegionsGivesAnEmptyRuntimeMap) {
  Map map({{EfiConventionalMemory, P, 16, EFI_MEMORY_WB, 0}, {EfiLoaderData, P + 0x10000, 4, EFI_MEMORY_WB, 0}}, 40);
  std::vector<uint8_t> runtime(80, 0xee);
  uint32_t count = 99;
  assign_runtime_addresses(map.data(), map.size(), 40, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(runtime.data()),
                           &count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(runtime[0], 0xee);
}

// Regions never share a 64 KiB frame of virtual addresses, and agree with their physical addresses
// modulo 64 KiB, also when a region ends in the middle of a frame.
TEST_F(ExitTest, RegionsKeepTheirOffsetInTheFrameAndNeverShareOne) {
  Map map({{EfiRuntimeServicesData, P + 0x1000, 1, kRuntime, 0},
           {EfiRuntimeServicesData, P + 0x3000, 1, kRuntime, 0},
           {EfiRuntimeServicesCode, P + 0x3f000, 0x22, kRuntime, 0}},
          40);
  std::vector<uint8_t> runtime(map.size());
  uint32_t count = 0;
  assign_runtime_addresses(map.data(), map.size(), 40, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(runtime.data()),
                           &count);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(map[0].VirtualStart, V + 0x1000);
  EXPECT_EQ(map[1].VirtualStart, V + 0x10000 + 0x3000);  // the first ended inside frame 0
  EXPECT_EQ(map[2].VirtualStart, V + 0x20000 + 0xf000);
}

}  // namespace
