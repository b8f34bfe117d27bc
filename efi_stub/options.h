// Boot options and the stub's settings: the word grammar of the command line, the options the stub
// acts on, and the option toolkit.
#ifndef TOVRA_EFI_STUB_OPTIONS_H
#define TOVRA_EFI_STUB_OPTIONS_H

#include <stdint.h>

#include "uefi/uefi.h"

#pragma GCC visibility push(hidden)

struct StubSettings {
  int32_t log_level;              // leveled messages print below it: 7, "quiet" 4, "efi=debug" 10
  uint8_t nokaslr;                // 1 for the whole run: this image never randomises
  uint8_t efi_extra_flag;         // cleared by every "efi" value; read by efi_extra_flag_clear only
  uint8_t noinitrd;
  uint8_t nochunk;                // accepted, no effect
  uint8_t novamap;
  uint8_t disable_early_pci_dma;
};
static_assert(sizeof(StubSettings) == 12);

// Written only by the option parser (and `novamap` by the boot flow); the values at load are the
// only defaults.
extern StubSettings stub_settings;

// Reads the options of a NUL-terminated command line (null: nothing) into `stub_settings`. Works on
// a pool copy of at most 1023 bytes; the command line itself is not changed. Fails only when that
// copy cannot be allocated, with AllocatePool's status and no setting changed.
EFI_STATUS apply_boot_options(const char *command_line);

// Splits the word at `text` (not a blank) in place: `*param` and `*value` (null without "=") point
// into it. Returns the start of the next word, or the terminating NUL.
char *split_next_param(char *text, char **param, char **value);

// 1 when one comma-separated item of `list` is exactly `word`, else 0.
int option_list_has(const char *list, const char *word);

// The first byte at or after `text` that is not a blank.
char *skip_blank(char *text);
const char *skip_blank(const char *text);

// The rest of the option toolkit; the boot flow does not use it.
int32_t efi_extra_flag_clear();
int32_t parse_signed_number(const char *text, const char **end, uint32_t base);
int take_int_item(const char **text, int32_t *value);
const char *take_int_list(const char *text, int32_t slots, int32_t *values);
uint64_t parse_size_suffixed(const char *text, const char **end);

#pragma GCC visibility pop

#endif
