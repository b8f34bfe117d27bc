// The fake firmware's PCI functions: each a handle with EFI_PCI_IO_PROTOCOL over 256 bytes of
// configuration space, with its location, and DisconnectController, which records what it is asked.
//
// Pci.Read and Pci.Write accept only 16-bit words (width EfiPciIoWidthUint16, count 1) inside the
// configuration space; anything else fails the running test. A device can refuse its location, the
// read of its class word, the read of its command register, or any write, with a status of its own.
#ifndef TOVRA_TESTS_FAKE_PCI_H
#define TOVRA_TESTS_FAKE_PCI_H

#include <cstdint>
#include <vector>

#include "uefi/uefi.h"

namespace fake_uefi {

struct PciDevice {
  uint32_t bus = 0;
  uint32_t device = 0;
  uint32_t function = 0;
  uint16_t class_word = 0;  // configuration word 0x0a: base class in the high byte
  uint16_t command = 0;     // configuration word 0x04
  EFI_STATUS location_status = EFI_SUCCESS;
  EFI_STATUS class_read_status = EFI_SUCCESS;
  EFI_STATUS command_read_status = EFI_SUCCESS;
  EFI_STATUS write_status = EFI_SUCCESS;
};

// A new handle carrying EFI_PCI_IO_PROTOCOL for `device`, after the handles added before it.
EFI_HANDLE add_pci_device(const PciDevice &device);
// The 16-bit configuration word at `offset` of the device on `handle` as it is now.
uint16_t pci_config_word(EFI_HANDLE handle, uint32_t offset);

struct PciWrite {
  EFI_HANDLE handle;
  uint32_t offset;
  uint16_t value;
  bool accepted;
};
// Every Pci.Write, in order, refused ones included.
const std::vector<PciWrite> &pci_writes();
// The controller handle of every DisconnectController call, in order, failed ones included.
const std::vector<EFI_HANDLE> &disconnected_controllers();

}  // namespace fake_uefi

#endif
