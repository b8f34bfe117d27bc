// The initrd, taken from the one handle that carries the initrd vendor media device path together
// with the LoadFile2 protocol.
#ifndef TOVRA_EFI_STUB_INITRD_H
#define TOVRA_EFI_STUB_INITRD_H

#include <stdint.h>

#include "uefi/uefi.h"

#pragma GCC visibility push(hidden)

constexpr EFI_GUID TOVRA_EFI_INITRD_MEDIA_GUID = {
    0x5568e427, 0x68fc, 0x4f3d, {0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68}};

// A vendor media node with the initrd GUID, then the end of the path.
struct initrd_device_path {
  VENDOR_DEVICE_PATH vendor;
  EFI_DEVICE_PATH_PROTOCOL end;
};
static_assert(sizeof(initrd_device_path) == 24 && offsetof(initrd_device_path, end) == 20);

extern const initrd_device_path initrd_media_path;

// Asks the LoadFile2 protocol at initrd_media_path for the initrd's size, allocates pages for it
// that end at or below `hard_limit` and has it loaded there. On success *address_out and *size_out
// receive the pages and the bytes transferred, or 0 and 0 when no handle offers an initrd or none
// fits below the limit (EFI_NOT_FOUND on the way). A size query or load that fails gives
// EFI_LOAD_ERROR with nothing allocated; other failures pass their status on. The outputs are not
// written on failure. `image` and `soft_limit` are not used.
EFI_STATUS load_initrd_from_media_path(EFI_LOADED_IMAGE_PROTOCOL *image, uint32_t *address_out,
                                       uint32_t *size_out, uint32_t soft_limit, uint32_t hard_limit);

#pragma GCC visibility pop

#endif
