// The character classes of ISO 8859-1, one entry per byte value. The option parsers take their
// blanks from the space class; the number reader takes its digits from the digit and hexadecimal
// letter classes. Constant, so it lives in read-only data, reached relative to the program counter.
#include "runtime.h"

namespace {

constexpr uint8_t C = CHAR_CLASS_CONTROL;
constexpr uint8_t CS = CHAR_CLASS_CONTROL | CHAR_CLASS_SPACE;
constexpr uint8_t SH = CHAR_CLASS_SPACE | CHAR_CLASS_HARD_SPACE;
constexpr uint8_t P = CHAR_CLASS_PUNCT;
constexpr uint8_t D = CHAR_CLASS_DIGIT;
constexpr uint8_t U = CHAR_CLASS_UPPER;
constexpr uint8_t UX = CHAR_CLASS_UPPER | CHAR_CLASS_HEX_LETTER;
constexpr uint8_t L = CHAR_CLASS_LOWER;
constexpr uint8_t LX = CHAR_CLASS_LOWER | CHAR_CLASS_HEX_LETTER;

} // namespace

extern "C" const uint8_t char_class_table[256] = {
    C, C, C, C, C, C, C, C, C, CS, CS, CS, CS, CS, C, C, // 0x00
    C, C, C, C, C, C, C, C, C, C, C, C, C, C, C, C, // 0x10
    SH, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, // 0x20
    D, D, D, D, D, D, D, D, D, D, P, P, P, P, P, P, // 0x30
    P, UX, UX, UX, UX, UX, UX, U, U, U, U, U, U, U, U, U, // 0x40
    U, U, U, U, U, U, U, U, U, U, U, P, P, P, P, P, // 0x50
    P, LX, LX, LX, LX, LX, LX, L, L, L, L, L, L, L, L, L, // 0x60
    L, L, L, L, L, L, L, L, L, L, L, P, P, P, P, C, // 0x70
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 0x80
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // 0x90
    SH, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, // 0xa0
    P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, P, // 0xb0
    U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, U, // 0xc0
    U, U, U, U, U, U, U, P, U, U, U, U, U, U, U, L, // 0xd0
    L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, L, // 0xe0
    L, L, L, L, L, L, L, P, L, L, L, L, L, L, L, L, // 0xf0
};
