// Initrd through LoadFile2. The stub has no other way to an initrd: no file option, no address on
// the command line.
#include "initrd.h"

#include "console.h"
#include "memory.h"

const initrd_device_path initrd_media_path = {
    {{MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}}, TOVRA_EFI_INITRD_MEDIA_GUID},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}},
};

namespace {

// No initrd offered, or none that fits below the limit, is no failure.
EFI_STATUS no_initrd_unless_failed(EFI_STATUS status, uint32_t *address_out, uint32_t *size_out) {
  if (status != EFI_NOT_FOUND) {
    return status;
  }
  *address_out = 0;
  *size_out = 0;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS load_initrd_from_media_path(EFI_LOADED_IMAGE_PROTOCOL *image, uint32_t *address_out,
                                       uint32_t *size_out, uint32_t soft_limit, uint32_t hard_limit) {
  (void)image;
  (void)soft_limit;
  if (address_out == nullptr || size_out == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_BOOT_SERVICES *bs = boot_services();

  // The firmware only moves this pointer past the nodes it matched; the path itself stays read-only.
  EFI_DEVICE_PATH_PROTOCOL *remaining =
      const_cast<EFI_DEVICE_PATH_PROTOCOL *>(&initrd_media_path.vendor.Header);
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = bs->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &remaining, &handle);
  if (status != EFI_SUCCESS) {
    return no_initrd_unless_failed(status, address_out, size_out);
  }
  EFI_LOAD_FILE2_PROTOCOL *load_file = nullptr;
  status = bs->HandleProtocol(handle, &EFI_LOAD_FILE2_PROTOCOL_GUID, reinterpret_cast<VOID **>(&load_file));
  if (status != EFI_SUCCESS) {
    return no_initrd_unless_failed(status, address_out, size_out);
  }

  // Only "too small, this is the size" answers the size query; an initrd of no bytes is none.
  UINTN size = 0;
  if (load_file->LoadFile(load_file, remaining, 0, &size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return EFI_LOAD_ERROR;
  }
  uint32_t address = 0;
  status = allocate_pages_below(size, &address, hard_limit);
  if (status != EFI_SUCCESS) {
    return no_initrd_unless_failed(status, address_out, size_out);
  }
  UINTN loaded = size;
  if (load_file->LoadFile(load_file, remaining, 0, &loaded, reinterpret_cast<VOID *>(static_cast<uintptr_t>(address))) !=
      EFI_SUCCESS) {
    free_page_span(size, address);
    return EFI_LOAD_ERROR;
  }
  *address_out = address;
  *size_out = loaded;
  stub_log(LEVEL_INFO "Loaded initrd from TOVRA_EFI_INITRD_MEDIA_GUID device path\n");
  return EFI_SUCCESS;
}
