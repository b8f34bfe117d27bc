// Device tree sources: files named in the load options, and the firmware's device-tree table.
//
// The file loader scans the raw UTF-16 load options, not the command line: the word may stand
// anywhere, also after a NUL or a line feed. Each named file is read behind the ones before it
// into one page allocation, which grows (copy and release) only when a file does not fit in the
// pages already held.
#include "device_tree_sources.h"

#include <string.h>

#include "cmdline.h"
#include "console.h"
#include "libfdt.h"
#include "memory.h"

namespace {

constexpr uint64_t kPageMask = EFI_PAGE_SIZE - 1;

// The file information record with room for a name: the name to open is built in that room, and
// GetInfo writes the file's own name over it.
struct file_info_buffer {
  EFI_FILE_INFO info;
  CHAR16 name[kOptionFileNameUnits + 1];
};
static_assert(sizeof(file_info_buffer) == 592);

bool is_separator(CHAR16 unit) { return unit == u'\\' || unit == u'/'; }
bool ends_name(CHAR16 unit) { return unit == u'\0' || unit == u'\n' || unit == u' '; }

// Whole pages covering `bytes`, counted in 64 bits: a total near 4 GiB must not round to 0, or a
// file that does not fit would be read into pages nobody allocated.
uint64_t page_rounded(uint32_t bytes) { return (bytes + kPageMask) & ~kPageMask; }

uint8_t *address_to_pointer(uint32_t address) {
  return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(address));
}

// Finds the word with at least one unit behind it; *end receives the index just past the word.
bool find_word(const CHAR16 *units, uint32_t length, const CHAR16 *word, uint32_t word_bytes, uint32_t *end) {
  const uint32_t word_units = word_bytes / 2;
  for (uint32_t i = word_units; i < length; ++i) {
    if (memcmp(units + (i - word_units), word, word_bytes) == 0) {
      *end = i;
      return true;
    }
  }
  return false;
}

// Copies the name that starts at units[i] into `name` (NUL-terminated, '/' turned into '\') and
// returns the index just past what it consumed: leading separators, the name, and the blank, line
// feed or NUL that ended it. A longer name is cut at kOptionFileNameUnits units.
uint32_t take_name(const CHAR16 *units, uint32_t length, uint32_t i, CHAR16 *name) {
  while (i < length && is_separator(units[i])) {
    ++i;
  }
  uint32_t taken = 0;
  while (taken < kOptionFileNameUnits && i < length) {
    const CHAR16 unit = units[i++];
    if (ends_name(unit)) {
      break;
    }
    name[taken++] = unit == u'/' ? u'\\' : unit;
  }
  name[taken] = u'\0';
  return i;
}

// What the loader holds between two files: the volume once opened, and the load buffer with the
// byte count its pages are released as.
struct file_loader {
  EFI_FILE_PROTOCOL *volume = nullptr;
  uint32_t buffer = 0;
  uint32_t held_bytes = 0;

  // Ends the load: closes `file` (when given) and the volume, gives the buffer back, passes
  // `status` on. Statuses of Close and of the release change nothing.
  EFI_STATUS abandon(EFI_FILE_PROTOCOL *file, EFI_STATUS status) {
    if (file != nullptr) {
      file->Close(file);
    }
    volume->Close(volume);
    free_page_span(held_bytes, buffer);
    return status;
  }
};

// A buffer of `bytes` below the soft limit when that is the lower one and has room, else below the
// hard limit.
EFI_STATUS allocate_load_buffer(uint32_t bytes, uint32_t soft_limit, uint32_t hard_limit, uint32_t *address) {
  if (soft_limit < hard_limit) {
    const EFI_STATUS status = allocate_pages_below(bytes, address, soft_limit);
    if (status != EFI_OUT_OF_RESOURCES) {
      return status;
    }
  }
  return allocate_pages_below(bytes, address, hard_limit);
}

}  // namespace

EFI_STATUS load_option_files(EFI_LOADED_IMAGE_PROTOCOL *image, const CHAR16 *option_word,
                             uint32_t option_word_bytes, uint32_t soft_limit, uint32_t hard_limit,
                             uint32_t *address_out, uint32_t *size_out) {
  if (address_out == nullptr || size_out == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  VOID *options = image->LoadOptions;
  UINT32 options_size = image->LoadOptionsSize;
  adjust_load_options(&options, &options_size);
  const CHAR16 *units = static_cast<const CHAR16 *>(options);
  uint32_t length = units == nullptr ? 0 : options_size / 2;

  file_loader loader;
  uint32_t total = 0;
  file_info_buffer info;
  uint32_t end = 0;
  while (find_word(units, length, option_word, option_word_bytes, &end)) {
    end = take_name(units, length, end, info.name);
    units += end;
    length -= end;

    if (loader.volume == nullptr) {
      EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs_proto = nullptr;
      EFI_STATUS status = boot_services()->HandleProtocol(image->DeviceHandle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                                          reinterpret_cast<VOID **>(&fs_proto));
      if (status != EFI_SUCCESS) {
        stub_error("Failed to handle fs_proto\n");
        return status;
      }
      status = fs_proto->OpenVolume(fs_proto, &loader.volume);
      if (status != EFI_SUCCESS) {
        loader.volume = nullptr;
        stub_error("Failed to open volume\n");
        return status;
      }
    }

    EFI_FILE_PROTOCOL *file = nullptr;
    EFI_STATUS status = loader.volume->Open(loader.volume, &file, info.name, EFI_FILE_MODE_READ, 0);
    if (status != EFI_SUCCESS) {
      stub_error("Failed to open file: %ls\n", info.name);
      return loader.abandon(nullptr, status);
    }

    UINTN info_size = sizeof info;
    status = file->GetInfo(file, &EFI_FILE_INFO_ID, &info_size, &info);
    if (status != EFI_SUCCESS) {
      stub_error("Failed to get file info\n");
      return loader.abandon(file, status);
    }
    // Sizes are 32-bit: a file that does not fit, alone or behind the others, is refused whole
    // rather than cut to its low word.
    if (info.info.FileSize > UINT32_MAX - total) {
      stub_error("File too large to load\n");
      return loader.abandon(file, EFI_BAD_BUFFER_SIZE);
    }
    const uint32_t size = static_cast<uint32_t>(info.info.FileSize);
    const uint32_t needed = total + size;

    if (page_rounded(needed) > page_rounded(total)) {
      uint32_t fresh = 0;
      status = allocate_load_buffer(needed, soft_limit, hard_limit, &fresh);
      if (status != EFI_SUCCESS) {
        stub_error("Failed to allocate memory for files\n");
        return loader.abandon(file, status);
      }
      if (total != 0) {
        memcpy(address_to_pointer(fresh), address_to_pointer(loader.buffer), total);
        free_page_span(total, loader.buffer);
      }
      loader.buffer = fresh;
    }
    loader.held_bytes = needed;

    uint8_t *destination = address_to_pointer(loader.buffer) + total;
    uint32_t remaining = size;
    while (remaining != 0) {
      UINTN chunk = remaining;
      status = file->Read(file, &chunk, destination);
      // A file that ends before its reported size would keep this loop going for ever, and a
      // count beyond what was asked would run it past the buffer.
      if (status == EFI_SUCCESS && chunk == 0) {
        status = EFI_END_OF_FILE;
      } else if (status == EFI_SUCCESS && chunk > remaining) {
        status = EFI_DEVICE_ERROR;
      }
      if (status != EFI_SUCCESS) {
        stub_error("Failed to read file\n");
        return loader.abandon(file, status);
      }
      destination += chunk;
      remaining -= chunk;
    }
    total = needed;
    file->Close(file);
  }

  *address_out = total == 0 ? 0 : loader.buffer;
  *size_out = total;
  if (loader.volume != nullptr) {
    loader.volume->Close(loader.volume);
  }
  return EFI_SUCCESS;
}

void *find_firmware_device_tree(uint32_t *size_out) {
  void *tree = find_config_table(EFI_DTB_TABLE_GUID);
  if (tree == nullptr) {
    return nullptr;
  }
  if (fdt_check_header(tree) != 0) {
    stub_error("Invalid header detected on UEFI supplied FDT, ignoring ...\n");
    return nullptr;
  }
  *size_out = fdt_totalsize(tree);
  return tree;
}
