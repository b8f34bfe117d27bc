// Where the input device tree comes from: files named in the load options, or the firmware's own
// device-tree table. Neither routine copies or edits a tree.
#ifndef TOVRA_EFI_STUB_DEVICE_TREE_SOURCES_H
#define TOVRA_EFI_STUB_DEVICE_TREE_SOURCES_H

#include <stdint.h>

#include "uefi/uefi.h"

#pragma GCC visibility push(hidden)

constexpr EFI_GUID EFI_DTB_TABLE_GUID = {
    0xb1b621d5, 0xf19c, 0x41a5, {0x83, 0x0b, 0xd9, 0x15, 0x2c, 0x69, 0xaa, 0xe0}};

// Longest file name taken from the load options, in UTF-16 units without its NUL.
inline constexpr uint32_t kOptionFileNameUnits = 255;

// Loads every file that `option_word` (UTF-16, `option_word_bytes` long) names in the raw load
// options of `image`, from the volume of the image's own device, back to back into one page
// allocation: below `soft_limit` when that is lower than `hard_limit` and has room, else below
// `hard_limit`. On success *address_out and *size_out receive the buffer and the sum of the files'
// sizes (0 and 0 when no file is named); on failure they are not written, every file and the volume
// are closed and nothing stays allocated. A file that would take the total past 32 bits is refused
// with EFI_BAD_BUFFER_SIZE before it is read; a file that ends before its reported size (a Read
// that delivers nothing) fails with EFI_END_OF_FILE.
EFI_STATUS load_option_files(EFI_LOADED_IMAGE_PROTOCOL *image, const CHAR16 *option_word,
                             uint32_t option_word_bytes, uint32_t soft_limit, uint32_t hard_limit,
                             uint32_t *address_out, uint32_t *size_out);

// The firmware's device tree from the configuration table when its header is valid, its total size
// through *size_out; null (and *size_out untouched) when there is none or its header is refused.
void *find_firmware_device_tree(uint32_t *size_out);

#pragma GCC visibility pop

#endif
