// Every firmware call of the output-tree step failing in turn, the PCI DMA stop included: the status,
// the messages, and what stays allocated must each be what that one failure allows.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exit_fixture.h"
#include "fake_pci.h"

namespace {

using namespace exit_test;
using namespace fake_uefi;

constexpr EFI_STATUS kInjected = EFI_DEVICE_ERROR;

// FreePages has no call in a clean run; refused releases have a table of their own below.
const Service kServices[] = {Service::AllocatePool, Service::GetMemoryMap, Service::FreePool,
                             Service::AllocatePages, Service::LocateHandle,
                             Service::HandleProtocol, Service::DisconnectController, Service::ExitBootServices,
                             Service::SetVirtualAddressMap, Service::OutputString};

// What one failure leads to.
struct Outcome {
  EFI_STATUS status = EFI_SUCCESS;
  std::vector<std::string> messages;  // after "Exiting boot services...\n" unless `before_exit_line`
  bool before_exit_line = false;
  bool final_map_left = false;        // a failed exit leaves the final map where it is
  bool pci_block_left = false;        // a refused release of the handle array keeps it
  bool runtime_zeroed = false;
  bool disconnected = true;
  bool bus_master_cleared = true;
};

const std::string kExitFailed = "ERROR: Exit boot services failed.\n";
const std::string kLocateFailed = "ERROR: Failed to locate PCI I/O handles'\n";

// The calls of a clean run in order: the first fetch (AllocatePool 1, GetMemoryMap 1), the message,
// the tree's pages, the PCI DMA stop (LocateHandle 1, AllocatePool 2, LocateHandle 2, HandleProtocol 1,
// DisconnectController, HandleProtocol 2, FreePool 1), the final fetch (AllocatePool 3, GetMemoryMap 2),
// ExitBootServices and SetVirtualAddressMap.
Outcome expected(Service service, uint32_t n) {
  Outcome o;
  switch (service) {
    case Service::AllocatePool:
    case Service::GetMemoryMap:
      if (n == 1) {
        o.status = kInjected;
        o.before_exit_line = true;
        o.messages = {"ERROR: Unable to retrieve UEFI memory map.\n"};
      } else if (service == Service::AllocatePool && n == 2) {
        o.messages = {"ERROR: Failed to allocate memory for 'pci_handle'\n"};
        o.disconnected = false;
        o.bus_master_cleared = false;
      } else {
        o.status = EFI_LOAD_ERROR;
        o.messages = {kExitFailed};
      }
      break;
    case Service::AllocatePages:
      o.status = EFI_LOAD_ERROR;
      o.messages = {"ERROR: Unable to allocate memory for new device tree.\n"};
      o.disconnected = false;
      break;
    case Service::LocateHandle:
      o.messages = {kLocateFailed};
      o.disconnected = false;
      o.bus_master_cleared = false;
      break;
    case Service::HandleProtocol:
      o.disconnected = n != 1;      // the first pass reaches the bridge with call 1
      o.bus_master_cleared = n != 2;  // the second with call 2
      break;
    case Service::FreePool:
      o.pci_block_left = true;
      break;
    case Service::ExitBootServices:
      o.status = EFI_LOAD_ERROR;
      o.messages = {kExitFailed};
      o.final_map_left = true;
      break;
    case Service::SetVirtualAddressMap:
      o.runtime_zeroed = true;
      break;
    default:
      break;
  }
  return o;
}

uint64_t runtime_start() { return arena_base() + kArenaBytes; }

void set_up_machine() {
  set_memory_map({{EfiConventionalMemory, arena_base(), kArenaBytes / kPage, EFI_MEMORY_WB},
                  {EfiRuntimeServicesCode, runtime_start(), 16, EFI_MEMORY_RUNTIME | EFI_MEMORY_WB}});
  stub_settings.disable_early_pci_dma = 1;
}

EFI_HANDLE add_bridge() { return add_pci_device({.bus = 1, .class_word = 0x0604, .command = 0x0007}); }

class FaultInjection : public ExitTest {
 protected:
  // VirtualStart of the runtime region in the final map that the tree names.
  uint64_t runtime_virtual_start() {
    const uint8_t *map = static_cast<const uint8_t *>(
        at(static_cast<uint32_t>(property(at(tree), "/chosen", "tovra,uefi-mmap-start").be())));
    const uint32_t size = static_cast<uint32_t>(property(at(tree), "/chosen", "tovra,uefi-mmap-size").be());
    for (uint32_t offset = 0; offset < size; offset += 40) {
      EFI_MEMORY_DESCRIPTOR d;
      std::memcpy(&d, map + offset, sizeof d);
      if (d.PhysicalStart == runtime_start()) return d.VirtualStart;
    }
    ADD_FAILURE() << "the final map has no runtime region";
    return 1;
  }

  std::vector<uint32_t> clean_run_calls() {
    reset();
    PoolRecorder::install();
    set_up_machine();
    add_bridge();
    const InputTree input(2);
    EXPECT_EQ(finalize("quiet", input.data(), input.size(), 0x48000000, 0x1000), EFI_SUCCESS);
    std::vector<uint32_t> counts;
    for (Service s : kServices) counts.push_back(calls(s));
    hand_over_to_kernel();
    return counts;
  }
};

TEST_F(FaultInjection, EachFirmwareCallOfTheStepFailingInTurn) {
  const std::vector<uint32_t> counts = clean_run_calls();
  for (size_t s = 0; s < std::size(kServices); ++s) {
    const Service service = kServices[s];
    ASSERT_GT(counts[s], 0u) << service_name(service) << " is not called in a clean run";
    for (uint32_t n = 1; n <= counts[s]; ++n) {
      SCOPED_TRACE(std::string(service_name(service)) + " call " + std::to_string(n));
      reset();
      PoolRecorder::install();
      set_up_machine();
      const EFI_HANDLE bridge = add_bridge();
      const InputTree input(2);
      const std::vector<uint8_t> input_before = input.bytes;
      tree = 0;
      fail_nth_call(service, n, kInjected);
      const Outcome o = expected(service, n);

      EXPECT_EQ(finalize("quiet", input.data(), input.size(), 0x48000000, 0x1000), o.status);
      EXPECT_EQ(input.bytes, input_before) << "the input tree belongs to the caller";
      if (service != Service::OutputString) {
        std::string text = o.before_exit_line ? "" : shown("Exiting boot services...\n");
        for (const std::string &m : o.messages) text += shown(m);
        EXPECT_EQ(output_latin1(), text);
      }
      EXPECT_EQ(disconnected_controllers().size(), o.before_exit_line || !o.disconnected ? 0u : 1u);

      if (o.status != EFI_SUCCESS) {
        EXPECT_FALSE(boot_services_exited());
        if (service == Service::AllocatePages || o.before_exit_line) {
          EXPECT_EQ(tree, 0u) << "no pages, no address";
        } else {
          EXPECT_FALSE(pages_allocated(tree, 1)) << "the tree is released";
        }
        const std::vector<void *> live = PoolRecorder::live();
        EXPECT_EQ(live.size(), o.final_map_left ? 1u : 0u) << "only a failed exit leaves the final map";
        for (void *block : live) release_pool_block(block);
      } else {
        EXPECT_TRUE(boot_services_exited());
        EXPECT_EQ(pci_config_word(bridge, 0x04), o.bus_master_cleared ? 0x0003 : 0x0007);
        if (o.pci_block_left) {
          const std::vector<void *> live = PoolRecorder::live();
          ASSERT_EQ(live.size(), 3u);
          release_pool_block(live[1]);  // the handle array, between the two maps
        }
        EXPECT_EQ(runtime_virtual_start(), o.runtime_zeroed ? 0u : 0x20000000u);
        hand_over_to_kernel();
      }
      EXPECT_EQ(leak_report(), "");
    }
  }
}

// A failure that makes the step release its buffers, with the release itself refused: the status and
// messages stay those of the failure, and only what the firmware refused to take back stays allocated.
struct RefusedRelease {
  const char *name;
  Service failing;         // fails on its first call
  Service refusing;        // refuses every call
  EFI_STATUS status;
  bool tree_left;
  size_t pool_blocks_left;  // the runtime map, and the final map after a failed exit
};

const RefusedRelease kRefusedReleases[] = {
    {"TreeAfterAFailedExit", Service::ExitBootServices, Service::FreePages, EFI_LOAD_ERROR, true, 1},
    {"MapsAfterAFailedExit", Service::ExitBootServices, Service::FreePool, EFI_LOAD_ERROR, false, 2},
    {"RuntimeMapWithoutATree", Service::AllocatePages, Service::FreePool, EFI_LOAD_ERROR, false, 1},
};

class RefusedReleases : public ExitTest, public ::testing::WithParamInterface<RefusedRelease> {};

TEST_P(RefusedReleases, KeepOnlyWhatWasRefused) {
  const RefusedRelease &c = GetParam();
  set_up_machine();
  stub_settings.disable_early_pci_dma = 0;
  fail_nth_call(c.failing, 1, kInjected);
  fail_every_call(c.refusing, EFI_INVALID_PARAMETER);
  EXPECT_EQ(finalize(), c.status);
  EXPECT_EQ(calls(c.refusing), 1u) << "released once, not retried";
  if (c.tree_left) {
    fake_uefi::hand_over_pages(tree, kTreePages);
  } else if (c.failing != Service::AllocatePages) {
    EXPECT_FALSE(pages_allocated(tree, 1));
  }
  const std::vector<void *> live = PoolRecorder::live();
  EXPECT_EQ(live.size(), c.pool_blocks_left);
  for (void *block : live) release_pool_block(block);
}

INSTANTIATE_TEST_SUITE_P(Releases, RefusedReleases, ::testing::ValuesIn(kRefusedReleases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
