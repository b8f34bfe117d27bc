// PCI DMA stop, through the firmware's EFI_PCI_IO_PROTOCOL instances. Disconnecting a driver stops
// the DMA it set up; clearing Bus Master Enable in the bridges stops whatever a device behind them
// still does. Devices on bus 0 keep their drivers (the root complex's own functions, the console
// often among them), and so do VGA-compatible display controllers on any bus.
#include "pci.h"

#include "console.h"

namespace {

constexpr UINT32 kClassOffset = 0x0a;      // sub-class byte, base class byte above it
constexpr UINT32 kCommandOffset = 0x04;
constexpr UINT16 kClassVgaDisplay = 0x0300;
constexpr UINT16 kClassPciBridge = 0x0604;
constexpr UINT16 kCommandBusMaster = 0x0004;

EFI_PCI_IO_PROTOCOL *pci_io_of(EFI_HANDLE handle) {
  void *interface = nullptr;
  if (boot_services()->HandleProtocol(handle, &EFI_PCI_IO_PROTOCOL_GUID, &interface) != EFI_SUCCESS) {
    return nullptr;
  }
  return static_cast<EFI_PCI_IO_PROTOCOL *>(interface);
}

bool read_word(EFI_PCI_IO_PROTOCOL *pci, UINT32 offset, UINT16 *word) {
  return pci->Pci.Read(pci, EfiPciIoWidthUint16, offset, 1, word) == EFI_SUCCESS;
}

// First pass: no driver of a device behind a bus other than 0 may go on with DMA.
void disconnect_drivers(EFI_HANDLE *handles, UINTN count) {
  for (UINTN i = 0; i < count; ++i) {
    EFI_PCI_IO_PROTOCOL *pci = pci_io_of(handles[i]);
    if (pci == nullptr) {
      continue;
    }
    UINTN segment = 0, bus = 0, device = 0, function = 0;
    if (pci->GetLocation(pci, &segment, &bus, &device, &function) != EFI_SUCCESS || bus == 0) {
      continue;
    }
    UINT16 class_word = 0;
    if (!read_word(pci, kClassOffset, &class_word) || class_word == kClassVgaDisplay) {
      continue;
    }
    // A driver that refuses to let go is passed over.
    boot_services()->DisconnectController(handles[i], nullptr, nullptr);
  }
}

// Second pass: every bridge stops forwarding bus-master cycles.
void clear_bridge_bus_master(EFI_HANDLE *handles, UINTN count) {
  for (UINTN i = 0; i < count; ++i) {
    EFI_PCI_IO_PROTOCOL *pci = pci_io_of(handles[i]);
    if (pci == nullptr) {
      continue;
    }
    UINT16 class_word = 0;
    if (!read_word(pci, kClassOffset, &class_word) || class_word != kClassPciBridge) {
      continue;
    }
    UINT16 command = 0;
    if (!read_word(pci, kCommandOffset, &command) || (command & kCommandBusMaster) == 0) {
      continue;
    }
    command = static_cast<UINT16>(command & ~kCommandBusMaster);
    if (pci->Pci.Write(pci, EfiPciIoWidthUint16, kCommandOffset, 1, &command) != EFI_SUCCESS) {
      stub_error("Failed to disable PCI busmastering\n");
    }
  }
}

} // namespace

void stop_pci_dma() {
  EFI_BOOT_SERVICES *bs = boot_services();
  UINTN size = 0;
  EFI_STATUS status = bs->LocateHandle(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &size, nullptr);
  if (status == EFI_SUCCESS || status == EFI_NOT_FOUND) {
    return;
  }
  if (status != EFI_BUFFER_TOO_SMALL) {
    stub_error("Failed to locate PCI I/O handles'\n");
    return;
  }

  void *block = nullptr;
  if (bs->AllocatePool(EfiLoaderData, size, &block) != EFI_SUCCESS) {
    stub_error("Failed to allocate memory for 'pci_handle'\n");
    return;
  }
  EFI_HANDLE *pci_handle = static_cast<EFI_HANDLE *>(block);
  if (bs->LocateHandle(ByProtocol, &EFI_PCI_IO_PROTOCOL_GUID, nullptr, &size, pci_handle) != EFI_SUCCESS) {
    stub_error("Failed to locate PCI I/O handles'\n");
    bs->FreePool(pci_handle);
    return;
  }

  const UINTN count = size / sizeof(EFI_HANDLE);
  disconnect_drivers(pci_handle, count);
  clear_bridge_bus_master(pci_handle, count);
  bs->FreePool(pci_handle);
}
