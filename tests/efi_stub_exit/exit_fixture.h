// What the exit tests share: a fresh fake firmware with the stub's flags as at load, input trees made
// with libfdt, the output tree read back, and the hand-over of what a successful exit leaves for the
// kernel, so that the leak check sees only what really leaked.
#ifndef TOVRA_TESTS_EFI_STUB_EXIT_FIXTURE_H
#define TOVRA_TESTS_EFI_STUB_EXIT_FIXTURE_H

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exit.h"
#include "fake_exit.h"
#include "fake_memory.h"
#include "fake_uefi.h"
#include "libfdt.h"
#include "memory_fixture.h"
#include "options.h"
#include "output_tree.h"

namespace exit_test {

constexpr uint64_t kPage = 4096;
constexpr uint64_t kTreePages = kOutputTreeBytes / kPage;

using efimem_test::shown;

inline void *at(uint32_t address) { return reinterpret_cast<void *>(static_cast<uintptr_t>(address)); }

inline uint64_t be64(const void *bytes) {
  const uint8_t *b = static_cast<const uint8_t *>(bytes);
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = value << 8 | b[i];
  return value;
}

inline uint32_t be32(const void *bytes) {
  const uint8_t *b = static_cast<const uint8_t *>(bytes);
  return static_cast<uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
}

// A property of a node of `tree`: its bytes, or nothing (`found` false) when it is missing.
struct Property {
  bool found = false;
  std::vector<uint8_t> bytes;
  uint64_t be() const { return bytes.size() == 8 ? be64(bytes.data()) : be32(bytes.data()); }
  std::string text() const { return bytes.empty() ? "" : std::string(bytes.begin(), bytes.end() - 1); }
};

inline Property property(const void *tree, const char *path, const char *name) {
  Property p;
  const int node = fdt_path_offset(tree, path);
  if (node < 0) return p;
  int length = 0;
  const void *value = fdt_getprop(tree, node, name, &length);
  if (value == nullptr) return p;
  p.found = true;
  p.bytes.assign(static_cast<const uint8_t *>(value), static_cast<const uint8_t *>(value) + length);
  return p;
}

// The property names of a node, in the order of the tree.
inline std::vector<std::string> property_names(const void *tree, const char *path) {
  std::vector<std::string> names;
  const int node = fdt_path_offset(tree, path);
  int offset;
  fdt_for_each_property_offset(offset, tree, node) {
    const char *name = nullptr;
    fdt_getprop_by_offset(tree, offset, &name, nullptr);
    names.push_back(name);
  }
  return names;
}

// An input tree built with libfdt: a root with one "soc" node, optional reservation entries and an
// optional /chosen with "bootargs", packed.
struct InputTree {
  std::vector<uint8_t> bytes;
  explicit InputTree(int reservations = 0, const char *bootargs = nullptr, size_t pad = 0) {
    bytes.assign(4096 + pad, 0);
    void *t = bytes.data();
    EXPECT_EQ(fdt_create_empty_tree(t, static_cast<int>(bytes.size())), 0);
    for (int i = 0; i < reservations; ++i) EXPECT_EQ(fdt_add_mem_rsv(t, 0x80000000ull + i * 0x100000, 0x1000), 0);
    const int soc = fdt_add_subnode(t, 0, "soc");
    EXPECT_GE(soc, 0);
    EXPECT_EQ(fdt_setprop_string(t, soc, "compatible", "tovra,test-soc"), 0);
    if (pad != 0) {
      std::vector<uint8_t> blob(pad, 0x3c);
      EXPECT_EQ(fdt_setprop(t, soc, "blob", blob.data(), static_cast<int>(blob.size())), 0);
    }
    if (bootargs != nullptr) {
      const int chosen = fdt_add_subnode(t, 0, "chosen");
      EXPECT_EQ(fdt_setprop_string(t, chosen, "bootargs", bootargs), 0);
    }
    EXPECT_EQ(fdt_pack(t), 0);
    bytes.resize(fdt_totalsize(t));
  }
  const void *data() const { return bytes.data(); }
  uint32_t size() const { return static_cast<uint32_t>(bytes.size()); }
};

// Records every pool block handed out, so that what a successful exit leaves allocated can be found.
class PoolRecorder {
 public:
  static void install() {
    blocks_.clear();
    original_ = fake_uefi::boot_table().AllocatePool;
    fake_uefi::boot_table().AllocatePool = record;
  }
  // Blocks handed out and still live, each once, in the order they were handed out.
  static std::vector<void *> live() {
    std::vector<void *> found;
    for (void *block : blocks_) {
      bool seen = false;
      for (void *f : found) seen = seen || f == block;
      if (!seen && fake_uefi::pool_block(block) != nullptr) found.push_back(block);
    }
    return found;
  }
  // The block handed out last: the final map, once the exit has fetched it.
  static void *last() { return blocks_.empty() ? nullptr : blocks_.back(); }

 private:
  static EFI_STATUS EFIAPI record(EFI_MEMORY_TYPE type, UINTN size, VOID **buffer) {
    const EFI_STATUS status = original_(type, size, buffer);
    if (status == EFI_SUCCESS) blocks_.push_back(*buffer);
    return status;
  }
  static inline std::vector<void *> blocks_;
  static inline decltype(EFI_BOOT_SERVICES::AllocatePool) original_ = nullptr;
};

class ExitTest : public fake_uefi::FakeUefiTest {
 protected:
  void SetUp() override {
    FakeUefiTest::SetUp();
    saved_novamap_ = stub_settings.novamap;
    saved_pci_ = stub_settings.disable_early_pci_dma;
    saved_identity_ = identity_runtime_map;
    stub_settings.novamap = 0;
    stub_settings.disable_early_pci_dma = 0;
    identity_runtime_map = 0;
    PoolRecorder::install();
  }
  void TearDown() override {
    FakeUefiTest::TearDown();
    stub_settings.novamap = saved_novamap_;
    stub_settings.disable_early_pci_dma = saved_pci_;
    identity_runtime_map = saved_identity_;
  }

  // Runs the whole step with the given inputs; the address of the tree lands in `tree`.
  EFI_STATUS finalize(const char *cmdline = "console=ttyAMA0", const void *input = nullptr, uint32_t input_size = 0,
                      uint64_t initrd_addr = 0, uint64_t initrd_size = 0) {
    return finalize_tree_and_exit_boot_services(fake_uefi::image_handle(), &tree, initrd_addr, initrd_size, cmdline,
                                                input, input_size);
  }

  // After a successful exit: the tree, the final map and the runtime map stay for the kernel; nothing
  // else may be left. Returns the final map's address as the tree names it.
  uint32_t hand_over_to_kernel() {
    EXPECT_TRUE(fake_uefi::pages_allocated(tree, kTreePages));
    fake_uefi::hand_over_pages(tree, kTreePages);
    const uint32_t final_map = static_cast<uint32_t>(property(at(tree), "/chosen", "tovra,uefi-mmap-start").be());
    const std::vector<void *> live = PoolRecorder::live();
    EXPECT_EQ(live.size(), 2u) << "the runtime map and the final map, nothing else";
    bool final_seen = false;
    for (void *block : live) {
      final_seen = final_seen || block == at(final_map);
      fake_uefi::release_pool_block(block);
    }
    EXPECT_TRUE(final_seen) << "tovra,uefi-mmap-start names no live pool block";
    return final_map;
  }

  uint32_t tree = 0;

 private:
  uint8_t saved_novamap_ = 0;
  uint8_t saved_pci_ = 0;
  uint8_t saved_identity_ = 0;
};

}  // namespace exit_test

#endif
