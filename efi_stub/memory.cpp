// Memory and configuration-table helpers. Addresses are 32-bit: what goes to the firmware has a high
// word of 0, what comes back is used by its low word. Memory at or above 4 GiB is never handed out:
// allocate_lowest cuts every free region at 4 GiB, so the part of a region below 4 GiB stays usable
// and a region wholly above it is skipped.
#include "memory.h"

#include <string.h>

#include "console.h"

namespace {

constexpr uint32_t kPageBytes = EFI_PAGE_SIZE;
constexpr uint32_t kPageShift = EFI_PAGE_SHIFT;
constexpr UINTN kFirstMapDescriptors = 32;
constexpr UINTN kAssumedDescriptorBytes = 40;
constexpr uint64_t kAddressLimit = 0x100000000ull; // first address that a 32-bit word cannot hold

// Whole pages covering `size` bytes; counted in 64 bits so that sizes near 4 GiB do not wrap to 0.
UINTN pages_for(uint32_t size) {
  return static_cast<UINTN>((static_cast<uint64_t>(size) + kPageBytes - 1) >> kPageShift);
}

void *address_to_pointer(uint32_t address) {
  return reinterpret_cast<void *>(static_cast<uintptr_t>(address));
}

} // namespace

EFI_STATUS fetch_memory_map(const memory_map_request *request) {
  EFI_BOOT_SERVICES *bs = boot_services();
  *request->desc_size = kAssumedDescriptorBytes;
  *request->map_size = kAssumedDescriptorBytes * kFirstMapDescriptors;
  *request->buffer_size = *request->map_size;
  for (;;) {
    void *buffer = nullptr;
    EFI_TRY(bs->AllocatePool(EfiLoaderData, *request->map_size, &buffer));

    UINTN key = 0;
    UINT32 version = 0;
    *request->desc_size = 0;
    EFI_STATUS status = bs->GetMemoryMap(request->map_size, static_cast<EFI_MEMORY_DESCRIPTOR *>(buffer),
                                         &key, request->desc_size, &version);
    if (status == EFI_SUCCESS) {
      // A descriptor size below the layout's (0 among them) would make every walk over the map read
      // its fields across the next descriptor, and the spare-slot count divide by zero.
      if (*request->desc_size < sizeof(EFI_MEMORY_DESCRIPTOR)) {
        bs->FreePool(buffer);
        return EFI_UNSUPPORTED;
      }
      if ((*request->buffer_size - *request->map_size) / *request->desc_size >= kMapSpareSlots) {
        if (request->map_key != nullptr) {
          *request->map_key = key;
        }
        if (request->desc_ver != nullptr) {
          *request->desc_ver = version;
        }
        *request->map = static_cast<EFI_MEMORY_DESCRIPTOR *>(buffer);
        return EFI_SUCCESS;
      }
    } else if (status != EFI_BUFFER_TOO_SMALL) {
      bs->FreePool(buffer);
      return status;
    }

    // Too small, or too little room to spare: start again with the reported size plus the spare slots.
    bs->FreePool(buffer);
    *request->map_size += kMapSpareSlots * *request->desc_size;
    *request->buffer_size = *request->map_size;
  }
}

EFI_STATUS allocate_pages_below(uint32_t size, uint32_t *address_out, uint32_t max_address) {
  // The last byte of the last whole page at or below the limit. A limit below the end of page 0
  // leaves no page at all; the 32-bit arithmetic would wrap it to 4 GiB - 1, so refuse it instead.
  const uint32_t page_end = (max_address + 1) & ~(kPageBytes - 1);
  if (page_end == 0 && max_address != 0xffffffffu) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_PHYSICAL_ADDRESS address = static_cast<uint32_t>(page_end - 1);
  EFI_TRY(boot_services()->AllocatePages(AllocateMaxAddress, EfiLoaderData, pages_for(size), &address));
  *address_out = static_cast<uint32_t>(address);
  return EFI_SUCCESS;
}

void free_page_span(uint32_t size, uint32_t address) {
  if (size == 0) {
    return;
  }
  // A refused release leaves the pages allocated; nobody could do better with the status.
  boot_services()->FreePages(static_cast<EFI_PHYSICAL_ADDRESS>(address), pages_for(size));
}

EFI_STATUS allocate_lowest(uint32_t size, uint32_t align, uint32_t *address_out, uint32_t min_address) {
  EFI_MEMORY_DESCRIPTOR *map = nullptr;
  UINTN map_size = 0;
  UINTN desc_size = 0;
  UINTN buffer_size = 0;
  const memory_map_request request = {&map, &map_size, &desc_size, nullptr, nullptr, &buffer_size};
  EFI_TRY(fetch_memory_map(&request));

  EFI_BOOT_SERVICES *bs = boot_services();
  const UINTN pages = pages_for(size);
  const uint64_t bytes = static_cast<uint64_t>(pages) << kPageShift;
  const uint64_t alignment = align >= kPageBytes ? align : kPageBytes;
  const UINTN count = map_size / desc_size;
  EFI_STATUS status = EFI_NOT_FOUND;

  for (UINTN i = 0; i < count; ++i) {
    // The firmware's stride may exceed our descriptor and need not keep its 64-bit fields aligned.
    EFI_MEMORY_DESCRIPTOR entry;
    memcpy(&entry, reinterpret_cast<const uint8_t *>(map) + i * desc_size, sizeof(entry));
    if (entry.Type != EfiConventionalMemory || entry.NumberOfPages < pages) {
      continue;
    }
    if (entry.PhysicalStart >= kAddressLimit) {
      continue;
    }
    // Region end, cut at 4 GiB; the cut also keeps a huge page count from overflowing.
    const uint64_t pages_below_limit = (kAddressLimit - entry.PhysicalStart) >> kPageShift;
    const uint64_t usable_pages = entry.NumberOfPages < pages_below_limit ? entry.NumberOfPages : pages_below_limit;
    const uint64_t region_end = entry.PhysicalStart + (usable_pages << kPageShift);

    uint64_t start = entry.PhysicalStart > min_address ? entry.PhysicalStart : min_address;
    start = ((start - 1) | (alignment - 1)) + 1; // round up; a start of 0 stays 0
    if (start + bytes > region_end) {
      continue;
    }
    EFI_PHYSICAL_ADDRESS place = start;
    if (bs->AllocatePages(AllocateAddress, EfiLoaderData, pages, &place) == EFI_SUCCESS) {
      *address_out = static_cast<uint32_t>(start);
      status = EFI_SUCCESS;
      break;
    }
  }

  bs->FreePool(map);
  return status;
}

EFI_STATUS move_image(uint32_t *image_address, uint32_t image_size, uint32_t alloc_size,
                      uint32_t preferred_address, uint32_t align, uint32_t min_address) {
  if (image_address == nullptr || image_size == 0 || alloc_size == 0 || image_size > alloc_size) {
    return EFI_INVALID_PARAMETER;
  }
  uint32_t destination = preferred_address;
  EFI_PHYSICAL_ADDRESS place = preferred_address;
  if (boot_services()->AllocatePages(AllocateAddress, EfiLoaderData, pages_for(alloc_size), &place) != EFI_SUCCESS) {
    const EFI_STATUS status = allocate_lowest(alloc_size, align, &destination, min_address);
    if (status != EFI_SUCCESS) {
      stub_error("Failed to allocate usable memory for kernel.\n");
      return status;
    }
  }
  // The old area need not be firmware-owned, so the new one may overlap it.
  memmove(address_to_pointer(destination), address_to_pointer(*image_address), image_size);
  *image_address = destination;
  return EFI_SUCCESS;
}

void *find_config_table(EFI_GUID guid) {
  const EFI_SYSTEM_TABLE *st = firmware_system_table;
  for (UINTN i = 0; i < st->NumberOfTableEntries; ++i) {
    if (guid_equal(st->ConfigurationTable[i].VendorGuid, guid)) {
      return st->ConfigurationTable[i].VendorTable;
    }
  }
  return nullptr;
}
