// The command line from the loaded image's UTF-16 load options.
#ifndef TOVRA_EFI_STUB_CMDLINE_H
#define TOVRA_EFI_STUB_CMDLINE_H

#include <stdint.h>

#include "uefi/uefi.h"

#pragma GCC visibility push(hidden)

// Longest command line with its NUL: text that would reach this many bytes is cut.
inline constexpr uint32_t kCommandLineBytes = 1024;

// The load options up to the first NUL or line feed as UTF-8 in an EfiLoaderData pool block that
// the caller owns, cut at the last blank outside double quotes when they would reach 1024 bytes.
// `*length` receives the counted bytes plus one. Null (and `*length` unchanged) when the block
// cannot be allocated.
char *load_options_to_cmdline(EFI_LOADED_IMAGE_PROTOCOL *image, int32_t *length);

// Hook on the load options before the file loader reads them; leaves both unchanged.
void adjust_load_options(VOID **options, UINT32 *size);

#pragma GCC visibility pop

#endif
