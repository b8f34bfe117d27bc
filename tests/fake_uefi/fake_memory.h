// The fake firmware's memory: a memory map in an order the test chooses (not necessarily by
// address), reported with a settable descriptor size; AllocatePages (any pages, below a maximum
// address, at an address), FreePages (also of part of an allocation) and GetMemoryMap with its map
// key and EFI_BUFFER_TOO_SMALL rule. Page accounting: every page that AllocatePages gave and nobody
// released or handed over is reported by leak_report().
//
// After reset() the map is one free region over a real host arena (kArenaBytes from arena_base(),
// 2 MiB aligned), so code under test can write to the pages it allocates. Tests that only look at
// the bookkeeping may set a map of any addresses with set_memory_map(); regions outside the arena
// are not backed by memory.
#ifndef TOVRA_TESTS_FAKE_MEMORY_H
#define TOVRA_TESTS_FAKE_MEMORY_H

#include <cstdint>
#include <vector>

#include "uefi/uefi.h"

namespace fake_uefi {

inline constexpr uint32_t kArenaBytes = 128u << 20;
uint32_t arena_base();

struct MemoryRegion {
  uint32_t type;          // EFI_MEMORY_TYPE
  uint64_t start;         // page aligned
  uint64_t pages;
  uint64_t attribute = EFI_MEMORY_WB;
};

// Replaces the map; the regions must not overlap. Nothing is allocated afterwards.
void set_memory_map(const std::vector<MemoryRegion> &regions);
// The map as the firmware would report it now, in its order (allocations split regions in place).
const std::vector<MemoryRegion> &memory_map();
// Stride of the descriptors GetMemoryMap writes: 40 (default) or more; the bytes behind the
// 40-byte descriptor are filled with 0x5a.
void set_descriptor_size(uint32_t bytes);
uint32_t descriptor_size();
// Changes with every change of the map.
UINTN memory_map_key();
// Number of bytes GetMemoryMap needs now.
UINTN memory_map_bytes();

// The firmware's own use of memory, as when one of its events allocates: `pages` pages at the top of
// the highest free region that has them become boot-services data. The map and its key change;
// nothing counts as allocated by the code under test.
void firmware_takes_pages(uint64_t pages);

// A range of pages that AllocatePages gave and that is still allocated.
struct PageRange {
  uint64_t start;
  uint64_t pages;
};
// Live allocations, by address, adjacent ones joined.
std::vector<PageRange> allocated_ranges();
uint64_t allocated_pages();
// True when every page of the range is allocated.
bool pages_allocated(uint64_t start, uint64_t pages);
// True when every page of the range is free (conventional memory of the map).
bool pages_free(uint64_t start, uint64_t pages);
// The code under test leaves these pages allocated on purpose (for the kernel): they stay out of
// the free memory but no longer count as a leak. Fails the test unless all of them are allocated.
void hand_over_pages(uint64_t start, uint64_t pages);

// The AllocatePages and FreePages calls since reset(), successful or not, in order.
struct PageCall {
  bool allocate;            // false: FreePages
  EFI_ALLOCATE_TYPE type;   // AllocatePages only
  EFI_MEMORY_TYPE memory_type;  // AllocatePages only
  uint64_t address;         // requested address (in) for AllocatePages; released address for FreePages
  uint64_t pages;
  EFI_STATUS status;
  uint64_t result;          // the address AllocatePages returned on success
};
const std::vector<PageCall> &page_calls();

}  // namespace fake_uefi

#endif
