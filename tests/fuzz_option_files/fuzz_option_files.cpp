// Random load options, with random failures and limits, through load_option_files over a small
// volume: every handle closed, and either the named files back to back in one page allocation of
// exactly their size, or an error with nothing left allocated and the outputs untouched. A loop that
// does not end shows as a libFuzzer timeout.
//
// Input: byte 0 picks the call that fails (see kFailures), byte 1 its call number, byte 2 the
// limits; the rest are the load options, any bytes of any length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "device_tree_sources.h"
#include "fuzz_firmware.h"
#include "options.h"

// Long options that name the same file hundreds of times grow the buffer hundreds of times; with
// AddressSanitizer's default quarantine the released buffers alone would pass the RSS limit of a
// long run.
extern "C" const char *__asan_default_options() { return "quarantine_size_mb=32"; }

// The fuzzed firmware has no configuration table, so no tree header is ever checked.
extern "C" int fdt_check_header(const void *) {
  fuzz_firmware::require(false, "no firmware tree is looked at");
  return -1;
}

namespace {

using fuzz_firmware::require;

constexpr uint32_t kPageBytes = 4096;
constexpr UINTN kMostPages = 1024;  // 4 MiB: larger requests find no room
// Both outputs start with this value, so a failed load that wrote either of them is noticed.
constexpr uint32_t kUntouched = 0xdeadbeef;

// One entry of the volume. What GetInfo reports and what Read delivers are set separately, so a
// file can misstate its size or hand out its bytes in pieces.
struct File {
  std::u16string name;
  std::vector<uint8_t> content;
  // May differ from content.size(): "short" reports 100 bytes and holds 50.
  uint64_t reported;       // FileSize
  uint32_t chunk = 0;      // most bytes a Read delivers; 0: all asked
  uint32_t extra = 0;      // Read reports this many bytes more than it delivered
  bool directory = false;
};

std::vector<File> make_volume() {
  auto bytes = [](size_t count, uint8_t seed) {
    std::vector<uint8_t> out(count);
    // Each file has its own seed, so files copied in the wrong order or to the wrong place fail
    // the final comparison.
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(seed + i * 13);
    return out;
  };
  std::vector<File> files;
  // Has to stay at index 0, which open_volume uses for the root.
  files.push_back({u"", {}, 0, 0, 0, true});  // the root, opened for an empty name
  files.push_back({u"a", bytes(10, 1), 10});
  files.push_back({u"b.dtb", bytes(5000, 2), 5000});
  // At most 700 bytes per Read, so the 3000 bytes take at least five reads: four of 700 and one of
  // 200.
  files.push_back({u"dtbs\\board.dtb", bytes(3000, 3), 3000, 700});
  files.push_back({u"dtbs", {}, 0, 0, 0, true});
  files.push_back({u"empty", {}, 0});
  files.push_back({u"page", bytes(4096, 4), 4096});
  files.push_back({u"short", bytes(50, 5), 100});
  // 4 GiB, one more than a 32-bit size can hold.
  files.push_back({u"huge", bytes(16, 6), 0x100000000ull});
  // Fits in 32 bits, but adding 256 or more to it wraps.
  files.push_back({u"nearly", bytes(16, 7), 0xffffff00ull});
  // A Read that delivers all 64 bytes reports 65.
  files.push_back({u"over", bytes(64, 8), 64, 0, 1});
  return files;
}

const std::vector<File> &volume() {
  static const std::vector<File> files = make_volume();
  return files;
}

// kCount sizes the call counters and bounds the choice made from byte 0. No call site passes kNone
// to fails, so choosing it injects nothing.
enum Failing : uint8_t { kNone, kHandleProtocol, kOpenVolume, kOpen, kGetInfo, kRead, kAllocatePages, kCount };

// State of one input. It is global because the firmware callbacks get no context argument.
struct Run {
  Failing failing = kNone;
  uint32_t fail_at = 0;
  uint32_t calls[kCount] = {};
  std::map<uintptr_t, UINTN> pages;   // live page allocations
  std::map<void *, size_t> handles;   // open handles -> file index
  std::vector<size_t> loaded;         // files opened successfully, in order
};
Run run;

// Each kind of call has its own counter, which advances whether or not that kind is the one to
// fail. With failing = kRead and fail_at = 3, the third Read fails and the fourth works again.
bool fails(Failing call, EFI_STATUS *status) {
  if (++run.calls[call] == run.fail_at && run.failing == call) {
    *status = EFI_NO_MEDIA;
    return true;
  }
  return false;
}

// protocol has to stay first: the callbacks cast the protocol pointer back to a Handle.
struct Handle {
  EFI_FILE_PROTOCOL protocol;
  size_t file;
  uint64_t position;
};

EFI_FILE_PROTOCOL *new_handle(size_t file);

// Looks the pointer up before anything dereferences it, so a call on a closed handle aborts with a
// message.
Handle *live(EFI_FILE_PROTOCOL *self) {
  require(run.handles.count(self) == 1, "file call on an open handle");
  return reinterpret_cast<Handle *>(self);
}

EFI_STATUS EFIAPI file_open(EFI_FILE_PROTOCOL *self, EFI_FILE_PROTOCOL **out, const CHAR16 *name, UINT64 mode,
                            UINT64 attributes) {
  require(volume()[live(self)->file].directory, "files are opened on the volume");
  require(mode == EFI_FILE_MODE_READ && attributes == 0, "opened for reading only");
  EFI_STATUS status;
  if (fails(kOpen, &status)) return status;
  // Names are compared exactly with the full path from the root, whichever directory handle the
  // call was made on.
  for (size_t i = 0; i < volume().size(); ++i) {
    if (volume()[i].name == name) {
      *out = new_handle(i);
      // Directories open successfully but add no bytes to the expected result, so they are left
      // out.
      if (!volume()[i].directory) run.loaded.push_back(i);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI file_close(EFI_FILE_PROTOCOL *self) {
  live(self);
  run.handles.erase(self);
  delete reinterpret_cast<Handle *>(self);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI file_read(EFI_FILE_PROTOCOL *self, UINTN *size, VOID *buffer) {
  Handle *handle = live(self);
  EFI_STATUS status;
  if (fails(kRead, &status)) return status;
  const File &file = volume()[handle->file];
  // At the end of the content this is 0, and the Read succeeds with nothing delivered.
  const uint64_t left = handle->position < file.content.size() ? file.content.size() - handle->position : 0;
  uint64_t deliver = *size < left ? *size : left;
  if (file.chunk != 0 && deliver > file.chunk) deliver = file.chunk;
  std::memcpy(buffer, file.content.data() + handle->position, deliver);
  // Advances by what was delivered; the extra bytes exist only in the reported size.
  handle->position += deliver;
  *size = static_cast<UINTN>(deliver) + file.extra;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI file_get_info(EFI_FILE_PROTOCOL *self, const EFI_GUID *type, UINTN *size, VOID *buffer) {
  Handle *handle = live(self);
  EFI_STATUS status;
  if (fails(kGetInfo, &status)) return status;
  require(guid_equal(*type, EFI_FILE_INFO_ID), "asks for the file information");
  const File &file = volume()[handle->file];
  // Without a backslash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name;
  // "dtbs\board.dtb" gives "board.dtb".
  const std::u16string leaf = file.name.substr(file.name.rfind(u'\\') + 1);
  // The name follows the fixed part with its NUL: "board.dtb" adds (9 + 1) * 2 = 20 bytes.
  const UINTN needed = sizeof(EFI_FILE_INFO) + (leaf.size() + 1) * 2;
  if (*size < needed) {
    *size = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  EFI_FILE_INFO info = {};
  info.Size = needed;
  info.FileSize = file.reported;
  info.Attribute = file.directory ? EFI_FILE_DIRECTORY : 0;
  std::memcpy(buffer, &info, sizeof info);
  std::memcpy(static_cast<uint8_t *>(buffer) + sizeof info, leaf.c_str(), (leaf.size() + 1) * 2);
  *size = needed;
  return EFI_SUCCESS;
}

EFI_FILE_PROTOCOL *new_handle(size_t file) {
  Handle *handle = new Handle{};
  handle->protocol.Open = file_open;
  handle->protocol.Close = file_close;
  handle->protocol.Read = file_read;
  handle->protocol.GetInfo = file_get_info;
  handle->file = file;
  // Registered under the address callers see, so a handle left open is still in the map when the
  // run is checked.
  run.handles[&handle->protocol] = file;
  return &handle->protocol;
}

EFI_SIMPLE_FILE_SYSTEM_PROTOCOL file_system;
char device_handle;

EFI_STATUS EFIAPI open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *, EFI_FILE_PROTOCOL **root) {
  EFI_STATUS status;
  if (fails(kOpenVolume, &status)) return status;
  *root = new_handle(0);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI handle_protocol(EFI_HANDLE handle, const EFI_GUID *protocol, VOID **interface) {
  EFI_STATUS status;
  if (fails(kHandleProtocol, &status)) return status;
  require(handle == &device_handle && guid_equal(*protocol, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID),
          "the file system of the image's device");
  *interface = &file_system;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                                 EFI_PHYSICAL_ADDRESS *address) {
  require(type == AllocateMaxAddress && memory_type == EfiLoaderData, "loader data below a limit");
  require(pages != 0, "no request for no pages");
  EFI_STATUS status;
  if (fails(kAllocatePages, &status)) return status;
  // Refused before the allocator is asked, so a huge reported file size cannot use up the fuzzer's
  // memory.
  if (pages > kMostPages) return EFI_OUT_OF_RESOURCES;
  void *block = std::aligned_alloc(kPageBytes, pages * kPageBytes);
  // The limit is inclusive, so the address of the last byte is compared, not the one behind it.
  const uint64_t last = reinterpret_cast<uintptr_t>(block) + uint64_t{pages} * kPageBytes - 1;
  if (block == nullptr || last > *address) {
    // Reached for a null block as well, which free ignores.
    std::free(block);
    return EFI_OUT_OF_RESOURCES;
  }
  run.pages[reinterpret_cast<uintptr_t>(block)] = pages;
  *address = reinterpret_cast<uintptr_t>(block);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI free_pages(EFI_PHYSICAL_ADDRESS address, UINTN pages) {
  auto found = run.pages.find(static_cast<uintptr_t>(address));
  // Address and page count both have to match, so a partial release or a second one aborts.
  require(found != run.pages.end() && found->second == pages, "pages are released as they were allocated");
  std::free(reinterpret_cast<void *>(found->first));
  run.pages.erase(found);
  return EFI_SUCCESS;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  fuzz_firmware::install();
  fuzz_firmware::boot.HandleProtocol = handle_protocol;
  fuzz_firmware::boot.AllocatePages = allocate_pages;
  fuzz_firmware::boot.FreePages = free_pages;
  file_system.OpenVolume = open_volume;
  stub_settings.log_level = 7;

  // Clears the counters and records of the previous input, which would otherwise shift the failing
  // call.
  run = Run{};
  // Seven choices: byte 8 gives 8 % 7 = 1, kHandleProtocol.
  run.failing = static_cast<Failing>(data[0] % kCount);
  // Runs from 1 to 256, as fails counts the first call as 1.
  run.fail_at = data[1] + 1u;
  // Bits 0 and 1 pick the limits independently: byte 1 gives a soft limit of 0x1000 and a hard
  // limit of 0xffffffff.
  const uint32_t soft_limit = (data[2] & 1) ? 0x1000 : 0xffffffff;
  const uint32_t hard_limit = (data[2] & 2) ? 0x1000 : 0xffffffff;

  // Exactly the input's bytes, so a unit read past LoadOptionsSize is caught.
  const size_t options_size = size - 3;
  std::vector<uint8_t> options(data + 3, data + size);
  EFI_LOADED_IMAGE_PROTOCOL image = {};
  image.DeviceHandle = &device_handle;
  image.LoadOptions = options_size == 0 ? nullptr : options.data();
  image.LoadOptionsSize = static_cast<UINT32>(options_size);

  // Four UTF-16 units of two bytes are the 8 passed along with it; the NUL is not counted.
  static const char16_t word[] = u"dtb=";
  uint32_t address = kUntouched, loaded_size = kUntouched;
  const EFI_STATUS status = load_option_files(&image, reinterpret_cast<const CHAR16 *>(word), 8, soft_limit,
                                              hard_limit, &address, &loaded_size);

  // These two hold for success and failure alike, so they come before the status is looked at.
  require(run.handles.empty(), "every handle is closed");
  require(fuzz_firmware::live_blocks == 0, "no pool block is kept");
  if (status != EFI_SUCCESS) {
    require(run.pages.empty(), "a failed load keeps no pages");
    require(address == kUntouched && loaded_size == kUntouched, "a failed load writes no output");
    return 0;
  }

  std::vector<uint8_t> expected;
  // Built from the real content, not the reported size. A file opened twice is in the list twice
  // and has to appear twice in the buffer.
  for (size_t i : run.loaded) expected.insert(expected.end(), volume()[i].content.begin(), volume()[i].content.end());
  require(loaded_size == expected.size(), "the size is the sum of the files named");
  // Success without bytes is possible, for example when only "empty" is named; the address then
  // has to be 0, no longer the preset value.
  if (loaded_size == 0) {
    require(address == 0 && run.pages.empty(), "no bytes, no buffer");
    return 0;
  }
  require(run.pages.size() == 1 && run.pages.begin()->first == address, "one buffer is kept");
  // Rounded up to whole pages: 5000 bytes give (5000 + 4095) / 4096 = 2.
  require(run.pages.begin()->second == (loaded_size + kPageBytes - 1) / kPageBytes, "of the pages the files need");
  require(std::memcmp(reinterpret_cast<const void *>(uintptr_t{address}), expected.data(), expected.size()) == 0,
          "the files back to back, in the order named");
  // The next input's Run forgets this allocation, so it has to be released here.
  free_pages(address, run.pages.begin()->second);
  return 0;
}
