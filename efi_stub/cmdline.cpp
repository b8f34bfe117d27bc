// The command line from the load options: measured in UTF-8 bytes, cut at a blank outside quotes
// when too long, converted by the formatted-output engine.
#include "cmdline.h"

#include "console.h"
#include "format.h"
#include "runtime.h"

namespace {

bool is_high_surrogate(uint32_t u) { return u >= 0xd800 && u <= 0xdbff; }
bool is_low_surrogate(uint32_t u) { return u >= 0xdc00 && u <= 0xdfff; }

// UTF-8 bytes of the text up to its NUL or line feed, at most kCommandLineBytes - 1: a text that
// would reach the limit ends before the last blank outside double quotes met so far.
uint32_t count_command_line(const CHAR16 *units, uint32_t unit_count) {
  uint32_t count = 0;
  uint32_t cut = 0;
  bool quoted = false;
  uint32_t i = 0;
  while (i < unit_count) {
    uint32_t unit = units[i];
    uint32_t bytes;
    if (unit < 0x80) {
      if (unit == 0 || unit == '\n') break;
      if (unit == '"') quoted = !quoted;
      else if (!quoted && (char_class_table[unit] & CHAR_CLASS_SPACE)) cut = count;
      bytes = 1;
      ++i;
    } else if (unit < 0x800) {
      bytes = 2;
      ++i;
    } else if (is_high_surrogate(unit)) {
      // A high surrogate that is the last unit is dropped.
      if (i + 1 >= unit_count) break;
      if (is_low_surrogate(units[i + 1])) {
        bytes = 4;
        i += 2;
      } else {
        bytes = 3;
        ++i;
      }
    } else {
      bytes = 3;
      ++i;
    }
    count += bytes;
    if (count >= kCommandLineBytes) {
      stub_error("Command line is too long: truncated to %d bytes\n", static_cast<int>(cut));
      return cut;
    }
  }
  return count;
}

}  // namespace

char *load_options_to_cmdline(EFI_LOADED_IMAGE_PROTOCOL *image, int32_t *length) {
  const CHAR16 *units = static_cast<const CHAR16 *>(image->LoadOptions);
  uint32_t count = 0;
  if (units != nullptr && image->LoadOptionsSize >= 2) count = count_command_line(units, image->LoadOptionsSize / 2);

  char *command_line = nullptr;
  if (boot_services()->AllocatePool(EfiLoaderData, count + 1, reinterpret_cast<VOID **>(&command_line)) !=
      EFI_SUCCESS) {
    return nullptr;
  }
  // The precision stops the conversion at the line feed and at the cut; the engine reads no unit
  // beyond those it counted.
  format_text_into(command_line, count + 1, "%.*ls", static_cast<int>(count), units);
  *length = static_cast<int32_t>(count + 1);
  return command_line;
}

void adjust_load_options(VOID **options, UINT32 *size) {
  (void)options;
  (void)size;
}
