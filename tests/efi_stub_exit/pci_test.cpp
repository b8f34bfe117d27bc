// The PCI DMA stop over a few buses: whose drivers go, which bridges lose Bus Master Enable, and how
// each failing call is passed over.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exit_fixture.h"
#include "fake_pci.h"
#include "pci.h"

namespace {

using namespace exit_test;
using namespace fake_uefi;

constexpr uint16_t kVga = 0x0300;
constexpr uint16_t kOtherDisplay = 0x0380;
constexpr uint16_t kNetwork = 0x0200;
constexpr uint16_t kBridge = 0x0604;
constexpr uint16_t kBusMaster = 0x0004;

const std::string kWriteFailed = "ERROR: Failed to disable PCI busmastering\n";
const std::string kLocateFailed = "ERROR: Failed to locate PCI I/O handles'\n";

struct Device {
  const char *what;
  PciDevice device;
  bool disconnected;
  uint16_t command_after;
};

// One machine: every rule of both passes, with devices whose calls fail between the others.
const Device kMachine[] = {
    {"bridge on bus 0", {.bus = 0, .class_word = kBridge, .command = 0x0507}, false, 0x0503},
    {"network on bus 0", {.bus = 0, .class_word = kNetwork, .command = 0x0006}, false, 0x0006},
    {"VGA display on bus 1", {.bus = 1, .class_word = kVga, .command = 0x0007}, false, 0x0007},
    {"other display on bus 1", {.bus = 1, .class_word = kOtherDisplay, .command = 0x0007}, true, 0x0007},
    {"network on bus 2", {.bus = 2, .class_word = kNetwork, .command = 0x0006}, true, 0x0006},
    {"bridge on bus 3", {.bus = 3, .class_word = kBridge, .command = 0x0006}, true, 0x0002},
    {"bridge without bus mastering", {.bus = 0, .class_word = kBridge, .command = 0x0103}, false, 0x0103},
    {"no location, bridge", {.bus = 4, .class_word = kBridge, .command = 0x0004,
                             .location_status = EFI_DEVICE_ERROR}, false, 0x0000},
    {"no class word, bus 2", {.bus = 2, .class_word = kBridge, .command = 0x0004,
                              .class_read_status = EFI_DEVICE_ERROR}, false, 0x0004},
    {"no command word, bridge", {.bus = 0, .class_word = kBridge, .command = 0x0004,
                                 .command_read_status = EFI_DEVICE_ERROR}, false, 0x0004},
    {"refused write, bridge", {.bus = 0, .class_word = kBridge, .command = 0x0004,
                               .write_status = EFI_DEVICE_ERROR}, false, 0x0004},
    {"bridge after the refusal", {.bus = 5, .class_word = kBridge, .command = 0x0404}, true, 0x0400},
};

TEST_F(ExitTest, StopPciDmaDisconnectsAndClearsBusMasteringByTheRules) {
  std::vector<EFI_HANDLE> handles;
  for (const Device &d : kMachine) handles.push_back(add_pci_device(d.device));
  fail_every_call(Service::DisconnectController, EFI_DEVICE_ERROR);  // passed over: the rest goes on

  stop_pci_dma();

  std::vector<EFI_HANDLE> expected_disconnects;
  for (size_t i = 0; i < std::size(kMachine); ++i) {
    SCOPED_TRACE(kMachine[i].what);
    if (kMachine[i].disconnected) expected_disconnects.push_back(handles[i]);
    EXPECT_EQ(pci_config_word(handles[i], 0x04), kMachine[i].command_after);
    EXPECT_EQ(pci_config_word(handles[i], 0x0a), kMachine[i].device.class_word) << "only the command is written";
  }
  EXPECT_EQ(disconnected_controllers(), expected_disconnects);
  // Only bridges with the bit set are written, once each; the refused one is logged once.
  EXPECT_EQ(pci_writes().size(), 5u);
  for (const PciWrite &w : pci_writes()) EXPECT_EQ(w.offset, 0x04u);
  EXPECT_EQ(output_latin1(), shown(kWriteFailed));
}

TEST_F(ExitTest, StopPciDmaPassesOverHandlesWithoutAnInterface) {
  const EFI_HANDLE a = add_pci_device({.bus = 2, .class_word = kBridge, .command = kBusMaster});
  const EFI_HANDLE b = add_pci_device({.bus = 2, .class_word = kBridge, .command = kBusMaster});
  static char bare_handle;
  install_protocol(&bare_handle, EFI_PCI_IO_PROTOCOL_GUID, nullptr);  // answers, but with no interface
  // The first pass cannot reach the first bridge; the second pass can, and clears it.
  fail_nth_call(Service::HandleProtocol, 1, EFI_UNSUPPORTED);
  stop_pci_dma();
  EXPECT_EQ(disconnected_controllers(), std::vector<EFI_HANDLE>{b});
  EXPECT_EQ(pci_config_word(a, 0x04), 0u);
  EXPECT_EQ(pci_config_word(b, 0x04), 0u);
  EXPECT_EQ(calls(Service::HandleProtocol), 6u);
  EXPECT_EQ(output_latin1(), "");
}

// The handle array: how each failure before the passes ends the routine, with nothing changed.
struct LocateCase {
  const char *name;
  Service service;
  uint32_t nth;
  EFI_STATUS status;
  std::string message;
  bool devices;
};

const LocateCase kLocateCases[] = {
    {"NoDevices", Service::LocateHandle, 0, EFI_SUCCESS, "", false},
    {"FirstLookupNotFound", Service::LocateHandle, 1, EFI_NOT_FOUND, "", true},
    {"FirstLookupSucceedsWithoutABuffer", Service::LocateHandle, 1, EFI_SUCCESS, "", true},
    {"FirstLookupFails", Service::LocateHandle, 1, EFI_DEVICE_ERROR, kLocateFailed, true},
    {"AllocationFails", Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES,
     "ERROR: Failed to allocate memory for 'pci_handle'\n", true},
    {"SecondLookupFails", Service::LocateHandle, 2, EFI_DEVICE_ERROR, kLocateFailed, true},
};

class StopPciDmaLookup : public ExitTest, public ::testing::WithParamInterface<LocateCase> {};

TEST_P(StopPciDmaLookup, ChangesNoDevice) {
  const LocateCase &c = GetParam();
  EFI_HANDLE bridge = nullptr;
  if (c.devices) bridge = add_pci_device({.bus = 3, .class_word = kBridge, .command = kBusMaster});
  if (c.nth != 0) fail_nth_call(c.service, c.nth, c.status);
  stop_pci_dma();
  EXPECT_EQ(output_latin1(), c.message.empty() ? "" : shown(c.message));
  EXPECT_TRUE(disconnected_controllers().empty());
  EXPECT_TRUE(pci_writes().empty());
  if (bridge != nullptr) {
    EXPECT_EQ(pci_config_word(bridge, 0x04), kBusMaster);
  }
  // The handle array is released before the routine returns: the leak check.
}

INSTANTIATE_TEST_SUITE_P(Failures, StopPciDmaLookup, ::testing::ValuesIn(kLocateCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
