// The fake firmware's device paths and its initrd device: LocateDevicePath over device paths that
// tests put on handles, and a LoadFile2 device on the initrd vendor media path that can answer
// the size query and the load with any status and any size.
#ifndef TOVRA_TESTS_FAKE_LOAD_FILE2_H
#define TOVRA_TESTS_FAKE_LOAD_FILE2_H

#include <cstdint>
#include <optional>
#include <vector>

#include "uefi/uefi.h"

namespace fake_uefi {

// The 24 bytes of the initrd vendor media device path, written out here on their own so that the
// stub's copy is checked against them.
std::vector<uint8_t> initrd_path_bytes();

// Gives `handle` a device path (its bytes, end node included). LocateDevicePath finds, among the
// handles that carry the protocol asked for, the one whose path is the longest whole-node prefix
// of the path it is given.
void set_device_path(EFI_HANDLE handle, const std::vector<uint8_t> &path);

struct FakeInitrd {
  std::vector<uint8_t> content;
  EFI_STATUS size_status = EFI_BUFFER_TOO_SMALL;  // answer to a call without a large enough buffer
  std::optional<UINTN> reported_size;              // size that answer gives; the content's when unset
  EFI_STATUS load_status = EFI_SUCCESS;            // answer to a call with a large enough buffer
  std::optional<UINTN> transferred;                // bytes a successful load reports; the content's when unset
};

// Puts the initrd device on a handle of its own: the initrd media path and EFI_LOAD_FILE2_PROTOCOL.
void offer_initrd(const FakeInitrd &initrd);
// The same handle with only the device path, without the protocol.
void offer_initrd_path_without_load_file();
EFI_HANDLE initrd_handle();

struct LoadFileCall {
  std::vector<uint8_t> file_path;  // the nodes passed, end node included
  BOOLEAN boot_policy;
  UINTN size_in;
  bool with_buffer;
  EFI_STATUS status;
};
const std::vector<LoadFileCall> &load_file_calls();

}  // namespace fake_uefi

#endif
