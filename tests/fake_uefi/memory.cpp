// The fake firmware's memory map and page services.
#include "fake_memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>

#include "fake_uefi.h"

namespace fake_uefi {
namespace {

// Simulates firmware page allocation over a list of typed memory regions. The map says what type
// each page has, while a separate record of allocated ranges says which pages the code under test
// still owes back. AllocatePages and FreePages update both, GetMemoryMap serialises the map, and
// the query functions let tests inspect either one. The state is a single shared object that the
// reset hook refills before each test, so a custom map or descriptor size must be set after
// reset().
constexpr uint64_t kPage = EFI_PAGE_SIZE;
constexpr uint64_t kAnyPagesLimit = 0xffffffffull; // a 32-bit platform hands out nothing above 4 GiB
constexpr uint32_t kDefaultDescriptorBytes = sizeof(EFI_MEMORY_DESCRIPTOR);
constexpr uint8_t kDescriptorPadByte = 0x5a;

// The map and the allocation record can disagree on purpose: a test's map may contain used regions
// that nobody allocated, and handed-over pages keep their type without being owed back.
struct MemoryState {
  std::vector<MemoryRegion> map;
  std::map<uint64_t, uint64_t> allocated; // start -> pages; disjoint, adjacent ranges joined
  uint32_t desc_size = kDefaultDescriptorBytes;
  UINTN key = 1;
  std::vector<PageCall> calls;
  std::vector<std::string> errors;
};

// Built on first use, so the state is ready whichever static initialiser or reset hook asks first.
MemoryState &memory() {
  static MemoryState instance;
  return instance;
}

uint64_t region_end(const MemoryRegion &region) { return region.start + region.pages * kPage; }

// Gives [start, start + pages) the memory type `type`, splitting regions in place so that the map
// keeps its order, then joins neighbours of the list that continue each other.
void convert(uint64_t start, uint64_t pages, uint32_t type) {
  // Ranges are half-open throughout. Retyping 2 pages at 0x3000 inside a 10-page region at 0x1000
  // gives 2 old pages at 0x1000, 2 new ones at 0x3000 and 6 old ones at 0x5000.
  const uint64_t end = start + pages * kPage;
  std::vector<MemoryRegion> result;
  for (const MemoryRegion &region : memory().map) {
    const uint64_t r_end = region_end(region);
    if (r_end <= start || region.start >= end) {
      result.push_back(region);
      continue;
    }
    const uint64_t cut_start = std::max(region.start, start);
    const uint64_t cut_end = std::min(r_end, end);
    if (region.start < cut_start) {
      result.push_back({region.type, region.start, (cut_start - region.start) / kPage, region.attribute});
    }
    // The attribute comes from the region being cut, so only the type changes.
    result.push_back({type, cut_start, (cut_end - cut_start) / kPage, region.attribute});
    if (cut_end < r_end) {
      result.push_back({region.type, cut_end, (r_end - cut_end) / kPage, region.attribute});
    }
  }
  std::vector<MemoryRegion> joined;
  for (const MemoryRegion &region : result) {
    if (!joined.empty()) {
      MemoryRegion &last = joined.back();
      // Only list neighbours are compared. Regions that touch in memory but stand apart in an
      // unsorted map stay separate.
      if (last.type == region.type && last.attribute == region.attribute && region_end(last) == region.start) {
        last.pages += region.pages;
        continue;
      }
    }
    joined.push_back(region);
  }
  memory().map = joined;
  // A key read before this change no longer matches, as after any real change of the map.
  ++memory().key;
}

// Bytes of [start, end) that regions of `type` cover.
uint64_t covered_bytes(uint64_t start, uint64_t end, uint32_t type) {
  uint64_t covered = 0;
  for (const MemoryRegion &region : memory().map) {
    if (region.type != type) continue;
    const uint64_t cut_start = std::max(region.start, start);
    const uint64_t cut_end = std::min(region_end(region), end);
    if (cut_start < cut_end) covered += cut_end - cut_start;
  }
  return covered;
}

// Records pages that were free until now, so they cannot overlap an existing range. With 2 pages
// at 0x1000 and 1 page at 0x5000 on record, adding 2 pages at 0x3000 leaves one range of 5 pages
// at 0x1000.
void add_allocated(uint64_t start, uint64_t pages) {
  auto &ranges = memory().allocated;
  uint64_t end = start + pages * kPage;
  auto next = ranges.lower_bound(start);
  if (next != ranges.begin()) {
    auto previous = std::prev(next);
    if (previous->first + previous->second * kPage == start) {
      start = previous->first;
      ranges.erase(previous);
    }
  }
  // Looked up afresh because only a range starting exactly at the end can be joined; the start may
  // already have moved down.
  next = ranges.find(end);
  if (next != ranges.end()) {
    end += next->second * kPage;
    ranges.erase(next);
  }
  ranges[start] = (end - start) / kPage;
}

// Drops the given pages from the record, keeping what sticks out on either side. Removing 1 page
// at 0x2000 from 4 pages at 0x1000 leaves 1 page at 0x1000 and 2 at 0x3000.
void remove_allocated(uint64_t start, uint64_t pages) {
  auto &ranges = memory().allocated;
  const uint64_t end = start + pages * kPage;
  std::map<uint64_t, uint64_t> kept;
  for (const auto &[r_start, r_pages] : ranges) {
    const uint64_t r_end = r_start + r_pages * kPage;
    if (r_end <= start || r_start >= end) {
      kept[r_start] = r_pages;
      continue;
    }
    if (r_start < start) kept[r_start] = (start - r_start) / kPage;
    if (end < r_end) kept[end] = (r_end - end) / kPage;
  }
  ranges = kept;
}

// Refuses the types that describe unallocated or special memory, and accepts the upper range that
// UEFI leaves to OEMs and OS loaders.
bool valid_allocation_type(EFI_MEMORY_TYPE type) {
  return (type < EfiMaxMemoryType && type != EfiConventionalMemory && type != EfiPersistentMemory &&
          type != EfiUnacceptedMemoryType) ||
         type >= 0x70000000u;
}

std::string hex(uint64_t value) {
  std::ostringstream text;
  text << "0x" << std::hex << value;
  return text.str();
}

EFI_STATUS EFIAPI fake_allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                                      EFI_PHYSICAL_ADDRESS *address) {
  // The requested address is copied now, because success overwrites the caller's variable with the
  // result.
  PageCall call{true, type, memory_type, address != nullptr ? *address : 0, pages, EFI_SUCCESS, 0};
  // Every return goes through here, so refused calls and injected failures are logged too.
  auto finish = [&](EFI_STATUS status) {
    call.status = status;
    memory().calls.push_back(call);
    return status;
  };
  EFI_STATUS status;
  if (take_failure(Service::AllocatePages, &status)) return finish(status);
  // The firmware's own choices where the interface leaves them open: no page count of 0, and
  // nothing above 4 GiB unless asked for by address.
  if (address == nullptr || type >= MaxAllocateType || !valid_allocation_type(memory_type) || pages == 0) {
    return finish(EFI_INVALID_PARAMETER);
  }
  const uint64_t bytes = static_cast<uint64_t>(pages) * kPage;
  uint64_t start = 0;
  if (type == AllocateAddress) {
    start = *address;
    // Coverage is summed over regions, so the request may span several free regions as long as no
    // page between them is missing.
    if (start % kPage != 0 || covered_bytes(start, start + bytes, EfiConventionalMemory) != bytes) {
      return finish(EFI_NOT_FOUND);
    }
  } else {
    // Highest fitting place, as firmware usually allocates top-down.
    const uint64_t limit = type == AllocateMaxAddress ? *address : kAnyPagesLimit;
    // The limit is the last usable byte, so the exclusive top is one past it, rounded down to a
    // page: 0x1fff gives 0x2000. The largest limit is handled apart because adding 1 would wrap to
    // 0.
    const uint64_t top_limit = limit == UINT64_MAX ? UINT64_MAX & ~(kPage - 1) : (limit + 1) & ~(kPage - 1);
    bool found = false;
    for (const MemoryRegion &region : memory().map) {
      if (region.type != EfiConventionalMemory) continue;
      const uint64_t top = std::min(region_end(region), top_limit);
      // Also keeps the subtraction below from going under the region's start, including when the
      // whole region lies above the limit.
      if (top < region.start + bytes) continue;
      // The flag is needed because 0 is a possible address and could not win by comparison alone.
      // For 3 pages, a region ending at 0x110000 offers 0x10d000.
      if (!found || top - bytes > start) {
        start = top - bytes;
        found = true;
      }
    }
    if (!found) return finish(EFI_OUT_OF_RESOURCES);
  }
  convert(start, pages, memory_type);
  add_allocated(start, pages);
  *address = start;
  call.result = start;
  return finish(EFI_SUCCESS);
}

EFI_STATUS EFIAPI fake_free_pages(EFI_PHYSICAL_ADDRESS address, UINTN pages) {
  PageCall call{false, AllocateAnyPages, EfiReservedMemoryType, address, pages, EFI_SUCCESS, 0};
  auto finish = [&](EFI_STATUS status) {
    call.status = status;
    memory().calls.push_back(call);
    return status;
  };
  EFI_STATUS status;
  if (take_failure(Service::FreePages, &status)) return finish(status);
  if (address % kPage != 0 || pages == 0) return finish(EFI_INVALID_PARAMETER);
  // The range may be part of one allocation or span adjacent ones; it need not match an earlier
  // AllocatePages call.
  if (!pages_allocated(address, pages)) {
    ADD_FAILURE() << "FreePages of " << pages << " pages at " << hex(address) << ", not all allocated";
    // Kept besides the test failure, so leak_report() stays non-empty until the next reset().
    memory().errors.push_back("FreePages of pages that AllocatePages did not give");
    return finish(EFI_NOT_FOUND);
  }
  convert(address, pages, EfiConventionalMemory);
  remove_allocated(address, pages);
  return finish(EFI_SUCCESS);
}

EFI_STATUS EFIAPI fake_get_memory_map(UINTN *map_size, EFI_MEMORY_DESCRIPTOR *map, UINTN *map_key,
                                      UINTN *desc_size, UINT32 *desc_version) {
  EFI_STATUS status;
  if (take_failure(Service::GetMemoryMap, &status)) return status;
  if (map_size == nullptr) return EFI_INVALID_PARAMETER;
  const MemoryState &m = memory();
  const UINTN needed = memory_map_bytes();
  // Tested before the null buffer, so the usual sizing call with size 0 and no buffer learns the
  // needed size. The key is not written on this path.
  if (*map_size < needed) {
    *map_size = needed;
    if (desc_size != nullptr) *desc_size = m.desc_size;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (map == nullptr) return EFI_INVALID_PARAMETER;
  uint8_t *out = reinterpret_cast<uint8_t *>(map);
  for (const MemoryRegion &region : m.map) {
    EFI_MEMORY_DESCRIPTOR descriptor;
    // Clears any padding inside the struct as well, so the copied bytes are fully determined.
    std::memset(&descriptor, 0, sizeof descriptor);
    descriptor.Type = region.type;
    descriptor.PhysicalStart = region.start;
    descriptor.VirtualStart = 0;
    descriptor.NumberOfPages = region.pages;
    descriptor.Attribute = region.attribute;
    // Bytes beyond the struct keep the pad value. With a descriptor size of 48 and a 40-byte
    // struct, code that steps by the struct size runs into 8 pad bytes instead of the next entry.
    std::memset(out, kDescriptorPadByte, m.desc_size);
    std::memcpy(out, &descriptor, sizeof descriptor);
    out += m.desc_size;
  }
  *map_size = needed;
  if (map_key != nullptr) *map_key = m.key;
  if (desc_size != nullptr) *desc_size = m.desc_size;
  if (desc_version != nullptr) *desc_version = EFI_MEMORY_DESCRIPTOR_VERSION;
  return EFI_SUCCESS;
}

uint32_t map_arena() {
  // Reserved once, lazily backed; aligned to 2 MiB so that placement tests see round numbers.
  constexpr uint32_t kAlign = 2u << 20;
  void *base = mmap(nullptr, kArenaBytes + kAlign, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) {
    ADD_FAILURE() << "the fake firmware could not reserve its memory arena";
    return 0;
  }
  // The extra 2 MiB reserved above leave room for rounding up: 0xf5301000 becomes 0xf5400000.
  const uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base));
  return (address + kAlign - 1) & ~(kAlign - 1);
}

void reset_memory() {
  MemoryState &m = memory();
  m.map = {{EfiConventionalMemory, arena_base(), kArenaBytes / kPage, EFI_MEMORY_WB}};
  m.allocated.clear();
  m.desc_size = kDefaultDescriptorBytes;
  // Advanced rather than restarted, so a key saved before the reset does not become current again.
  ++m.key;
  m.calls.clear();
  m.errors.clear();
  EFI_BOOT_SERVICES &bs = boot_table();
  bs.AllocatePages = fake_allocate_pages;
  bs.FreePages = fake_free_pages;
  bs.GetMemoryMap = fake_get_memory_map;
}

// Adjacent allocations were joined on record, so they show up as one line with their total page
// count.
void report_pages(std::string &report) {
  for (const std::string &error : memory().errors) report += error + "\n";
  for (const auto &[start, pages] : memory().allocated) {
    report += std::to_string(pages) + " pages at " + hex(start) + " still allocated\n";
  }
}

}  // namespace

FAKE_UEFI_EXTENSION(memory, reset_memory, report_pages);

// Maps the arena on the first call and returns the same address for the rest of the process, so
// repeated resets reserve nothing more.
uint32_t arena_base() {
  static const uint32_t base = map_arena();
  return base;
}

// Takes the regions as given, without sorting or joining. Earlier allocations are forgotten and no
// longer count as leaks.
void set_memory_map(const std::vector<MemoryRegion> &regions) {
  memory().map = regions;
  memory().allocated.clear();
  ++memory().key;
}

const std::vector<MemoryRegion> &memory_map() { return memory().map; }

void firmware_takes_pages(uint64_t pages) {
  const MemoryRegion *highest = nullptr;
  for (const MemoryRegion &region : memory().map) {
    if (region.type == EfiConventionalMemory && region.pages >= pages &&
        (highest == nullptr || region_end(region) > region_end(*highest))) {
      highest = &region;
    }
  }
  if (highest == nullptr) {
    ADD_FAILURE() << "the fake firmware has no free region of " << pages << " pages to take";
    return;
  }
  convert(region_end(*highest) - pages * kPage, pages, EfiBootServicesData);
}

// Changes the step between entries and the bytes needed, but not the key; reset() restores the
// struct's own size.
void set_descriptor_size(uint32_t bytes) {
  EXPECT_GE(bytes, sizeof(EFI_MEMORY_DESCRIPTOR));
  memory().desc_size = bytes;
}

uint32_t descriptor_size() { return memory().desc_size; }
UINTN memory_map_key() { return memory().key; }
UINTN memory_map_bytes() { return memory().map.size() * memory().desc_size; }

std::vector<PageRange> allocated_ranges() {
  std::vector<PageRange> ranges;
  for (const auto &[start, pages] : memory().allocated) ranges.push_back({start, pages});
  return ranges;
}

uint64_t allocated_pages() {
  uint64_t total = 0;
  for (const auto &[start, pages] : memory().allocated) total += pages;
  return total;
}

// Recorded ranges are disjoint, so the sum reaches the full length only when every page is
// covered. A count of 0 pages gives true.
bool pages_allocated(uint64_t start, uint64_t pages) {
  const uint64_t end = start + pages * kPage;
  uint64_t covered = 0;
  for (const auto &[r_start, r_pages] : memory().allocated) {
    const uint64_t cut_start = std::max(r_start, start);
    const uint64_t cut_end = std::min(r_start + r_pages * kPage, end);
    if (cut_start < cut_end) covered += cut_end - cut_start;
  }
  return covered == end - start;
}

// Judged by the map's type, not by the allocation record: pages can be neither free nor allocated.
bool pages_free(uint64_t start, uint64_t pages) {
  return covered_bytes(start, start + pages * kPage, EfiConventionalMemory) == pages * kPage;
}

// Ends the caller's duty to free these pages while their type stays in the map. They are not
// reported as leaks, AllocatePages will not give them out again, and a later FreePages of them
// fails.
void hand_over_pages(uint64_t start, uint64_t pages) {
  if (!pages_allocated(start, pages)) {
    ADD_FAILURE() << "hand_over_pages of " << pages << " pages at " << hex(start) << ", not all allocated";
    return;
  }
  remove_allocated(start, pages);
}

// Holds calls in order since reset(), refused ones included.
const std::vector<PageCall> &page_calls() { return memory().calls; }

}  // namespace fake_uefi
