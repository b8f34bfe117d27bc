// Console output: leveled messages over a UTF-8 writer over the firmware's OutputString.
#include "console.h"

#include <stdarg.h>
#include <string.h>

#include "format.h"
#include "options.h"

namespace {

// A message keeps at most 255 bytes and its NUL.
constexpr uint32_t kMessageBytes = 256;
// The staging buffer goes out once more than this many units are pending, so at most 127 units
// (a line feed or a surrogate pair adds two) and the NUL unit are ever staged.
constexpr uint32_t kFlushAbove = 125;
constexpr uint32_t kStagingUnits = 130;

// The byte's leading ones are the leading zeros of its complement at the top of a word; the ones
// shifted in below keep the count at 8 at most.
uint32_t leading_ones(uint8_t byte) {
  return static_cast<uint32_t>(__builtin_clz(~(static_cast<uint32_t>(byte) << 24)));
}

// Bytes after the first that the shortest UTF-8 form of `value` needs.
uint32_t continuation_bytes_needed(uint32_t value) {
  if (value < 0x80) return 0;
  if (value < 0x800) return 1;
  if (value < 0x10000) return 2;
  return 3;
}

}  // namespace

EFI_STATUS console_write_utf16(const CHAR16 *text) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *out = firmware_system_table->ConOut;
  // Firmware without a console output: nothing to show it on.
  if (out == nullptr) return EFI_UNSUPPORTED;
  return out->OutputString(out, const_cast<CHAR16 *>(text));
}

void console_write_utf8(const char *text) {
  CHAR16 staged[kStagingUnits];
  uint32_t pending = 0;
  const uint8_t *p = reinterpret_cast<const uint8_t *>(text);

  while (*p != 0) {
    uint8_t byte = *p;
    const uint8_t *next = p + 1;
    if (byte == '\n') staged[pending++] = u'\r';

    uint32_t n = leading_ones(byte);
    bool stored = false;
    if (n == 0) {
      staged[pending++] = byte;
      stored = true;
    } else if (n >= 2 && n <= 4) {
      uint32_t value = byte & (0x7fu >> n);
      uint32_t taken = 1;
      // Stops at the first byte that is no continuation, a NUL included: nothing past it is read.
      while (taken < n && (p[taken] & 0xc0) == 0x80) {
        value = (value << 6) | (p[taken] & 0x3f);
        ++taken;
      }
      bool valid = taken == n && value < 0x110000 && !(value >= 0xd800 && value <= 0xdfff) &&
                   continuation_bytes_needed(value) == n - 1;
      if (valid) {
        if (value < 0x10000) {
          staged[pending++] = static_cast<CHAR16>(value);
        } else {
          staged[pending++] = static_cast<CHAR16>(0xd800 + ((value - 0x10000) >> 10));
          staged[pending++] = static_cast<CHAR16>(0xdc00 + (value & 0x3ff));
        }
        next = p + n;
        stored = true;
      }
    }
    // A byte that starts no valid character stands for the unit of the same number.
    if (!stored) staged[pending++] = byte;

    if (pending > kFlushAbove || *next == 0) {
      staged[pending] = 0;
      console_write_utf16(staged);
      pending = 0;
    }
    p = next;
  }
}

namespace {

// The error level, as LEVEL_ERROR gives it.
constexpr int32_t kErrorLevel = 3;

// Formats the message after `prefix_bytes` bytes of `prefix` in one buffer and shows it whole.
int32_t show_message(const char *prefix, uint32_t prefix_bytes, const char *format, va_list arguments) {
  char message[kMessageBytes];
  memcpy(message, prefix, prefix_bytes);
  uint32_t length =
      prefix_bytes + format_text(message + prefix_bytes, sizeof message - prefix_bytes, format, arguments);
  console_write_utf8(message);
  if (length > kMessageBytes - 1) {
    console_write_utf8("[Message truncated]\n");
    return -1;
  }
  return static_cast<int32_t>(length);
}

}  // namespace

int32_t stub_log(const char *format, ...) {
  int32_t level = stub_settings.log_level;
  const char *text = format;
  if (text[0] == '\x01' && text[1] >= '0' && text[1] <= '7') {
    if (text[1] - '0' >= level) return 0;
    console_write_utf8("EFI stub: ");
    text += 2;
  } else if (text[0] == '\x01' && text[1] == 'c') {
    if (level < 0) return 0;
    text += 2;
  } else if (level < 0) {
    return 0;
  }

  va_list arguments;
  va_start(arguments, format);
  int32_t result = show_message("", 0, text, arguments);
  va_end(arguments);
  return result;
}

int32_t stub_error(const char *format, ...) {
  if (kErrorLevel >= stub_settings.log_level) return 0;
  console_write_utf8("EFI stub: ");
  va_list arguments;
  va_start(arguments, format);
  int32_t result = show_message("ERROR: ", 7, format, arguments);
  va_end(arguments);
  return result;
}
