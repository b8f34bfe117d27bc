// The number reader of the option parsers and the bounded comparison.
#include "runtime.h"

#include "include/string.h"

namespace {

constexpr uint32_t kNotADigit = 0xff;

// The value of a decimal digit or hexadecimal letter; kNotADigit for any other byte.
uint32_t digit_value(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    const uint8_t classes = char_class_table[byte];
    if (classes & CHAR_CLASS_DIGIT)
        return byte - '0';
    if (classes & CHAR_CLASS_HEX_LETTER)
        return (byte | 0x20u) - 'a' + 10;
    return kNotADigit;
}

} // namespace

extern "C" {

uint64_t parse_unsigned(const char *text, const char **end, uint32_t base)
{
    const char *p = text;
    if (base == 0) {
        // "0x" counts as a prefix only before a hexadecimal digit; "0xg" reads as the octal 0.
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit_value(p[2]) < 16) {
            base = 16;
            p += 2;
        } else if (p[0] == '0') {
            base = 8;
        } else {
            base = 10;
        }
    }
    uint64_t value = 0;
    for (uint32_t digit; (digit = digit_value(*p)) < base; ++p)
        value = value * base + digit;
    if (end)
        *end = p;
    return value;
}

int compare_bounded(const char *a, const char *b, size_t n)
{
    const int order = strncmp(a, b, n);
    return (order > 0) - (order < 0);
}

} // extern "C"
