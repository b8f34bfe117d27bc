// The end of the EFI stub's life with boot services: the final memory map, the exit itself with its
// one retry, the virtual addresses of the runtime regions and the installation of the runtime map.
#ifndef TOVRA_EFI_STUB_EXIT_H
#define TOVRA_EFI_STUB_EXIT_H

#include <stdint.h>

#include "memory.h"
#include "uefi/uefi.h"

#pragma GCC visibility push(hidden)

// What the output-tree step hands to record_final_memory_map, in this order.
struct exit_context {
  EFI_MEMORY_DESCRIPTOR *runtime_map;  // room for every descriptor of the first map and kMapSpareSlots more
  uint32_t *runtime_count;             // descriptors in the runtime map; 0 before the first pass
  void *output_tree;                   // the packed output tree with its four memory-map placeholders
};
static_assert(sizeof(exit_context) == 12);
static_assert(offsetof(exit_context, runtime_count) == 4 && offsetof(exit_context, output_tree) == 8);

// Runs on the final map, and again on the map refetched after a refused exit. It may only compute and
// edit memory that is already allocated: it allocates and releases nothing.
typedef EFI_STATUS (*final_map_hook_t)(const memory_map_request *request, void *context);

// Fetches the final memory map through `request` (all six pointers set), lets the hook record it and
// exits boot services, with one refetch into the same buffer and one retry when the firmware answers
// EFI_INVALID_PARAMETER. Stops PCI DMA first when `disable_early_pci_dma` is set. Prints nothing.
// Only a failed first hook releases the final map; after the first ExitBootServices call nothing is
// allocated or released.
EFI_STATUS leave_boot_services(EFI_HANDLE image_handle, const memory_map_request *request, void *context,
                               final_map_hook_t final_map_hook);

// The hook of this system (`context` is an exit_context): gives the runtime regions their virtual
// addresses, rebuilds the runtime map from its start, and writes the final map's address, size,
// descriptor size and version into the placeholders under /chosen, in place. EFI_LOAD_ERROR when
// /chosen is missing or a placeholder refuses the value.
EFI_STATUS record_final_memory_map(const memory_map_request *request, void *context);

// Sets VirtualStart of every runtime descriptor of the map (`map_size` bytes, `desc_size` apart) and
// copies those descriptors into `runtime_map`, counting them in `*runtime_count`. With `novamap`
// nothing is copied and every runtime region keeps virtual = physical; with `identity_runtime_map`
// the copies keep virtual = physical; otherwise regions are packed upward from runtime_virtual_base,
// each agreeing with its physical address modulo 64 KiB (2 MiB for big 2 MiB-aligned regions).
void assign_runtime_addresses(EFI_MEMORY_DESCRIPTOR *map, UINTN map_size, UINTN desc_size,
                              EFI_MEMORY_DESCRIPTOR *runtime_map, uint32_t *runtime_count);

// After a successful exit: hands the runtime map to SetVirtualAddressMap unless `novamap` is set.
// When the firmware refuses it, the final map's runtime descriptors get VirtualStart 0. Always
// EFI_SUCCESS: the boot goes on either way.
EFI_STATUS install_virtual_map(const memory_map_request *final_map, const exit_context *context);

// The virtual address from which runtime regions are packed upward; never changed.
extern uint64_t runtime_virtual_base;
// Set by the boot flow when the firmware asks for runtime regions mapped virtual = physical.
extern uint8_t identity_runtime_map;

#pragma GCC visibility pop

#endif
