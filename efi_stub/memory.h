// Memory and configuration-table helpers over the firmware's boot services: the memory map with room
// to spare, page allocation below a limit or at the lowest free place, page release by byte size, image
// moves, and configuration-table lookup. Every allocation made here is EfiLoaderData.
#ifndef TOVRA_EFI_STUB_MEMORY_H
#define TOVRA_EFI_STUB_MEMORY_H

#include <stdint.h>

#include "uefi/uefi.h"

#pragma GCC visibility push(hidden)

// Descriptor slots that a fetched map keeps free behind its end, so that the map can be fetched again
// into the same buffer once allocations are no longer allowed.
inline constexpr uint32_t kMapSpareSlots = 8;

// The caller's six variables of one memory-map fetch. `desc_ver` and `map_key` may be null for
// fetch_memory_map.
struct memory_map_request {
  EFI_MEMORY_DESCRIPTOR **map;
  UINTN *map_size;
  UINTN *desc_size;
  UINT32 *desc_ver;
  UINTN *map_key;
  UINTN *buffer_size;
};

// Reads the memory map into a fresh pool buffer that keeps at least kMapSpareSlots descriptors free.
// On failure nothing stays allocated; a map whose descriptor size the firmware reports as smaller than
// EFI_MEMORY_DESCRIPTOR gives EFI_UNSUPPORTED.
EFI_STATUS fetch_memory_map(const memory_map_request *request);

// Allocates whole pages covering `size` bytes that end at or below `max_address`.
EFI_STATUS allocate_pages_below(uint32_t size, uint32_t *address_out, uint32_t max_address);

// Releases the pages that the allocators gave for `size` bytes at `address`; size 0 releases nothing.
void free_page_span(uint32_t size, uint32_t address);

// Allocates whole pages covering `size` bytes at the first free place of the memory map, in the map's
// order, at or above `min_address` and aligned to `align` (a power of two, at least one page).
EFI_STATUS allocate_lowest(uint32_t size, uint32_t align, uint32_t *address_out, uint32_t min_address);

// Copies `image_size` bytes from *image_address into a new allocation of `alloc_size` bytes, at
// `preferred_address` when free, else where allocate_lowest finds room; *image_address gets the new
// place. The old area is left as it is.
EFI_STATUS move_image(uint32_t *image_address, uint32_t image_size, uint32_t alloc_size,
                      uint32_t preferred_address, uint32_t align, uint32_t min_address);

// The VendorTable of the first configuration-table entry with this GUID, or null.
void *find_config_table(EFI_GUID guid);

#pragma GCC visibility pop

#endif
