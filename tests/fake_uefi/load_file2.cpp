// The fake firmware's LocateDevicePath and its LoadFile2 initrd device.
#include "fake_load_file2.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "fake_uefi.h"
#include "uefi/load_file2.h"

namespace fake_uefi {
namespace {

struct DevicePathState {
  std::map<EFI_HANDLE, std::vector<uint8_t>> paths;
  FakeInitrd initrd;
  EFI_LOAD_FILE2_PROTOCOL protocol;
  std::vector<LoadFileCall> calls;
};

DevicePathState &paths() {
  static DevicePathState instance;
  return instance;
}

char initrd_handle_object;

constexpr uint8_t kEndType = 0x7f;

uint16_t node_length(const uint8_t *node) { return static_cast<uint16_t>(node[2] | (node[3] << 8)); }

// The bytes of a path up to and including its end node; empty when a node is malformed.
std::vector<uint8_t> path_bytes(const uint8_t *path) {
  size_t at = 0;
  for (;;) {
    const uint16_t length = node_length(path + at);
    if (length < 4) return {};
    if (path[at] == kEndType) return std::vector<uint8_t>(path, path + at + length);
    at += length;
  }
}

// Bytes of `path` that `prefix` (without its end node) matches node by node; -1 when it does not.
long matched_bytes(const std::vector<uint8_t> &prefix, const std::vector<uint8_t> &path) {
  size_t at = 0;
  while (at < prefix.size() && prefix[at] != kEndType) {
    const uint16_t length = node_length(prefix.data() + at);
    if (at + length > path.size() || std::memcmp(prefix.data() + at, path.data() + at, length) != 0) return -1;
    at += length;
  }
  return static_cast<long>(at);
}

EFI_STATUS EFIAPI fake_locate_device_path(const EFI_GUID *protocol, EFI_DEVICE_PATH_PROTOCOL **device_path,
                                          EFI_HANDLE *device) {
  EFI_STATUS status;
  if (take_failure(Service::LocateDevicePath, &status)) return status;
  if (protocol == nullptr || device_path == nullptr || *device_path == nullptr || device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const std::vector<uint8_t> wanted = path_bytes(reinterpret_cast<const uint8_t *>(*device_path));
  if (wanted.empty()) return EFI_INVALID_PARAMETER;
  long best = -1;
  EFI_HANDLE best_handle = nullptr;
  for (const auto &[handle, path] : paths().paths) {
    if (find_protocol(handle, *protocol) == nullptr) continue;
    const long matched = matched_bytes(path, wanted);
    if (matched > best) {
      best = matched;
      best_handle = handle;
    }
  }
  if (best_handle == nullptr) return EFI_NOT_FOUND;
  *device_path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<uint8_t *>(*device_path) + best);
  *device = best_handle;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI fake_load_file(EFI_LOAD_FILE2_PROTOCOL *self, EFI_DEVICE_PATH_PROTOCOL *file_path,
                                 BOOLEAN boot_policy, UINTN *size, VOID *buffer) {
  EXPECT_EQ(self, &paths().protocol) << "LoadFile called with another protocol instance";
  LoadFileCall call{file_path ? path_bytes(reinterpret_cast<const uint8_t *>(file_path)) : std::vector<uint8_t>{},
                    boot_policy, size ? *size : 0, buffer != nullptr, EFI_SUCCESS};
  const FakeInitrd &initrd = paths().initrd;
  auto finish = [&](EFI_STATUS status) {
    call.status = status;
    paths().calls.push_back(call);
    return status;
  };
  if (size == nullptr) return finish(EFI_INVALID_PARAMETER);
  // A LoadFile2 device serves no boot-policy loads.
  if (boot_policy) return finish(EFI_UNSUPPORTED);
  const UINTN needed = initrd.reported_size.value_or(initrd.content.size());
  if (buffer == nullptr || *size < needed) {
    if (initrd.size_status == EFI_BUFFER_TOO_SMALL) *size = needed;
    return finish(initrd.size_status);
  }
  if (initrd.load_status != EFI_SUCCESS) return finish(initrd.load_status);
  std::memcpy(buffer, initrd.content.data(), std::min<size_t>(initrd.content.size(), *size));
  *size = initrd.transferred.value_or(initrd.content.size());
  return finish(EFI_SUCCESS);
}

void reset_device_paths() {
  paths().paths.clear();
  paths().initrd = FakeInitrd{};
  paths().calls.clear();
  paths().protocol.LoadFile = fake_load_file;
  boot_table().LocateDevicePath = fake_locate_device_path;
}

}  // namespace

FAKE_UEFI_EXTENSION(load_file2, reset_device_paths, nullptr);

std::vector<uint8_t> initrd_path_bytes() {
  return {0x04, 0x03, 0x14, 0x00, 0x27, 0xe4, 0x68, 0x55, 0xfc, 0x68, 0x3d, 0x4f,
          0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68, 0x7f, 0xff, 0x04, 0x00};
}

void set_device_path(EFI_HANDLE handle, const std::vector<uint8_t> &path) { paths().paths[handle] = path; }

void offer_initrd(const FakeInitrd &initrd) {
  paths().initrd = initrd;
  set_device_path(&initrd_handle_object, initrd_path_bytes());
  install_protocol(&initrd_handle_object, EFI_LOAD_FILE2_PROTOCOL_GUID, &paths().protocol);
}

void offer_initrd_path_without_load_file() { set_device_path(&initrd_handle_object, initrd_path_bytes()); }

EFI_HANDLE initrd_handle() { return &initrd_handle_object; }

const std::vector<LoadFileCall> &load_file_calls() { return paths().calls; }

}  // namespace fake_uefi
