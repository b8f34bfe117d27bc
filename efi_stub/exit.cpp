// Exit from boot services and the runtime map. From the first ExitBootServices call on, the firmware
// may already be shutting down: only GetMemoryMap and ExitBootServices are called again, and nothing
// is allocated or released, which is why the final map is refetched into its own buffer (the spare
// slots that fetch_memory_map keeps behind the map give it room to grow).
#include "exit.h"

#include <string.h>

#include "libfdt.h"
#include "options.h"
#include "pci.h"

STUB_DATA("1_runtime_virtual_base") uint64_t runtime_virtual_base = 0x20000000;
STUB_DATA("3_identity_runtime_map") uint8_t identity_runtime_map = 0;

namespace {

constexpr uint64_t kFrameBytes = 0x10000;       // 64 KiB: virtual and physical agree below it
constexpr uint64_t kLargeFrameBytes = 0x200000; // 2 MiB: and below this for big aligned regions

uint64_t round_up(uint64_t value, uint64_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

// The firmware's stride need not keep the 64-bit fields of every descriptor aligned, and the image
// runs where an unaligned access faults: descriptors are read and written through copies.
EFI_MEMORY_DESCRIPTOR read_descriptor(const uint8_t *place) {
  EFI_MEMORY_DESCRIPTOR descriptor;
  memcpy(&descriptor, place, sizeof descriptor);
  return descriptor;
}

void write_virtual_start(uint8_t *place, uint64_t virtual_start) {
  memcpy(place + offsetof(EFI_MEMORY_DESCRIPTOR, VirtualStart), &virtual_start, sizeof virtual_start);
}

bool is_runtime(const EFI_MEMORY_DESCRIPTOR &descriptor) {
  return (descriptor.Attribute & EFI_MEMORY_RUNTIME) != 0;
}

} // namespace

void assign_runtime_addresses(EFI_MEMORY_DESCRIPTOR *map, UINTN map_size, UINTN desc_size,
                              EFI_MEMORY_DESCRIPTOR *runtime_map, uint32_t *runtime_count) {
  *runtime_count = 0;
  uint8_t *out = reinterpret_cast<uint8_t *>(runtime_map);
  uint64_t base = runtime_virtual_base;
  uint8_t *const bytes = reinterpret_cast<uint8_t *>(map);

  for (UINTN offset = 0; offset < map_size; offset += desc_size) {
    uint8_t *const place = bytes + offset;
    const EFI_MEMORY_DESCRIPTOR descriptor = read_descriptor(place);
    if (!is_runtime(descriptor)) {
      continue;
    }
    write_virtual_start(place, descriptor.PhysicalStart);
    if (stub_settings.novamap != 0) {
      continue;
    }
    if (identity_runtime_map == 0) {
      const uint64_t in_frame = descriptor.PhysicalStart % kFrameBytes;
      const uint64_t size = descriptor.NumberOfPages * EFI_PAGE_SIZE + in_frame;
      const bool large = descriptor.PhysicalStart % kLargeFrameBytes == 0 && size >= kLargeFrameBytes;
      base = round_up(base, large ? kLargeFrameBytes : kFrameBytes);
      write_virtual_start(place, base + in_frame);
      base += size;
    }
    memcpy(out, place, desc_size);
    out += desc_size;
    ++*runtime_count;
  }
}

EFI_STATUS record_final_memory_map(const memory_map_request *request, void *context) {
  const exit_context *exit = static_cast<const exit_context *>(context);
  assign_runtime_addresses(*request->map, *request->map_size, *request->desc_size, exit->runtime_map,
                           exit->runtime_count);

  void *tree = exit->output_tree;
  const int chosen = fdt_path_offset(tree, "/chosen");
  if (chosen < 0) {
    return EFI_LOAD_ERROR;
  }
  const uint32_t start = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(*request->map));
  if (fdt_setprop_inplace_u64(tree, chosen, "tovra,uefi-mmap-start", start) != 0 ||
      fdt_setprop_inplace_u32(tree, chosen, "tovra,uefi-mmap-size", *request->map_size) != 0 ||
      fdt_setprop_inplace_u32(tree, chosen, "tovra,uefi-mmap-desc-size", *request->desc_size) != 0 ||
      fdt_setprop_inplace_u32(tree, chosen, "tovra,uefi-mmap-desc-ver", *request->desc_ver) != 0) {
    return EFI_LOAD_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS leave_boot_services(EFI_HANDLE image_handle, const memory_map_request *request, void *context,
                               final_map_hook_t final_map_hook) {
  if (stub_settings.disable_early_pci_dma != 0) {
    stop_pci_dma();
  }
  EFI_TRY(fetch_memory_map(request));

  EFI_BOOT_SERVICES *bs = boot_services();
  EFI_STATUS status = final_map_hook(request, context);
  if (status != EFI_SUCCESS) {
    bs->FreePool(*request->map);
    return status;
  }

  status = bs->ExitBootServices(image_handle, *request->map_key);
  if (status != EFI_INVALID_PARAMETER) {
    return status;
  }

  // The map changed since it was fetched: read it again into the same buffer, record it again, and
  // try once more.
  *request->map_size = *request->buffer_size;
  EFI_TRY(bs->GetMemoryMap(request->map_size, *request->map, request->map_key, request->desc_size,
                           request->desc_ver));
  // Refused as fetch_memory_map refuses it: every walk over the map steps by this size.
  if (*request->desc_size < sizeof(EFI_MEMORY_DESCRIPTOR)) {
    return EFI_UNSUPPORTED;
  }
  EFI_TRY(final_map_hook(request, context));
  return bs->ExitBootServices(image_handle, *request->map_key);
}

EFI_STATUS install_virtual_map(const memory_map_request *final_map, const exit_context *context) {
  if (stub_settings.novamap != 0) {
    return EFI_SUCCESS;
  }
  const UINTN desc_size = *final_map->desc_size;
  const EFI_STATUS status = runtime_services()->SetVirtualAddressMap(
      *context->runtime_count * desc_size, desc_size, *final_map->desc_ver, context->runtime_map);
  if (status != EFI_SUCCESS) {
    // Nothing is mapped: tell the kernel so through the final map. Boot services are gone, so there
    // is nobody to tell but the map.
    uint8_t *const bytes = reinterpret_cast<uint8_t *>(*final_map->map);
    for (UINTN offset = 0; offset < *final_map->map_size; offset += desc_size) {
      if (is_runtime(read_descriptor(bytes + offset))) {
        write_virtual_start(bytes + offset, 0);
      }
    }
  }
  return EFI_SUCCESS;
}
