// Byte reversal for the compiler's __builtin_bswap32/64, which become calls on ARMv4 (no rev
// instruction); libfdt's big-endian accessors use them.
//
// Written as rotations and an exclusive-or rather than as the shift-and-mask pattern, which the
// compiler could turn back into a call of this very routine.
#include <stdint.h>

extern "C" {
#pragma GCC visibility push(hidden)
uint32_t __bswapsi2(uint32_t value);
uint64_t __bswapdi2(uint64_t value);
#pragma GCC visibility pop
}

namespace {

inline uint32_t rotate_right(uint32_t v, unsigned bits)
{
    return v >> bits | v << (32 - bits);
}

inline uint32_t swap32(uint32_t v)
{
    const uint32_t t = (v ^ rotate_right(v, 16)) & ~0x00ff0000u;
    return rotate_right(v, 8) ^ (t >> 8);
}

} // namespace

extern "C" {

uint32_t __bswapsi2(uint32_t value)
{
    return swap32(value);
}

uint64_t __bswapdi2(uint64_t value)
{
    return static_cast<uint64_t>(swap32(static_cast<uint32_t>(value))) << 32 |
           swap32(static_cast<uint32_t>(value >> 32));
}

} // extern "C"
