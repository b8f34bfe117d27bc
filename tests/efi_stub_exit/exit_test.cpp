// Leaving boot services: the final map recorded in the tree, the one retry, the runtime map handed to
// SetVirtualAddressMap, and what is (and is not) called once the exit has been attempted.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "exit_fixture.h"
#include "fake_pci.h"

namespace {

using namespace exit_test;
using namespace fake_uefi;

constexpr uint64_t kRuntime = EFI_MEMORY_RUNTIME | EFI_MEMORY_WB;

// The arena's free memory and, above it, regions the firmware keeps at run time: two runtime regions
// (not backed by host memory: nothing but their descriptors is ever touched) and one that is not.
uint64_t runtime_start() { return arena_base() + kArenaBytes; }
void set_runtime_map() {
  set_memory_map({{EfiConventionalMemory, arena_base(), kArenaBytes / kPage, EFI_MEMORY_WB},
                  {EfiRuntimeServicesCode, runtime_start(), 16, kRuntime},
                  {EfiReservedMemoryType, runtime_start() + 0x10000, 16, EFI_MEMORY_WB},
                  {EfiRuntimeServicesData, runtime_start() + 0x200000, 512, kRuntime}});
}

std::vector<EFI_MEMORY_DESCRIPTOR> descriptors(const uint8_t *bytes, size_t size, size_t stride) {
  std::vector<EFI_MEMORY_DESCRIPTOR> list;
  for (size_t offset = 0; offset + sizeof(EFI_MEMORY_DESCRIPTOR) <= size; offset += stride) {
    EFI_MEMORY_DESCRIPTOR d;
    std::memcpy(&d, bytes + offset, sizeof d);
    list.push_back(d);
  }
  return list;
}

class Exit : public ExitTest {
 protected:
  void SetUp() override {
    ExitTest::SetUp();
    set_runtime_map();
  }
  // The final map as the tree names it.
  std::vector<EFI_MEMORY_DESCRIPTOR> final_map() {
    const void *t = at(tree);
    const uint32_t start = static_cast<uint32_t>(property(t, "/chosen", "tovra,uefi-mmap-start").be());
    const uint32_t size = static_cast<uint32_t>(property(t, "/chosen", "tovra,uefi-mmap-size").be());
    const uint32_t stride = static_cast<uint32_t>(property(t, "/chosen", "tovra,uefi-mmap-desc-size").be());
    return descriptors(static_cast<const uint8_t *>(at(start)), size, stride);
  }
};

TEST_F(Exit, InstallsThePackedRuntimeMapAfterTheExit) {
  ASSERT_EQ(finalize(), EFI_SUCCESS);
  EXPECT_TRUE(boot_services_exited());
  EXPECT_EQ(calls_after_exit_attempt(), std::vector<std::string>{}) << "only SetVirtualAddressMap after the exit";
  ASSERT_EQ(virtual_map_calls().size(), 1u);
  const VirtualMapCall &call = virtual_map_calls()[0];
  EXPECT_TRUE(call.after_exit);
  EXPECT_EQ(call.map_size, 2 * 40u);
  EXPECT_EQ(call.desc_size, 40u);
  EXPECT_EQ(call.desc_ver, EFI_MEMORY_DESCRIPTOR_VERSION);
  const auto runtime = descriptors(call.map.data(), call.map.size(), 40);
  ASSERT_EQ(runtime.size(), 2u);
  EXPECT_EQ(runtime[0].PhysicalStart, runtime_start());
  EXPECT_EQ(runtime[0].VirtualStart, 0x20000000u);
  EXPECT_EQ(runtime[1].PhysicalStart, runtime_start() + 0x200000);
  EXPECT_EQ(runtime[1].VirtualStart, 0x20200000u);
  // The final map shows the kernel the same addresses.
  for (const EFI_MEMORY_DESCRIPTOR &d : final_map()) {
    if (d.PhysicalStart == runtime_start()) {
      EXPECT_EQ(d.VirtualStart, 0x20000000u);
    }
  }
  EXPECT_EQ(property(at(tree), "/chosen", "tovra,uefi-mmap-size").be(), memory_map_bytes())
      << "the bytes of map, not of the buffer";
  hand_over_to_kernel();
}

// The check the tests above rely on: once boot services are gone, any use of them fails a test.
TEST_F(Exit, FakeFirmwareCatchesABootServiceAfterTheExit) {
  ASSERT_EQ(finalize(), EFI_SUCCESS);
  void *interface = nullptr;
  EXPECT_NONFATAL_FAILURE(boot_table().HandleProtocol(image_handle(), &EFI_PCI_IO_PROTOCOL_GUID, &interface),
                          "HandleProtocol called after boot services were exited");
  hand_over_to_kernel();
}

TEST_F(Exit, NovamapInstallsNothingAndLeavesVirtualEqualToPhysical) {
  stub_settings.novamap = 1;
  ASSERT_EQ(finalize(), EFI_SUCCESS);
  EXPECT_TRUE(virtual_map_calls().empty());
  for (const EFI_MEMORY_DESCRIPTOR &d : final_map()) {
    if ((d.Attribute & EFI_MEMORY_RUNTIME) != 0) {
      EXPECT_EQ(d.VirtualStart, d.PhysicalStart);
    }
  }
  hand_over_to_kernel();
}

TEST_F(Exit, IdentityRuntimeMapIsInstalledAsIs) {
  identity_runtime_map = 1;
  ASSERT_EQ(finalize(), EFI_SUCCESS);
  ASSERT_EQ(virtual_map_calls().size(), 1u);
  const auto runtime = descriptors(virtual_map_calls()[0].map.data(), virtual_map_calls()[0].map.size(), 40);
  ASSERT_EQ(runtime.size(), 2u);
  for (const EFI_MEMORY_DESCRIPTOR &d : runtime) EXPECT_EQ(d.VirtualStart, d.PhysicalStart);
  hand_over_to_kernel();
}

TEST_F(Exit, MapWithoutRuntimeRegionsStillCallsSetVirtualAddressMap) {
  set_memory_map({{EfiConventionalMemory, arena_base(), kArenaBytes / kPage, EFI_MEMORY_WB}});
  ASSERT_EQ(finalize(), EFI_SUCCESS);
  ASSERT_EQ(virtual_map_calls().size(), 1u);
  EXPECT_EQ(virtual_map_calls()[0].map_size, 0u);
  hand_over_to_kernel();
}

TEST_F(Exit, RefusedVirtualMapZeroesTheRuntimeAddressesOfTheFinalMap) {
  fail_every_call(Service::SetVirtualAddressMap, EFI_UNSUPPORTED);
  ASSERT_EQ(finalize(), EFI_SUCCESS);
  EXPECT_EQ(output_latin1(), shown("Exiting boot services...\n")) << "no message after the exit";
  for (const EFI_MEMORY_DESCRIPTOR &d : final_map()) {
    if ((d.Attribute & EFI_MEMORY_RUNTIME) != 0) {
      EXPECT_EQ(d.VirtualStart, 0u);
    } else {
      EXPECT_EQ(d.VirtualStart, 0u) << "the firmware wrote 0 there; nothing else may";
    }
  }
  // The runtime map the firmware refused keeps its addresses.
  const auto runtime = descriptors(virtual_map_calls()[0].map.data(), virtual_map_calls()[0].map.size(), 40);
  EXPECT_EQ(runtime[0].VirtualStart, 0x20000000u);
  hand_over_to_kernel();
}

// A map that changed since the final fetch: refetched into the same buffer, recorded again from the
// start, and the exit tried once more.
struct RetryCase {
  const char *name;
  void (*change)();
};
// Firmware whose refusal also changes the descriptor's size: the refetch must record the new one.
decltype(EFI_BOOT_SERVICES::ExitBootServices) exit_before_resize = nullptr;
EFI_STATUS EFIAPI exit_and_resize(EFI_HANDLE image, UINTN key) {
  set_descriptor_size(48);
  boot_table().ExitBootServices = exit_before_resize;
  return exit_before_resize(image, key);
}

const RetryCase kRetryCases[] = {
    {"RefusedOnce", [] { refuse_exit_with_changed_map(1); }},
    {"KeyStaleAfterTheFetch", [] { change_map_after_fetches(2); }},  // the first fetch and the final one
    {"DescriptorSizeChanges",
     [] {
       refuse_exit_with_changed_map(1);
       exit_before_resize = boot_table().ExitBootServices;
       boot_table().ExitBootServices = exit_and_resize;
     }},
};

class Retry : public Exit, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(Retry, RecordsTheNewMapInTheSameBuffer) {
  GetParam().change();
  ASSERT_EQ(finalize(), EFI_SUCCESS);
  EXPECT_EQ(calls(Service::ExitBootServices), 2u);
  EXPECT_EQ(calls_after_exit_attempt(), std::vector<std::string>{});
  const void *t = at(tree);
  // The firmware took a page: one descriptor more than when the tree was built.
  EXPECT_EQ(property(t, "/chosen", "tovra,uefi-mmap-size").be(), memory_map_bytes());
  EXPECT_EQ(property(t, "/chosen", "tovra,uefi-mmap-desc-size").be(), descriptor_size());
  EXPECT_EQ(final_map().size(), memory_map().size());
  // Rebuilt from its start: the count of the last pass only.
  ASSERT_EQ(virtual_map_calls().size(), 1u);
  EXPECT_EQ(virtual_map_calls()[0].map_size, 2 * descriptor_size());
  EXPECT_EQ(virtual_map_calls()[0].desc_size, descriptor_size());
  EXPECT_EQ(pool_allocations(), 2u) << "the retry allocates nothing";
  hand_over_to_kernel();
}

INSTANTIATE_TEST_SUITE_P(Changes, Retry, ::testing::ValuesIn(kRetryCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Exit, RefusedTwiceGivesUpWithoutAThirdAttempt) {
  refuse_exit_with_changed_map(2);
  EXPECT_EQ(finalize(), EFI_LOAD_ERROR);
  EXPECT_EQ(calls(Service::ExitBootServices), 2u);
  EXPECT_EQ(output_latin1(), shown("Exiting boot services...\n") + shown("ERROR: Exit boot services failed.\n"));
  // Within the exit only GetMemoryMap and ExitBootServices; then the step's own message and releases.
  for (const std::string &name : calls_after_exit_attempt()) {
    EXPECT_TRUE(name == "OutputString" || name == "FreePages" || name == "FreePool") << name;
  }
  EXPECT_FALSE(pages_allocated(tree, 1));
  // The final map stays where the failed exit left it; the runtime map, fetched first, is released.
  const std::vector<void *> live = PoolRecorder::live();
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0], PoolRecorder::last()) << "the runtime map stayed and the final map was released";
  release_pool_block(live[0]);
}

// leave_boot_services with a hook of the test's own: which pass fails, and what is released.
struct HookCase {
  const char *name;
  uint32_t failing_pass;      // 0: none
  uint32_t refusals;          // EFI_INVALID_PARAMETER answers of ExitBootServices
  bool refetch_fails;
  EFI_STATUS expected;
  uint32_t passes;
  uint32_t exits;
  bool final_map_released;
};

constexpr EFI_STATUS kHookStatus = EFI_ABORTED;

const HookCase kHookCases[] = {
    {"FirstPassFails", 1, 0, false, kHookStatus, 1, 0, true},
    {"SecondPassFails", 2, 1, false, kHookStatus, 2, 1, false},
    {"RefetchFails", 0, 1, true, EFI_DEVICE_ERROR, 1, 1, false},
    {"RetrySucceeds", 0, 1, false, EFI_SUCCESS, 2, 2, false},
    {"SecondRefusalIsReturned", 0, 2, false, EFI_INVALID_PARAMETER, 2, 2, false},
};

struct HookRecord {
  uint32_t passes = 0;
  uint32_t failing_pass = 0;
  std::vector<UINTN> map_sizes;
};

EFI_STATUS test_hook(const memory_map_request *request, void *context) {
  HookRecord *record = static_cast<HookRecord *>(context);
  ++record->passes;
  record->map_sizes.push_back(*request->map_size);
  return record->passes == record->failing_pass ? kHookStatus : EFI_SUCCESS;
}

class LeaveBootServices : public ExitTest, public ::testing::WithParamInterface<HookCase> {};

TEST_P(LeaveBootServices, PassesAndReleasesAsEachFailureAllows) {
  const HookCase &c = GetParam();
  refuse_exit_with_changed_map(c.refusals);
  if (c.refetch_fails) fail_nth_call(Service::GetMemoryMap, 2, EFI_DEVICE_ERROR);
  EFI_MEMORY_DESCRIPTOR *map = nullptr;
  UINTN map_size = 0, desc_size = 0, map_key = 0, buffer_size = 0;
  UINT32 desc_ver = 0;
  const memory_map_request request = {&map, &map_size, &desc_size, &desc_ver, &map_key, &buffer_size};
  HookRecord record;
  record.failing_pass = c.failing_pass;

  EXPECT_EQ(leave_boot_services(image_handle(), &request, &record, test_hook), c.expected);
  EXPECT_EQ(record.passes, c.passes);
  EXPECT_EQ(calls(Service::ExitBootServices), c.exits);
  EXPECT_EQ(calls_after_exit_attempt(), std::vector<std::string>{});
  EXPECT_EQ(output_latin1(), "") << "it prints nothing";
  if (record.passes == 2) {
    EXPECT_EQ(record.map_sizes[1], memory_map_bytes()) << "the refetch reports the bytes of the new map";
    EXPECT_GT(record.map_sizes[1], record.map_sizes[0]);
  }
  if (c.final_map_released) {
    EXPECT_EQ(pool_live_blocks(), 0u);
  } else {
    ASSERT_EQ(pool_live_blocks(), 1u);
    release_pool_block(map);
  }
}

// A refetch that reports a descriptor size too small to walk by (0 would never end the walk) is
// refused before the hook runs, as the first fetch refuses one.
decltype(EFI_BOOT_SERVICES::GetMemoryMap) map_before_shrink = nullptr;
EFI_STATUS EFIAPI map_then_shrink(UINTN *map_size, EFI_MEMORY_DESCRIPTOR *map, UINTN *key, UINTN *desc_size,
                                  UINT32 *version) {
  const EFI_STATUS status = map_before_shrink(map_size, map, key, desc_size, version);
  if (calls(Service::GetMemoryMap) == 2 && desc_size != nullptr) *desc_size = 0;
  return status;
}

TEST_F(ExitTest, RefetchWithADescriptorSizeTooSmallIsRefused) {
  refuse_exit_with_changed_map(1);
  map_before_shrink = boot_table().GetMemoryMap;
  boot_table().GetMemoryMap = map_then_shrink;
  EFI_MEMORY_DESCRIPTOR *map = nullptr;
  UINTN map_size = 0, desc_size = 0, map_key = 0, buffer_size = 0;
  UINT32 desc_ver = 0;
  const memory_map_request request = {&map, &map_size, &desc_size, &desc_ver, &map_key, &buffer_size};
  HookRecord record;
  EXPECT_EQ(leave_boot_services(image_handle(), &request, &record, test_hook), EFI_UNSUPPORTED);
  EXPECT_EQ(record.passes, 1u);
  EXPECT_EQ(calls(Service::ExitBootServices), 1u);
  release_pool_block(map);
}

INSTANTIATE_TEST_SUITE_P(Passes, LeaveBootServices, ::testing::ValuesIn(kHookCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Exit, EarlyPciDmaStopRunsBeforeTheFinalMapIsFetched) {
  static uint32_t fetches_at_disconnect;
  fetches_at_disconnect = 0;
  const EFI_HANDLE nic = add_pci_device({.bus = 1, .class_word = 0x0200});
  stub_settings.disable_early_pci_dma = 1;
  static decltype(EFI_BOOT_SERVICES::DisconnectController) original;
  original = boot_table().DisconnectController;
  boot_table().DisconnectController = [](EFI_HANDLE c, EFI_HANDLE d, EFI_HANDLE h) -> EFI_STATUS {
    fetches_at_disconnect = calls(Service::GetMemoryMap);
    return original(c, d, h);
  };
  ASSERT_EQ(finalize(), EFI_SUCCESS);
  EXPECT_EQ(disconnected_controllers(), std::vector<EFI_HANDLE>{nic});
  EXPECT_EQ(fetches_at_disconnect, 1u) << "only the first fetch before the PCI DMA stop";
  hand_over_to_kernel();
}

TEST_F(Exit, PciDevicesKeepTheirDriversWithoutTheOption) {
  add_pci_device({.bus = 1, .class_word = 0x0200});
  ASSERT_EQ(finalize(), EFI_SUCCESS);
  EXPECT_TRUE(disconnected_controllers().empty());
  EXPECT_EQ(calls(Service::LocateHandle), 0u);
  hand_over_to_kernel();
}

}  // namespace
