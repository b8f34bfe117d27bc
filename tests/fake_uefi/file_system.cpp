// The fake firmware's simple file system.
#include "fake_file_system.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "uefi/file_system.h"

namespace fake_uefi {
namespace {

struct Node {
  bool directory = false;
  FakeFile file;
  std::vector<UINTN> reads;
};

// A handle of the fake: the protocol first, so that the pointer the code under test holds is the
// handle itself.
struct Handle {
  EFI_FILE_PROTOCOL protocol;
  std::u16string path;  // "" is the root
  uint64_t position = 0;
};

struct FileSystemState {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL protocol;
  std::map<std::u16string, Node> nodes;  // by full path; the root is ""
  std::set<Handle *> handles;
  ServiceControl controls[5];
  std::vector<OpenCall> opens;
};

FileSystemState &fs() {
  static FileSystemState instance;
  return instance;
}

char device_handle_object;

bool take(FileCall call, EFI_STATUS *status) { return file_control(call).take_failure(status); }

Handle *live(EFI_FILE_PROTOCOL *self) {
  Handle *handle = reinterpret_cast<Handle *>(self);
  if (fs().handles.count(handle) == 0) {
    ADD_FAILURE() << "file call on a handle that is not open";
    return nullptr;
  }
  return handle;
}

// `name` resolved against the directory `base`: a leading '\' starts at the root, "." stays, ".."
// goes up; empty parts are skipped.
std::u16string resolve(const std::u16string &base, std::u16string_view name) {
  std::vector<std::u16string> parts;
  std::u16string_view rest = name;
  if (!rest.empty() && rest[0] == u'\\') {
    rest.remove_prefix(1);
  } else {
    std::u16string_view b = base;
    while (!b.empty()) {
      size_t cut = b.find(u'\\');
      parts.emplace_back(b.substr(0, cut));
      b = cut == std::u16string_view::npos ? std::u16string_view() : b.substr(cut + 1);
    }
  }
  while (!rest.empty()) {
    size_t cut = rest.find(u'\\');
    std::u16string part(rest.substr(0, cut));
    rest = cut == std::u16string_view::npos ? std::u16string_view() : rest.substr(cut + 1);
    if (part.empty() || part == u".") continue;
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::u16string path;
  for (const std::u16string &part : parts) path += (path.empty() ? u"" : u"\\") + part;
  return path;
}

Handle *open_handle(const std::u16string &path);

EFI_STATUS EFIAPI file_open(EFI_FILE_PROTOCOL *self, EFI_FILE_PROTOCOL **new_handle, const CHAR16 *name,
                            UINT64 mode, UINT64 attributes) {
  OpenCall call{name ? std::u16string(name) : std::u16string(), mode, attributes, EFI_SUCCESS};
  auto finish = [&](EFI_STATUS status) {
    call.status = status;
    fs().opens.push_back(call);
    return status;
  };
  EFI_STATUS status;
  if (take(FileCall::Open, &status)) return finish(status);
  Handle *handle = live(self);
  if (handle == nullptr || new_handle == nullptr || name == nullptr) return finish(EFI_INVALID_PARAMETER);
  if (mode != EFI_FILE_MODE_READ) return finish(EFI_WRITE_PROTECTED);
  const std::u16string path = resolve(handle->path, name);
  auto found = fs().nodes.find(path);
  if (found == fs().nodes.end()) return finish(EFI_NOT_FOUND);
  if (!found->second.directory && found->second.file.open_status != EFI_SUCCESS) {
    return finish(found->second.file.open_status);
  }
  *new_handle = &open_handle(path)->protocol;
  return finish(EFI_SUCCESS);
}

EFI_STATUS EFIAPI file_close(EFI_FILE_PROTOCOL *self) {
  Handle *handle = live(self);
  if (handle == nullptr) return EFI_INVALID_PARAMETER;
  // Close always closes; an injected failure only changes the status reported.
  EFI_STATUS status = EFI_SUCCESS;
  take(FileCall::Close, &status);
  fs().handles.erase(handle);
  delete handle;
  return status;
}

EFI_STATUS EFIAPI file_read(EFI_FILE_PROTOCOL *self, UINTN *size, VOID *buffer) {
  EFI_STATUS status;
  if (take(FileCall::Read, &status)) return status;
  Handle *handle = live(self);
  if (handle == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  Node &node = fs().nodes[handle->path];
  if (node.directory) {
    *size = 0;  // no directory entries in this fake
    return EFI_SUCCESS;
  }
  const FakeFile &file = node.file;
  if (file.read_status != EFI_SUCCESS) return file.read_status;
  if (*size != 0 && buffer == nullptr) return EFI_INVALID_PARAMETER;
  node.reads.push_back(*size);
  uint64_t left = handle->position < file.content.size() ? file.content.size() - handle->position : 0;
  uint64_t deliver = std::min<uint64_t>(*size, left);
  if (file.read_chunk != 0) deliver = std::min<uint64_t>(deliver, file.read_chunk);
  if (deliver != 0) std::memcpy(buffer, file.content.data() + handle->position, deliver);
  handle->position += deliver;
  *size = static_cast<UINTN>(deliver) + file.extra_reported;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI file_get_info(EFI_FILE_PROTOCOL *self, const EFI_GUID *type, UINTN *size, VOID *buffer) {
  EFI_STATUS status;
  if (take(FileCall::GetInfo, &status)) return status;
  Handle *handle = live(self);
  if (handle == nullptr || type == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  if (!guid_equal(*type, EFI_FILE_INFO_ID)) return EFI_UNSUPPORTED;
  const Node &node = fs().nodes[handle->path];
  if (!node.directory && node.file.info_status != EFI_SUCCESS) return node.file.info_status;

  const size_t cut = handle->path.rfind(u'\\');
  const std::u16string leaf = cut == std::u16string::npos ? handle->path : handle->path.substr(cut + 1);
  const UINTN needed = sizeof(EFI_FILE_INFO) + (leaf.size() + 1) * sizeof(CHAR16);
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  EFI_FILE_INFO info = {};
  info.Size = needed;
  info.FileSize = node.directory ? 0 : node.file.reported_size.value_or(node.file.content.size());
  info.PhysicalSize = (info.FileSize + 511) & ~uint64_t{511};
  info.Attribute = node.directory ? EFI_FILE_DIRECTORY : EFI_FILE_ARCHIVE;
  std::memcpy(buffer, &info, sizeof info);
  std::memcpy(static_cast<uint8_t *>(buffer) + sizeof info, leaf.c_str(), (leaf.size() + 1) * sizeof(CHAR16));
  *size = needed;
  return EFI_SUCCESS;
}

// Slots the loader never uses fail the test when called.
EFI_STATUS EFIAPI file_unexpected(EFI_FILE_PROTOCOL *) {
  ADD_FAILURE() << "unexpected file protocol call";
  return EFI_UNSUPPORTED;
}

Handle *open_handle(const std::u16string &path) {
  Handle *handle = new Handle{};
  handle->protocol.Revision = 0x00010000;
  handle->protocol.Open = file_open;
  handle->protocol.Close = file_close;
  handle->protocol.Delete = file_unexpected;
  handle->protocol.Read = file_read;
  handle->protocol.GetInfo = file_get_info;
  handle->protocol.Flush = file_unexpected;
  handle->path = path;
  fs().handles.insert(handle);
  return handle;
}

EFI_STATUS EFIAPI open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *self, EFI_FILE_PROTOCOL **root) {
  EFI_STATUS status;
  if (take(FileCall::OpenVolume, &status)) return status;
  EXPECT_EQ(self, &fs().protocol) << "OpenVolume called with another protocol instance";
  if (root == nullptr) return EFI_INVALID_PARAMETER;
  *root = &open_handle(u"")->protocol;
  return EFI_SUCCESS;
}

void add_node(std::u16string_view path, const Node &node) {
  const std::u16string full = resolve(u"", path);
  // The directories above it.
  for (size_t cut = full.find(u'\\'); cut != std::u16string::npos; cut = full.find(u'\\', cut + 1)) {
    fs().nodes[full.substr(0, cut)].directory = true;
  }
  fs().nodes[full] = node;
}

void reset_file_system() {
  FileSystemState &s = fs();
  for (Handle *handle : s.handles) delete handle;
  s.handles.clear();
  s.nodes.clear();
  s.opens.clear();
  for (ServiceControl &c : s.controls) c = ServiceControl{};
  s.nodes[u""].directory = true;
  s.protocol = {};
  s.protocol.Revision = 0x00010000;
  s.protocol.OpenVolume = open_volume;
  install_protocol(&device_handle_object, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &s.protocol);
  loaded_image().DeviceHandle = &device_handle_object;
}

void report_handles(std::string &report) {
  for (Handle *handle : fs().handles) {
    std::string path;
    for (char16_t unit : handle->path) path += unit <= 0x7f ? static_cast<char>(unit) : '?';
    report += "file handle of \"\\" + path + "\" still open\n";
  }
}

}  // namespace

FAKE_UEFI_EXTENSION(file_system, reset_file_system, report_handles);

void add_file(std::u16string_view path, const FakeFile &file) {
  Node node;
  node.file = file;
  add_node(path, node);
}

void add_file(std::u16string_view path, const std::vector<uint8_t> &content) {
  FakeFile file;
  file.content = content;
  add_file(path, file);
}

void add_directory(std::u16string_view path) {
  Node node;
  node.directory = true;
  add_node(path, node);
}

void remove_file_system() { uninstall_protocol(&device_handle_object, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID); }

EFI_HANDLE file_system_handle() { return &device_handle_object; }

ServiceControl &file_control(FileCall call) { return fs().controls[static_cast<unsigned>(call)]; }

const std::vector<OpenCall> &open_calls() { return fs().opens; }

std::vector<UINTN> read_requests(std::u16string_view path) {
  auto found = fs().nodes.find(resolve(u"", path));
  return found == fs().nodes.end() ? std::vector<UINTN>{} : found->second.reads;
}

size_t open_file_handles() { return fs().handles.size(); }

}  // namespace fake_uefi
