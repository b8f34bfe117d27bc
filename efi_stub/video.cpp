// The video option grammar: "mode=N", "WxH[-rgb|-bgr|-D]", "auto" and "list", comma separated.
#include "video.h"

#include <string.h>

#include "runtime.h"
#include "uefi/uefi.h"

STUB_DATA("4_video_request") VideoRequest video_request = {};

namespace {

bool is_digit(char c) { return (char_class_table[static_cast<uint8_t>(c)] & CHAR_CLASS_DIGIT) != 0; }
bool ends_item(char c) { return c == ',' || c == 0; }

// "mode=" and a number in base 0; no digits means mode 0. Returns the item's end, or null.
const char *try_mode(const char *item) {
  if (!has_prefix(item, "mode=")) return nullptr;
  const char *end = item;
  uint64_t number = parse_unsigned(item + 5, &end, 0);
  if (!ends_item(*end)) return nullptr;
  video_request.kind = video_request_mode;
  video_request.mode_number = static_cast<uint32_t>(number);
  return end;
}

// Decimal width, 'x', decimal height, then optionally "-rgb", "-bgr" or "-" and a decimal depth.
const char *try_resolution(const char *item) {
  if (!is_digit(*item)) return nullptr;
  const char *end = item;
  uint64_t width = parse_unsigned(item, &end, 10);
  if (*end != 'x' || !is_digit(end[1])) return nullptr;
  uint64_t height = parse_unsigned(end + 1, &end, 10);
  int32_t pixel_format = -1;
  uint8_t depth = 0;
  if (*end == '-') {
    ++end;
    if (has_prefix(end, "rgb")) {
      pixel_format = 0;
      end += 3;
    } else if (has_prefix(end, "bgr")) {
      pixel_format = 1;
      end += 3;
    } else if (is_digit(*end)) {
      depth = static_cast<uint8_t>(parse_unsigned(end, &end, 10));
    } else {
      return nullptr;
    }
  }
  if (!ends_item(*end)) return nullptr;
  video_request.kind = video_request_resolution;
  video_request.width = static_cast<uint32_t>(width);
  video_request.height = static_cast<uint32_t>(height);
  video_request.pixel_format = pixel_format;
  video_request.depth = depth;
  return end;
}

// A bare word followed by a comma or the end.
const char *try_word(const char *item, const char *word, uint32_t kind) {
  size_t length = strlen(word);
  if (!has_prefix(item, word) || !ends_item(item[length])) return nullptr;
  video_request.kind = kind;
  return item + length;
}

}  // namespace

bool has_prefix(const char *string, const char *prefix) {
  return compare_bounded(string, prefix, strlen(prefix)) == 0;
}

void parse_video_options(const char *text) {
  const char *cursor = text;
  while (*cursor != 0) {
    const char *end = try_mode(cursor);
    if (end == nullptr) end = try_resolution(cursor);
    if (end == nullptr) end = try_word(cursor, "auto", video_request_auto);
    if (end == nullptr) end = try_word(cursor, "list", video_request_list);
    if (end == nullptr) {
      // Not an item of the grammar: skipped without a word.
      end = cursor;
      while (!ends_item(*end)) ++end;
    }
    cursor = *end == ',' ? end + 1 : end;
  }
}
