// The runtime's own helpers beyond the C library's string routines: the character classes and the
// number reader of the option parsers, and a bounded comparison with a normalised result.
// Everything here runs before the global offset table is fixed up: hidden, reached PC-relatively.
#ifndef TOVRA_RUNTIME_RUNTIME_H
#define TOVRA_RUNTIME_RUNTIME_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(hidden)

// Class bits of char_class_table; a byte may have several.
enum {
    CHAR_CLASS_UPPER = 0x01,
    CHAR_CLASS_LOWER = 0x02,
    CHAR_CLASS_DIGIT = 0x04,
    CHAR_CLASS_CONTROL = 0x08,
    CHAR_CLASS_PUNCT = 0x10,
    CHAR_CLASS_SPACE = 0x20,
    CHAR_CLASS_HEX_LETTER = 0x40,
    CHAR_CLASS_HARD_SPACE = 0x80,
};

// One entry per byte value, read as ISO 8859-1; index with an unsigned byte.
extern const uint8_t char_class_table[256];

// Reads an unsigned number from the first character on: no blanks, no sign. Base 0 means hexadecimal
// after "0x"/"0X" when a hexadecimal digit follows, octal after any other leading 0, decimal otherwise;
// only base 0 takes the prefix. Digits are 0-9, a-f and A-F, below the base. The value wraps modulo
// 2^64. When end is not null it receives the first character not used, which is the text itself
// (with a value of 0) when no digit of the base stands first.
uint64_t parse_unsigned(const char *text, const char **end, uint32_t base);

// strncmp's comparison (bytes as unsigned), with the result normalised to -1, 0 or 1.
int compare_bounded(const char *a, const char *b, size_t n);

#pragma GCC visibility pop

#ifdef __cplusplus
}

// The option parsers work on writable copies; this spares them a const_cast for the end pointer.
inline uint64_t parse_unsigned(char *text, char **end, uint32_t base)
{
    const char *stop = nullptr;
    const uint64_t value = parse_unsigned(static_cast<const char *>(text), &stop, base);
    if (end)
        *end = text + (stop - text);
    return value;
}
#endif

#endif
