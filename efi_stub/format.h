// The EFI stub's formatted-output engine: printf-style formatting into a bounded buffer, with
// UTF-16 sources emitted as UTF-8 and decimal digits made without any division.
#ifndef TOVRA_EFI_STUB_FORMAT_H
#define TOVRA_EFI_STUB_FORMAT_H

#include <stdarg.h>
#include <stdint.h>

#pragma GCC visibility push(hidden)

// Flags of one directive: five come from the format, three from the conversion.
enum : uint8_t {
  FMT_ZERO_FILL = 0x01,
  FMT_SIGNED = 0x02,
  FMT_FORCE_SIGN = 0x04,
  FMT_SPACE_SIGN = 0x08,
  FMT_LEFT_ALIGN = 0x10,
  FMT_LOWER_HEX = 0x20,
  FMT_ALT_FORM = 0x40,
  FMT_WIDE_SOURCE = 0x80,
};

// Formats into `buffer` of `size` bytes (untouched when 0; NUL-terminated otherwise) and returns
// the length of the complete text, so a result of `size` or more means the text was cut. The
// conversions are c, d, i, o, p, s, u, x and X; any other conversion character ends the output.
uint32_t format_text(char *buffer, uint32_t size, const char *format, va_list arguments);
uint32_t format_text_into(char *buffer, uint32_t size, const char *format, ...);

// A width or precision at *format: a run of decimal digits, or '*' taking the next int argument;
// 0 with the position unchanged otherwise.
int32_t read_field_number(const char **format, va_list *arguments);
// `value` (below 10000) as exactly four decimal digits into the four bytes before `end`.
void emit_four_digits(char *end, uint32_t value);
// `value` modulo 10000 as four digits before `end`; returns `value` divided by 10000.
uint32_t emit_four_digits_div(char *end, uint32_t value);

#pragma GCC visibility pop

#endif
