// The division helpers against the host's own division, the corner cases of signed division, and
// the fatal hook for a zero divisor.
#include <climits>
#include <cstdint>

#include <gtest/gtest.h>

#include "runtime_host.h"

namespace {

// The image halts in on_divide_by_zero; here the hook counts and unwinds back into the test.
struct divided_by_zero {};
// Shared by the hook at the end of the file and the zero-divisor test, which clears it before
// counting.
int hook_calls = 0;

// The divmod helpers return both results in one 64-bit value, quotient in the low word and
// remainder in the high word: 7 / 3 gives 0x0000000100000002.
uint32_t quotient_of(uint64_t r0_r1) { return static_cast<uint32_t>(r0_r1); }
uint32_t remainder_of(uint64_t r0_r1) { return static_cast<uint32_t>(r0_r1 >> 32); }

struct unsigned_case {
    uint32_t n, d, q, r;
};

// Each row satisfies n = q * d + r with r < d, for example 244 * 4096 + 576 = 1000000.
constexpr unsigned_case kUnsigned[] = {
    {0, 1, 0, 0}, {1, 1, 1, 0}, {7, 3, 2, 1}, {3, 7, 0, 3}, {0xffffffff, 1, 0xffffffff, 0},
    {0xffffffff, 0xffffffff, 1, 0}, {0xfffffffe, 0xffffffff, 0, 0xfffffffe}, {0xffffffff, 2, 0x7fffffff, 1},
    {0xffffffff, 0x80000000, 1, 0x7fffffff}, {0x80000000, 0x80000001, 0, 0x80000000},
    {0x80000000, 1, 0x80000000, 0}, {1000000, 4096, 244, 576}, {0xffffffff, 10, 429496729, 5},
};

TEST(RuntimeDivision, UnsignedCornerCases)
{
    for (const auto &c : kUnsigned) {
        EXPECT_EQ(__aeabi_uidiv(c.n, c.d), c.q) << c.n << " / " << c.d;
        const uint64_t qr = __aeabi_uidivmod(c.n, c.d);
        EXPECT_EQ(quotient_of(qr), c.q) << c.n << " / " << c.d;
        EXPECT_EQ(remainder_of(qr), c.r) << c.n << " % " << c.d;
    }
}

struct signed_case {
    int32_t n, d, q, r;
};

// Truncation towards zero; the remainder has the numerator's sign; INT_MIN / -1 wraps.
constexpr signed_case kSigned[] = {
    {7, 2, 3, 1}, {-7, 2, -3, -1}, {7, -2, -3, 1}, {-7, -2, 3, -1}, {0, -5, 0, 0}, {-1, 2, 0, -1},
    {INT32_MIN, -1, INT32_MIN, 0}, {INT32_MIN, 1, INT32_MIN, 0}, {INT32_MIN, INT32_MIN, 1, 0},
    {INT32_MIN, 2, -0x40000000, 0}, {INT32_MIN, 3, -715827882, -2}, {INT32_MAX, INT32_MIN, 0, INT32_MAX},
    {INT32_MAX, -1, -INT32_MAX, 0}, {-100, 7, -14, -2},
};

TEST(RuntimeDivision, SignedCornerCases)
{
    for (const auto &c : kSigned) {
        EXPECT_EQ(__aeabi_idiv(c.n, c.d), c.q) << c.n << " / " << c.d;
        const uint64_t qr = __aeabi_idivmod(c.n, c.d);
        // The halves come out unsigned, so the cast restores the sign: for -7 / 2 the low word
        // 0xfffffffd reads as -3.
        EXPECT_EQ(static_cast<int32_t>(quotient_of(qr)), c.q) << c.n << " / " << c.d;
        EXPECT_EQ(static_cast<int32_t>(remainder_of(qr)), c.r) << c.n << " % " << c.d;
    }
}

// Operands of every magnitude, from a fixed generator, against the host's / and %.
TEST(RuntimeDivision, AgreesWithTheHostOverManyOperands)
{
    uint32_t state = 0x12345678;
    auto next = [&state] {
        // Unsigned arithmetic wraps modulo 2^32, so every run sees the same sequence. Only the
        // returned value is shifted; the state keeps all its bits.
        state = state * 1664525u + 1013904223u;
        // Vary the magnitude too, so that small divisors and numerators come up often.
        return state >> (state & 31);
    };
    for (int i = 0; i < 200000; ++i) {
        const uint32_t n = next();
        // Odd rounds force the low bit, so their divisor is never zero. An even round can still
        // draw zero and is skipped, since the host's own division by it would be undefined.
        const uint32_t d = next() | (i & 1);
        if (d == 0)
            continue;
        const uint64_t qr = __aeabi_uidivmod(n, d);
        ASSERT_EQ(quotient_of(qr), n / d) << n << " / " << d;
        ASSERT_EQ(remainder_of(qr), n % d) << n << " % " << d;
        ASSERT_EQ(__aeabi_uidiv(n, d), n / d) << n << " / " << d;

        // Bits 1 and 2 of i choose which operands are negated, so all four combinations come round
        // every eight rounds. Negating as unsigned keeps 0x80000000 well defined.
        const int32_t sn = static_cast<int32_t>(i & 2 ? 0u - n : n);
        const int32_t sd = static_cast<int32_t>(i & 4 ? 0u - d : d);
        // This quotient does not fit in int32_t, so the host's / and % would be undefined; kSigned
        // covers the case instead.
        if (sn == INT32_MIN && sd == -1)
            continue;
        const uint64_t sqr = __aeabi_idivmod(sn, sd);
        ASSERT_EQ(static_cast<int32_t>(quotient_of(sqr)), sn / sd) << sn << " / " << sd;
        ASSERT_EQ(static_cast<int32_t>(remainder_of(sqr)), sn % sd) << sn << " % " << sd;
        ASSERT_EQ(__aeabi_idiv(sn, sd), sn / sd) << sn << " / " << sd;
    }
}

TEST(RuntimeDivision, AZeroDivisorCallsTheHookFromEveryHelper)
{
    hook_calls = 0;
    EXPECT_THROW(__aeabi_uidiv(5, 0), divided_by_zero);
    // A zero numerator must not bypass the divisor check.
    EXPECT_THROW(__aeabi_uidivmod(0, 0), divided_by_zero);
    EXPECT_THROW(__aeabi_idiv(-5, 0), divided_by_zero);
    EXPECT_THROW(__aeabi_idivmod(INT32_MIN, 0), divided_by_zero);
    EXPECT_EQ(hook_calls, 4);
}

TEST(RuntimeByteSwap, ReversesTheBytesOfWordsAndDoubleWords)
{
    EXPECT_EQ(rt_bswapsi2(0x11223344u), 0x44332211u);
    EXPECT_EQ(rt_bswapsi2(0xd00dfeedu), 0xedfe0dd0u);
    EXPECT_EQ(rt_bswapdi2(0x0102030405060708ull), 0x0807060504030201ull);
    uint32_t v = 0x9e3779b9;
    for (int i = 0; i < 10000; ++i, v = v * 2654435761u + 1) {
        ASSERT_EQ(rt_bswapsi2(v), __builtin_bswap32(v)) << std::hex << v;
        // The low half is computed in 32 bits, so it cannot spill into the high half. It differs
        // from v, so halves left unexchanged would show.
        const uint64_t w = static_cast<uint64_t>(v) << 32 | (v ^ 0xa5a5a5a5u) * 40503u;
        ASSERT_EQ(rt_bswapdi2(w), __builtin_bswap64(w)) << std::hex << w;
    }
}

} // namespace

// Defined outside the namespace with C linkage so that the helpers can link to it. It must not
// return; the exception leaves through the calling helper's frame, which therefore has to support
// unwinding.
extern "C" [[noreturn]] void on_divide_by_zero()
{
    ++hook_calls;
    throw divided_by_zero{};
}
