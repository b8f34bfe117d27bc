// Integer division helpers of the ARM run-time ABI, which the compiler calls for / and %.
//
// ARMv4 has neither a divide instruction nor count-leading-zeros, so the quotient is formed by
// shift and subtract. This file must not use / or % itself. A zero divisor ends in the image's
// fatal halt. The divmod helpers return the quotient in r0 and the remainder in r1: as a 64-bit
// integer result, low word first, which is how the procedure call standard returns it.
#include <stdint.h>

extern "C" {
#pragma GCC visibility push(hidden)
[[noreturn]] void on_divide_by_zero();

uint32_t __aeabi_uidiv(uint32_t numerator, uint32_t denominator);
uint64_t __aeabi_uidivmod(uint32_t numerator, uint32_t denominator);
int32_t __aeabi_idiv(int32_t numerator, int32_t denominator);
uint64_t __aeabi_idivmod(int32_t numerator, int32_t denominator);
#pragma GCC visibility pop
}

namespace {

// The quotient in the low word (r0), the remainder in the high word (r1).
inline uint64_t in_r0_r1(uint32_t quotient, uint32_t remainder)
{
    return static_cast<uint64_t>(remainder) << 32 | quotient;
}

inline uint32_t quotient_of(uint64_t r0_r1)
{
    return static_cast<uint32_t>(r0_r1);
}

inline uint32_t remainder_of(uint64_t r0_r1)
{
    return static_cast<uint32_t>(r0_r1 >> 32);
}

inline uint32_t magnitude(int32_t v)
{
    return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
}

} // namespace

extern "C" {

uint64_t __aeabi_uidivmod(uint32_t numerator, uint32_t denominator)
{
    if (denominator == 0)
        on_divide_by_zero();
    // Line the divisor up under the numerator's top bit, then take it off bit by bit.
    uint32_t d = denominator;
    uint32_t bit = 1;
    while (d < numerator && !(d & 0x80000000u)) {
        d <<= 1;
        bit <<= 1;
    }
    uint32_t n = numerator;
    uint32_t q = 0;
    for (; bit; bit >>= 1, d >>= 1) {
        if (n >= d) {
            n -= d;
            q |= bit;
        }
    }
    return in_r0_r1(q, n);
}

uint32_t __aeabi_uidiv(uint32_t numerator, uint32_t denominator)
{
    return quotient_of(__aeabi_uidivmod(numerator, denominator));
}

// Truncating division: the quotient rounds towards zero, the remainder takes the numerator's sign.
// INT32_MIN / -1 wraps to INT32_MIN with remainder 0, as a hardware divide does.
uint64_t __aeabi_idivmod(int32_t numerator, int32_t denominator)
{
    const uint64_t r = __aeabi_uidivmod(magnitude(numerator), magnitude(denominator));
    uint32_t q = quotient_of(r);
    uint32_t rem = remainder_of(r);
    if ((numerator < 0) != (denominator < 0))
        q = 0u - q;
    if (numerator < 0)
        rem = 0u - rem;
    return in_r0_r1(q, rem);
}

int32_t __aeabi_idiv(int32_t numerator, int32_t denominator)
{
    return static_cast<int32_t>(quotient_of(__aeabi_idivmod(numerator, denominator)));
}

} // extern "C"
