// Stopping bus-master DMA of PCI devices before the exit from boot services.
#ifndef TOVRA_EFI_STUB_PCI_H
#define TOVRA_EFI_STUB_PCI_H

#include "uefi/uefi.h"

#pragma GCC visibility push(hidden)

// Disconnects the firmware's drivers from every PCI function on a bus other than bus 0 (VGA-compatible
// display controllers excepted), then clears Bus Master Enable in every PCI-to-PCI bridge, on any bus.
// Failures are logged or passed over; the boot goes on either way.
void stop_pci_dma();

#pragma GCC visibility pop

#endif
