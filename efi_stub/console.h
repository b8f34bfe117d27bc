// Console output of the EFI stub: the leveled printer and the two writers below it.
#ifndef TOVRA_EFI_STUB_CONSOLE_H
#define TOVRA_EFI_STUB_CONSOLE_H

#include <stdint.h>

#include "uefi/uefi.h"

// Level markers: a format string may begin with 0x01 and a level character. Written as two
// literals so that the level digit never merges into the hexadecimal escape.
#define LEVEL_MARKER "\x01"
#define LEVEL_ERROR LEVEL_MARKER "3"
#define LEVEL_WARNING LEVEL_MARKER "4"
#define LEVEL_INFO LEVEL_MARKER "6"
#define LEVEL_DEBUG LEVEL_MARKER "7"
#define LEVEL_CONTINUE LEVEL_MARKER "c"

#pragma GCC visibility push(hidden)

// Formats and shows a message when its level is below `log_level` (leveled messages get the prefix
// "EFI stub: "). Returns 0 when suppressed, -1 when the text did not fit 255 bytes, else its length.
int32_t stub_log(const char *format, ...);
// stub_log(LEVEL_ERROR "ERROR: " format, ...): one prefix for every error message.
int32_t stub_error(const char *format, ...);

// Shows UTF-8 text, each line feed as carriage return and line feed, in batches to the firmware.
void console_write_utf8(const char *text);

// The one call into the firmware's text output: ConOut->OutputString.
EFI_STATUS console_write_utf16(const CHAR16 *text);

#pragma GCC visibility pop

#endif
