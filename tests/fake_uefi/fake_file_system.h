// The fake firmware's file system: a volume of directories and files behind
// EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, installed by reset() on the loaded image's DeviceHandle.
//
// Paths use '\' between their parts and are matched exactly (case included); the directories
// above a file exist without being added. A file can report a size other than its content (a
// Read at the end of the content then delivers no bytes, as at the end of any file), deliver at
// most a few bytes per Read, report more bytes than it delivered, or fail Open, GetInfo or Read
// with a status of its own. Each operation also has a ServiceControl for failures by call number.
//
// Every handle that OpenVolume or Open gave and nobody closed is reported by leak_report().
#ifndef TOVRA_TESTS_FAKE_FILE_SYSTEM_H
#define TOVRA_TESTS_FAKE_FILE_SYSTEM_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_uefi.h"
#include "uefi/uefi.h"

namespace fake_uefi {

struct FakeFile {
  std::vector<uint8_t> content;
  std::optional<uint64_t> reported_size;  // FileSize that GetInfo gives; the content's size when unset
  uint32_t read_chunk = 0;                // most bytes one Read delivers; 0: as many as asked
  uint32_t extra_reported = 0;            // Read reports this many bytes more than it delivered
  EFI_STATUS open_status = EFI_SUCCESS;   // Open of this file fails with this status
  EFI_STATUS info_status = EFI_SUCCESS;   // GetInfo
  EFI_STATUS read_status = EFI_SUCCESS;   // Read
};

void add_file(std::u16string_view path, const FakeFile &file);
void add_file(std::u16string_view path, const std::vector<uint8_t> &content);
void add_directory(std::u16string_view path);
// Takes the file system protocol off the device handle (HandleProtocol then fails).
void remove_file_system();
EFI_HANDLE file_system_handle();

enum class FileCall { OpenVolume, Open, GetInfo, Read, Close };
ServiceControl &file_control(FileCall call);

struct OpenCall {
  std::u16string name;   // as passed, relative to the handle it was called on
  uint64_t mode;
  uint64_t attributes;
  EFI_STATUS status;
};
const std::vector<OpenCall> &open_calls();
// Bytes each successful Read of a file was asked for, by the path of the file.
std::vector<UINTN> read_requests(std::u16string_view path);
size_t open_file_handles();

}  // namespace fake_uefi

#endif
