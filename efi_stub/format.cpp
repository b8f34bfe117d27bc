// The formatted-output engine. It never divides: decimal digits come from multiplications by
// reciprocals and shifts, so no run-time division helper is reached from any message.
#include "format.h"

namespace {

const char hex_digits[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                             '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};

// Longest digit run: 22 octal digits of a 64-bit value.
constexpr unsigned kDigitArea = 22;
// Measuring limit of a UTF-16 source without a precision.
constexpr uint32_t kNoLimit = 0x7fffffff;

// The output position: every byte is stored only below `size`, the count goes on regardless.
struct Output {
  char *buffer;
  uint32_t size;
  uint32_t count;

  void put(char c) {
    if (count < size) buffer[count] = c;
    ++count;
  }
  // `n` copies of `c`; past the end of the buffer only the count moves, so a huge width costs
  // nothing.
  void repeat(char c, uint32_t n) {
    while (n != 0 && count < size) {
      buffer[count++] = c;
      --n;
    }
    count += n;
  }
  void bytes(const char *text, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) put(text[i]);
  }
};

bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }
bool is_high_surrogate(uint32_t u) { return u >= 0xd800 && u <= 0xdbff; }
bool is_low_surrogate(uint32_t u) { return u >= 0xdc00 && u <= 0xdfff; }

// Measures a UTF-16 source in UTF-8 bytes, stopping before the first character that would pass
// `limit`. Nothing is read once the limit is reached, so a precision that covers exactly the units
// of a text without a NUL unit keeps the walk inside that text.
uint32_t measure_utf16(const char16_t *text, uint32_t limit) {
  uint32_t n = 0;
  for (;;) {
    if (n >= limit) break;
    uint32_t unit = *text;
    uint32_t length;
    uint32_t units = 1;
    if (unit == 0) break;
    if (unit < 0x80) {
      length = 1;
    } else if (unit < 0x800) {
      length = 2;
    } else if (is_high_surrogate(unit)) {
      if (limit - n < 4) break;
      if (is_low_surrogate(text[1])) {
        length = 4;
        units = 2;
      } else {
        length = 3;
      }
    } else {
      length = 3;
    }
    if (length > limit - n) break;
    n += length;
    text += units;
  }
  return n;
}

// Emits the characters of a UTF-16 source that make up exactly `n` bytes (as measured above).
// A multi-byte character goes into the buffer only whole; when it would not fit before the last
// byte, a 0 byte marks where it would begin.
void emit_utf16(Output &out, const char16_t *text, uint32_t n) {
  uint32_t done = 0;
  while (done < n) {
    uint32_t unit = *text++;
    if (unit < 0x80) {
      out.put(static_cast<char>(unit));
      ++done;
      continue;
    }
    uint8_t encoded[4];
    uint32_t length;
    if (unit < 0x800) {
      encoded[0] = static_cast<uint8_t>(0xc0 | (unit >> 6));
      encoded[1] = static_cast<uint8_t>(0x80 | (unit & 0x3f));
      length = 2;
    } else if (is_high_surrogate(unit) && is_low_surrogate(*text)) {
      uint32_t point = 0x10000 + ((unit - 0xd800) << 10) + (*text++ - 0xdc00);
      encoded[0] = static_cast<uint8_t>(0xf0 | (point >> 18));
      encoded[1] = static_cast<uint8_t>(0x80 | ((point >> 12) & 0x3f));
      encoded[2] = static_cast<uint8_t>(0x80 | ((point >> 6) & 0x3f));
      encoded[3] = static_cast<uint8_t>(0x80 | (point & 0x3f));
      length = 4;
    } else {
      if (is_high_surrogate(unit) || is_low_surrogate(unit)) unit = 0xfffd;
      encoded[0] = static_cast<uint8_t>(0xe0 | (unit >> 12));
      encoded[1] = static_cast<uint8_t>(0x80 | ((unit >> 6) & 0x3f));
      encoded[2] = static_cast<uint8_t>(0x80 | (unit & 0x3f));
      length = 3;
    }
    // Whole only when the character's last byte lies before the buffer's last byte.
    if (out.count < out.size && out.size - out.count > length) {
      for (uint32_t i = 0; i < length; ++i) out.buffer[out.count + i] = static_cast<char>(encoded[i]);
    } else if (out.count < out.size) {
      out.buffer[out.count] = 0;
    }
    out.count += length;
    done += length;
  }
}

// Decimal digits of v (not 0) by five groups of four digits; returns the first significant digit.
char *decimal_digits(char *end, uint64_t v) {
  uint32_t a = static_cast<uint32_t>(v) & 0xffff;
  uint32_t b = static_cast<uint32_t>(v >> 16) & 0xffff;
  uint32_t c = static_cast<uint32_t>(v >> 32) & 0xffff;
  uint32_t d = static_cast<uint32_t>(v >> 48);
  uint32_t carry = emit_four_digits_div(end, a + 5536 * b + 7296 * c + 656 * d);
  carry = emit_four_digits_div(end - 4, 6 * b + 9496 * c + 7671 * d + carry);
  carry = emit_four_digits_div(end - 8, 42 * c + 4749 * d + carry);
  carry = emit_four_digits_div(end - 12, 281 * d + carry);
  emit_four_digits(end - 16, carry);
  char *first = end - 20;
  while (*first == '0') ++first;
  return first;
}

// Pads a field of `length` bytes to `width`: blanks before it, or after it when left-aligned.
uint32_t field_padding(uint32_t width, uint32_t length) {
  return width > length ? width - length : 0;
}

}  // namespace

void emit_four_digits(char *end, uint32_t value) {
  for (int step = 0; step < 3; ++step) {
    uint32_t quotient = (value * 0xccd) >> 15;
    *--end = static_cast<char>('0' + (value - 10 * quotient));
    value = quotient;
  }
  *--end = static_cast<char>('0' + value);
}

uint32_t emit_four_digits_div(char *end, uint32_t value) {
  uint32_t quotient = static_cast<uint32_t>((static_cast<uint64_t>(value) * 0x346dc5d7u) >> 43);
  emit_four_digits(end, value - quotient * 10000);
  return quotient;
}

int32_t read_field_number(const char **format, va_list *arguments) {
  const char *p = *format;
  if (*p == '*') {
    *format = p + 1;
    return va_arg(*arguments, int);
  }
  uint32_t value = 0;
  while (is_decimal_digit(*p)) {
    value = value * 10 + static_cast<uint32_t>(*p - '0');
    ++p;
  }
  *format = p;
  return static_cast<int32_t>(value);
}

uint32_t format_text(char *buffer, uint32_t size, const char *format, va_list arguments) {
  Output out{buffer, size, 0};
  va_list args;
  va_copy(args, arguments);

  for (;;) {
    char c = *format;
    if (c == 0) break;
    if (c != '%') {
      out.put(c);
      ++format;
      continue;
    }
    if (format[1] == '%') {
      out.put('%');
      format += 2;
      continue;
    }
    ++format;

    uint8_t flags = 0;
    for (;; ++format) {
      char f = *format;
      if (f == '0') flags |= FMT_ZERO_FILL;
      else if (f == '+') flags |= FMT_FORCE_SIGN;
      else if (f == ' ') flags |= FMT_SPACE_SIGN;
      else if (f == '-') flags |= FMT_LEFT_ALIGN;
      else if (f == '#') flags |= FMT_ALT_FORM;
      else break;
    }

    int32_t width_field = read_field_number(&format, &args);
    uint32_t width = static_cast<uint32_t>(width_field);
    if (width_field < 0) {
      flags |= FMT_LEFT_ALIGN;
      width = 0u - width;
    }
    if (flags & FMT_LEFT_ALIGN) flags &= ~FMT_ZERO_FILL;

    int32_t precision = -1;
    if (*format == '.') {
      ++format;
      precision = read_field_number(&format, &args);
      if (precision >= 0) flags &= ~FMT_ZERO_FILL;
      else precision = -1;
    }

    char qualifier = 0;  // 'h', 'l', or 'H' for hh and 'L' for ll
    if (*format == 'h' || *format == 'l') {
      qualifier = *format++;
      if (*format == qualifier) {
        qualifier = qualifier == 'h' ? 'H' : 'L';
        ++format;
      }
    }

    char conversion = *format;
    unsigned base = 0;
    switch (conversion) {
      case 'd':
      case 'i':
        flags |= FMT_SIGNED;
        flags &= ~FMT_ALT_FORM;
        base = 10;
        break;
      case 'u':
        flags &= ~FMT_ALT_FORM;
        base = 10;
        break;
      case 'o':
        base = 8;
        break;
      case 'x':
        flags |= FMT_LOWER_HEX;
        base = 16;
        break;
      case 'X':
        base = 16;
        break;
      case 'p':
        flags |= FMT_LOWER_HEX;
        base = 16;
        if (precision < 0) precision = 8;
        break;
      case 'c':
      case 's':
        flags &= FMT_LEFT_ALIGN;
        if (qualifier == 'l') flags |= FMT_WIDE_SOURCE;
        break;
      default:
        // Not supported: the output ends here, whatever follows.
        goto finish;
    }
    ++format;

    if (base == 0) {
      // Strings and characters.
      const char *text = nullptr;
      const char16_t *wide = nullptr;
      uint32_t length = 0;
      char narrow_char = 0;
      char16_t wide_char[2];
      if (conversion == 'c') {
        int value = va_arg(args, int);
        if (flags & FMT_WIDE_SOURCE) {
          wide_char[0] = static_cast<char16_t>(value);
          wide_char[1] = 0;
          wide = wide_char;
          precision = -1;  // a wide character is never cut
        } else {
          narrow_char = static_cast<char>(value);
          text = &narrow_char;
          length = 1;
        }
      } else {
        const void *pointer = va_arg(args, const void *);
        if (pointer == nullptr) {
          text = (precision < 0 || precision > 5) ? "(null)" : "";
          length = (precision < 0 || precision > 5) ? 6 : 0;
        } else if (flags & FMT_WIDE_SOURCE) {
          wide = static_cast<const char16_t *>(pointer);
        } else {
          text = static_cast<const char *>(pointer);
          length = 0;
          while ((precision < 0 || length < static_cast<uint32_t>(precision)) && text[length] != 0) ++length;
        }
      }
      if (wide != nullptr) {
        length = measure_utf16(wide, precision < 0 ? kNoLimit : static_cast<uint32_t>(precision));
      }
      uint32_t padding = field_padding(width, length);
      if (!(flags & FMT_LEFT_ALIGN)) out.repeat(' ', padding);
      if (wide != nullptr) emit_utf16(out, wide, length);
      else out.bytes(text, length);
      if (flags & FMT_LEFT_ALIGN) out.repeat(' ', padding);
      continue;
    }

    // Integers.
    // The argument is read at its passed width, then cut to the qualifier's width and, for a
    // signed conversion, sign-extended from there. A pointer is always one 32-bit word.
    uint64_t value = qualifier == 'L' && conversion != 'p' ? va_arg(args, uint64_t) : va_arg(args, uint32_t);
    char sign = 0;
    if (flags & FMT_SIGNED) {
      int64_t signed_value = static_cast<int64_t>(value);
      if (qualifier == 'h') signed_value = static_cast<int16_t>(value);
      else if (qualifier == 'H') signed_value = static_cast<int8_t>(value);
      else if (qualifier != 'L') signed_value = static_cast<int32_t>(value);
      value = static_cast<uint64_t>(signed_value);
      if (signed_value < 0) {
        sign = '-';
        value = 0 - value;
      } else if (flags & FMT_FORCE_SIGN) {
        sign = '+';
      } else if (flags & FMT_SPACE_SIGN) {
        sign = ' ';
      }
    } else if (conversion != 'p') {
      if (qualifier == 'h') value = static_cast<uint16_t>(value);
      else if (qualifier == 'H') value = static_cast<uint8_t>(value);
    }

    char area[kDigitArea];
    char *end = area + kDigitArea;
    char *digits = end;
    if (value != 0) {
      if (base != 10) {
        // Hex and octal digits are groups of bits; the decimal digits' codes have the lower-case
        // bit already.
        const unsigned shift = base == 16 ? 4 : 3;
        const char lower = (flags & FMT_LOWER_HEX) ? 0x20 : 0;
        for (; value != 0; value >>= shift) *--digits = static_cast<char>(hex_digits[value & (base - 1)] | lower);
      } else {
        digits = decimal_digits(end, value);
      }
    }
    uint32_t digit_count = static_cast<uint32_t>(end - digits);

    uint32_t wanted = precision < 0 ? 1 : static_cast<uint32_t>(precision);
    if (wanted < digit_count) wanted = digit_count;
    uint32_t prefix = 0;
    if (flags & FMT_ALT_FORM) {
      if (base == 8) {
        if (wanted == digit_count) ++wanted;
        flags &= ~FMT_ALT_FORM;
      } else if (base == 16 && wanted > 0) {
        prefix = 2;
      } else {
        flags &= ~FMT_ALT_FORM;
      }
    }
    uint32_t sign_and_prefix = (sign ? 1 : 0) + prefix;
    if (flags & FMT_ZERO_FILL) {
      uint32_t room = width > sign_and_prefix ? width - sign_and_prefix : 0;
      if (wanted < room) wanted = room;
    }
    uint32_t padding = field_padding(width, sign_and_prefix + wanted);

    if (!(flags & FMT_LEFT_ALIGN)) out.repeat(' ', padding);
    if (sign) out.put(sign);
    if (prefix) {
      out.put('0');
      out.put(conversion == 'X' ? 'X' : 'x');
    }
    out.repeat('0', static_cast<uint32_t>(wanted - digit_count));
    out.bytes(digits, digit_count);
    if (flags & FMT_LEFT_ALIGN) out.repeat(' ', padding);
  }

finish:
  va_end(args);
  if (size != 0) buffer[out.count < size - 1 ? out.count : size - 1] = 0;
  return out.count;
}

uint32_t format_text_into(char *buffer, uint32_t size, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  uint32_t length = format_text(buffer, size, format, arguments);
  va_end(arguments);
  return length;
}
