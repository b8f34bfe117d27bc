// What the memory, placement and processor tests share: a fresh fake firmware per test whose
// accounting must be clean at the end, maps of free regions, and the console text of a message.
#ifndef TOVRA_TESTS_EFI_STUB_MEMORY_FIXTURE_H
#define TOVRA_TESTS_EFI_STUB_MEMORY_FIXTURE_H

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cpu_regs.h"
#include "fake_config_table.h"
#include "fake_memory.h"
#include "fake_uefi.h"
#include "processor.h"

namespace efimem_test {

constexpr uint64_t kPage = 4096;
constexpr uint32_t kMiB = 1u << 20;

inline fake_uefi::MemoryRegion free_region(uint64_t start, uint64_t bytes) {
  return {EfiConventionalMemory, start, bytes / kPage};
}
inline fake_uefi::MemoryRegion used_region(uint32_t type, uint64_t start, uint64_t bytes) {
  return {type, start, bytes / kPage};
}

// `count` regions of alternating types, so that none of them joins its neighbour.
inline std::vector<fake_uefi::MemoryRegion> map_of(size_t count) {
  std::vector<fake_uefi::MemoryRegion> map;
  for (size_t i = 0; i < count; ++i) {
    map.push_back({i % 2 == 0 ? EfiConventionalMemory : EfiBootServicesData, 0x80000000ull + i * 0x100000, 0x100});
  }
  return map;
}

// A leveled message as the console shows it: prefix, and each line feed after a carriage return.
inline std::string shown(const std::string &text) {
  std::string out = "EFI stub: ";
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

class MemoryTest : public fake_uefi::FakeUefiTest {
 protected:
  void SetUp() override {
    FakeUefiTest::SetUp();
    processor_state_record = nullptr;
    fake_cpu_registers = {PSR_MODE_SVC, 0, 0, 5};
  }
};

// Records the size of every AllocatePool request and passes it on to the fake.
class PoolSizes {
 public:
  PoolSizes() {
    sizes_.clear();
    original_ = fake_uefi::boot_table().AllocatePool;
    fake_uefi::boot_table().AllocatePool = record;
  }
  const std::vector<UINTN> &sizes() const { return sizes_; }

 private:
  static EFI_STATUS EFIAPI record(EFI_MEMORY_TYPE type, UINTN size, VOID **buffer) {
    sizes_.push_back(size);
    return original_(type, size, buffer);
  }
  static inline std::vector<UINTN> sizes_;
  static inline decltype(EFI_BOOT_SERVICES::AllocatePool) original_ = nullptr;
};

}  // namespace efimem_test

#endif
