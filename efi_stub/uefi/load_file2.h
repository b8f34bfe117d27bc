// Device path nodes of the media kind and the LoadFile2 protocol, through which a firmware
// environment hands the stub a file (the initrd) that no file system holds.
#ifndef TOVRA_EFI_STUB_UEFI_LOAD_FILE2_H
#define TOVRA_EFI_STUB_UEFI_LOAD_FILE2_H

#include "uefi/uefi.h"

// Node types and subtypes of a device path.
#define MEDIA_DEVICE_PATH 0x04
#define MEDIA_VENDOR_DP 0x03
#define END_DEVICE_PATH_TYPE 0x7f
#define END_ENTIRE_DEVICE_PATH_SUBTYPE 0xff

// A vendor-defined node: the header and the vendor's GUID (the node may carry data behind it).
struct VENDOR_DEVICE_PATH {
  EFI_DEVICE_PATH_PROTOCOL Header;
  EFI_GUID Guid;
};
static_assert(sizeof(VENDOR_DEVICE_PATH) == 20 && offsetof(VENDOR_DEVICE_PATH, Guid) == 4);

struct EFI_LOAD_FILE2_PROTOCOL {
  // With no buffer, or one smaller than the file, answers EFI_BUFFER_TOO_SMALL and the file's size.
  EFI_STATUS(EFIAPI *LoadFile)(EFI_LOAD_FILE2_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *FilePath,
                               BOOLEAN BootPolicy, UINTN *BufferSize, VOID *Buffer);
};
static_assert(sizeof(EFI_LOAD_FILE2_PROTOCOL) == 4);

constexpr EFI_GUID EFI_LOAD_FILE2_PROTOCOL_GUID = {
    0x4006c0c1, 0xfcb3, 0x403e, {0x99, 0x6d, 0x4a, 0x6c, 0x87, 0x24, 0xe0, 0x6d}};

#endif
