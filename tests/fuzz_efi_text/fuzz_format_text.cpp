// Random formats against a fixed argument area: the engine must never store past the buffer,
// read past the format or an argument's text, or take long. Every argument slot holds the same
// pointer to a text that is valid both as bytes and as UTF-16, so any reading of any slot (number,
// 64-bit half, string, UTF-16 string) stays inside it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "format.h"
#include "fuzz_firmware.h"

namespace {

const char16_t kText[] = {u'A', 0x20ac, 0xd83d, 0xde00, 0xd800, u'b', 0x00e9, 0, 0};

// A directive consumes at most two slots per three format bytes ("%*d"); 192 slots cover any
// format of up to 256 bytes.
constexpr size_t kFormatBytes = 256;
#define SLOT reinterpret_cast<const void *>(kText)
#define SLOTS8 SLOT, SLOT, SLOT, SLOT, SLOT, SLOT, SLOT, SLOT
#define SLOTS64 SLOTS8, SLOTS8, SLOTS8, SLOTS8, SLOTS8, SLOTS8, SLOTS8, SLOTS8

uint32_t format_with_slots(char *buffer, uint32_t size, const char *format) {
  return format_text_into(buffer, size, format, SLOTS64, SLOTS64, SLOTS64);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  uint32_t buffer_size = (data[0] | (data[1] << 8)) % 300;
  size_t format_bytes = size - 2 < kFormatBytes ? size - 2 : kFormatBytes;
  std::unique_ptr<char[]> format(new char[format_bytes + 1]);
  std::memcpy(format.get(), data + 2, format_bytes);
  format[format_bytes] = 0;

  // Exactly buffer_size bytes: a store past them is caught.
  std::unique_ptr<char[]> buffer(new char[buffer_size == 0 ? 1 : buffer_size]);
  uint32_t length = format_with_slots(buffer_size == 0 ? nullptr : buffer.get(), buffer_size, format.get());
  if (buffer_size != 0) {
    uint32_t end = length < buffer_size - 1 ? length : buffer_size - 1;
    fuzz_firmware::require(buffer[end] == 0, "the text ends in a NUL inside the buffer");
  }

  // The result does not depend on the size.
  static char large[4096];
  uint32_t again = format_with_slots(large, sizeof large, format.get());
  fuzz_firmware::require(again == length, "the result is independent of the buffer size");
  return 0;
}
