// Boot options: the word grammar of the command line and the settings block they fill.
#include "options.h"

#include <string.h>

#include "runtime.h"
#include "video.h"

STUB_DATA("8_stub_settings")
StubSettings stub_settings = {
    .log_level = 7,
    .nokaslr = 1,
    .efi_extra_flag = 0,
    .noinitrd = 0,
    .nochunk = 0,
    .novamap = 0,
    .disable_early_pci_dma = 0,
};

namespace {

// The parser reads at most this many bytes of a command line.
constexpr size_t kOptionTextBytes = 1023;

bool is_blank(char c) { return (char_class_table[static_cast<uint8_t>(c)] & CHAR_CLASS_SPACE) != 0; }

void apply_efi_items(const char *value) {
  stub_settings.nochunk = option_list_has(value, "nochunk") ? 1 : 0;
  stub_settings.novamap = option_list_has(value, "novamap") ? 1 : 0;
  stub_settings.efi_extra_flag = 0;
  if (option_list_has(value, "disable_early_pci_dma")) stub_settings.disable_early_pci_dma = 1;
  if (option_list_has(value, "no_disable_early_pci_dma")) stub_settings.disable_early_pci_dma = 0;
  if (option_list_has(value, "debug")) stub_settings.log_level = 10;
}

}  // namespace

char *skip_blank(char *text) {
  while (is_blank(*text)) ++text;
  return text;
}

const char *skip_blank(const char *text) {
  while (is_blank(*text)) ++text;
  return text;
}

char *split_next_param(char *text, char **param, char **value) {
  bool quoted = false;
  bool leading_quote = false;
  char *start = text;
  if (*start == '"') {
    ++start;
    quoted = true;
    leading_quote = true;
  }

  char *separator = nullptr;
  char *p = start;
  for (; *p != 0; ++p) {
    if (!quoted && is_blank(*p)) break;
    // The first "=" after the word's first byte separates, inside quotes as well.
    if (separator == nullptr && *p == '=' && p != start) separator = p;
    else if (*p == '"') quoted = !quoted;
  }
  // The byte before the NUL or blank that ended the word. For an empty word after a lone leading
  // quote that is the quote itself, which is harmless to clear.
  char *last = p - 1;

  *param = start;
  if (separator != nullptr) {
    *separator = 0;
    char *v = separator + 1;
    if (*v == '"') {
      ++v;
      if (*last == '"') *last = 0;
    }
    *value = v;
  } else {
    *value = nullptr;
  }
  if (leading_quote && *last == '"') *last = 0;

  if (*p != 0) {
    *p = 0;
    ++p;
  }
  return skip_blank(p);
}

int option_list_has(const char *list, const char *word) {
  size_t length = strlen(word);
  const char *item = list;
  while (*item != 0) {
    // Only after `length` matching bytes is item[length] looked at, so it lies inside the list.
    if (compare_bounded(item, word, length) == 0 && (item[length] == ',' || item[length] == 0)) return 1;
    while (*item != 0 && *item != ',') ++item;
    if (*item == ',') ++item;
  }
  return 0;
}

EFI_STATUS apply_boot_options(const char *command_line) {
  if (command_line == nullptr) return EFI_SUCCESS;

  size_t length = strnlen(command_line, kOptionTextBytes);
  char *copy = nullptr;
  EFI_TRY(boot_services()->AllocatePool(EfiLoaderData, length + 1, reinterpret_cast<VOID **>(&copy)));
  memcpy(copy, command_line, length);
  copy[length] = 0;

  char *position = skip_blank(copy);
  while (*position != 0) {
    char *param;
    char *value;
    position = split_next_param(position, &param, &value);
    if (value == nullptr && strcmp(param, "--") == 0) break;
    if (strcmp(param, "nokaslr") == 0) {
      stub_settings.nokaslr = 1;
    } else if (strcmp(param, "quiet") == 0) {
      stub_settings.log_level = 4;
    } else if (strcmp(param, "noinitrd") == 0) {
      stub_settings.noinitrd = 1;
    } else if (value != nullptr && strcmp(param, "efi") == 0) {
      apply_efi_items(value);
    } else if (value != nullptr && strcmp(param, "video") == 0 && compare_bounded(value, "efifb:", 6) == 0) {
      parse_video_options(value + 6);
    }
  }

  boot_services()->FreePool(copy);
  return EFI_SUCCESS;
}

// The option toolkit ---------------------------------------------------------------------------

int32_t efi_extra_flag_clear() { return stub_settings.efi_extra_flag == 0 ? 1 : 0; }

int32_t parse_signed_number(const char *text, const char **end, uint32_t base) {
  if (*text == '-') return static_cast<int32_t>(0u - static_cast<uint32_t>(parse_unsigned(text + 1, end, base)));
  return static_cast<int32_t>(static_cast<uint32_t>(parse_unsigned(text, end, base)));
}

int take_int_item(const char **text, int32_t *value) {
  if (*text == nullptr || **text == 0) return 0;
  const char *p = *text;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  const char *end = p;
  uint32_t number = static_cast<uint32_t>(parse_unsigned(p, &end, 0));
  *text = end;
  if (value != nullptr) *value = static_cast<int32_t>(negative ? 0u - number : number);
  if (end == p) return 0;
  if (*end == ',') {
    *text = end + 1;
    return 2;
  }
  if (*end == '-') return 3;
  return 1;
}

const char *take_int_list(const char *text, int32_t slots, int32_t *values) {
  // 64-bit index: a range may advance it by up to 2^32 without overflow.
  int64_t index = 1;
  while (slots == 0 || index < slots) {
    int32_t *slot = slots != 0 ? values + index : values;
    int result = take_int_item(&text, slot);
    if (result == 0) break;
    if (result == 3) {
      // A range a-b: a, a+1, ... below b from this slot on, as far as slots remain; b is read as
      // the next item.
      ++text;
      int64_t first = *slot;
      int64_t last = parse_signed_number(text, nullptr, 0);
      if (last < first) break;
      int64_t room = slots != 0 ? slots - index : 0;
      int32_t *out = slot;
      for (int64_t member = first; room > 0 && member < last; ++member, --room) {
        *out++ = static_cast<int32_t>(member);
      }
      index += last - first - 1;
    }
    ++index;
    if (result == 1) break;
  }
  values[0] = static_cast<int32_t>(index - 1);
  return text;
}

uint64_t parse_size_suffixed(const char *text, const char **end) {
  const char *stop = text;
  uint64_t value = parse_unsigned(text, &stop, 0);
  unsigned shift = 0;
  switch (*stop) {
    case 'K': case 'k': shift = 10; break;
    case 'M': case 'm': shift = 20; break;
    case 'G': case 'g': shift = 30; break;
    case 'T': case 't': shift = 40; break;
    case 'P': case 'p': shift = 50; break;
    case 'E': case 'e': shift = 60; break;
    default: break;
  }
  if (shift != 0) {
    value <<= shift;
    ++stop;
  }
  if (end != nullptr) *end = stop;
  return value;
}
