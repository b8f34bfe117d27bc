// The runtime as the image runs it: ARMv4 code from the target build, called by code that the
// compiler turned into calls of its helpers (/ and % into __aeabi_uidivmod and __aeabi_idivmod, with
// the remainder taken from r1; byte swaps into __bswapsi2), on a StrongARM and on an ARMv7 core with
// alignment checking on. Each check compares with a plain byte loop or an arithmetic identity.
#include <stddef.h>
#include <stdint.h>

#include "include/string.h"
#include "runtime.h"

extern "C" {
// Takes NUL-terminated text, so numbers have to pass through write_hex before they can be printed.
void semihost_write(const char *text);
[[noreturn]] void semihost_exit(int code);
// Defined at the end of this file, where it finishes with semihost_exit; the division that led to
// it gets no quotient back.
[[noreturn]] void on_divide_by_zero();
int runtime_target_main();
// Declared by name so that check_division can pass them operands that the / operator may not have,
// such as INT32_MIN and -1.
uint32_t __aeabi_uidiv(uint32_t numerator, uint32_t denominator);
int32_t __aeabi_idiv(int32_t numerator, int32_t denominator);
}

namespace {

// Counted by check() and read by on_divide_by_zero(), which turns them into the report and the
// exit code.
int checks = 0;
int failures = 0;

// Fixed width, no leading zeros dropped: 0x1f prints as 0x0000001f. The buffer holds two prefix
// characters, eight digits and the NUL.
void write_hex(uint32_t value)
{
    char text[11] = "0x";
    // The highest digit comes first: i = 0 shifts by 28, i = 7 by 0.
    for (int i = 0; i < 8; ++i)
        text[2 + i] = "0123456789abcdef"[(value >> (28 - 4 * i)) & 0xf];
    text[10] = 0;
    semihost_write(text);
}

// A pass is silent; a failure prints and lets the run go on, so one run shows every failing case.
// The meaning of a, b and c depends on the caller, and negative numbers show in two's complement:
// a delta of -9 reads 0xfffffff7.
void check(bool ok, const char *what, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0)
{
    ++checks;
    if (ok)
        return;
    ++failures;
    semihost_write("FAIL: ");
    semihost_write(what);
    semihost_write(" ");
    write_hex(a);
    semihost_write(" ");
    write_hex(b);
    semihost_write(" ");
    write_hex(c);
    semihost_write("\n");
}

// The C comparison routines promise the sign of their result and not its size, so results are
// reduced to -1, 0 or 1 first.
int sign(int v)
{
    return (v > 0) - (v < 0);
}

constexpr size_t kMaxLength = 64;
// Large enough for the furthest write and some untouched bytes after it: the overlap test ends at
// most at 23 + 9 + 64 = 96.
constexpr size_t kArea = 160;
// source is read from, area is written by the routine under test, and expect gets the same change
// from a byte loop. reset() prepares the three together.
uint8_t source[kArea];
uint8_t area[kArea];
uint8_t expect[kArea];

// Setting bit 0 keeps the bytes odd and so non-zero; check_strings depends on that, since a zero
// would end its text early.
uint8_t pattern(size_t i)
{
    return static_cast<uint8_t>(i * 37 + 11) | 1;
}

// Compares the whole array, so a stray write before or after the destination counts as a failure
// too.
bool areas_equal()
{
    for (size_t i = 0; i < kArea; ++i) {
        if (area[i] != expect[i])
            return false;
    }
    return true;
}

void reset(uint8_t value)
{
    for (size_t i = 0; i < kArea; ++i) {
        area[i] = value;
        expect[i] = value;
        source[i] = pattern(i);
    }
}

void check_copies()
{
    for (size_t length = 0; length <= kMaxLength; ++length) {
        for (size_t s = 0; s < 8; ++s) {
            for (size_t d = 0; d < 8; ++d) {
                // The filler 0xee is even and pattern() gives odd bytes, so a byte that the copy
                // missed cannot pass for a copied one.
                reset(0xee);
                for (size_t i = 0; i < length; ++i)
                    expect[16 + d + i] = source[s + i];
                check(memcpy(area + 16 + d, source + s, length) == area + 16 + d && areas_equal(),
                      "memcpy", length, s, d);
            }
        }
    }
    // Overlap both ways: the result is memmove's for both routines.
    for (int routine = 0; routine < 2; ++routine) {
        for (size_t length = 0; length <= kMaxLength; ++length) {
            // The distances go past 8 bytes in both directions and include 0. The lowest
            // destination is 16 - 9 = 7, still inside the array.
            for (int delta = -9; delta <= 9; ++delta) {
                for (size_t s = 16; s < 24; ++s) {
                    uint8_t saved[kMaxLength];
                    reset(0);
                    for (size_t i = 0; i < kArea; ++i)
                        area[i] = expect[i] = pattern(i);
                    // Saved first because source and destination share bytes: with delta 1, a
                    // direct forward loop would read bytes it had just overwritten.
                    for (size_t i = 0; i < length; ++i)
                        saved[i] = expect[s + i];
                    // A negative delta becomes a huge size_t, and the unsigned sum wraps back to
                    // the right index: 16 + (-9) gives 7.
                    for (size_t i = 0; i < length; ++i)
                        expect[s + delta + i] = saved[i];
                    if (routine == 0)
                        memmove(area + s + delta, area + s, length);
                    else
                        memcpy(area + s + delta, area + s, length);
                    check(areas_equal(), routine == 0 ? "memmove overlap" : "memcpy overlap", length,
                          static_cast<uint32_t>(delta), s);
                }
            }
        }
    }
}

void check_fills()
{
    // The last two have bits above the low byte: 0x1ab must store 0xab, and -1 must store 0xff.
    constexpr int kValues[] = {0, 0x80, 0x1ab, -1};
    for (const int value : kValues) {
        for (size_t length = 0; length <= kMaxLength; ++length) {
            for (size_t d = 0; d < 8; ++d) {
                reset(0xee);
                for (size_t i = 0; i < length; ++i)
                    expect[16 + d + i] = static_cast<uint8_t>(value);
                check(memset(area + 16 + d, value, length) == area + 16 + d && areas_equal(), "memset",
                      static_cast<uint32_t>(value), length, d);
            }
        }
    }
}

void check_strings()
{
    // Lengths at every alignment, read only up to the NUL.
    for (size_t length = 0; length <= kMaxLength; ++length) {
        for (size_t d = 0; d < 8; ++d) {
            reset(0);
            char *text = reinterpret_cast<char *>(area + d);
            for (size_t i = 0; i < length; ++i)
                text[i] = static_cast<char>(pattern(i));
            text[length] = 0;
            check(strlen(text) == length, "strlen", length, d);
            // Here the bound is reached before the NUL: length 5 gives 2, and lengths 0 and 1 give
            // 0.
            check(strnlen(text, length / 2) == length / 2, "strnlen", length, d);
            check(strchr(text, 0) == text + length, "strchr NUL", length, d);
        }
    }
    // Bytes 0x80 and above order after ASCII.
    check(sign(strcmp("\x80", "\x7f")) == 1, "strcmp high byte");
    // 0xe9 is 233 unsigned but -23 as a signed char, so a signed comparison would put it before
    // 'e' (101).
    check(sign(strcmp("a\xe9", "ae")) == 1, "strcmp high byte later");
    check(sign(strcmp("abc", "abd")) == -1, "strcmp");
    check(strcmp("same", "same") == 0, "strcmp equal");
    check(sign(strncmp("abc", "abd", 3)) == -1 && strncmp("abc", "abd", 2) == 0, "strncmp");
    check(sign(memcmp("\x10", "\x90", 1)) == -1, "memcmp high byte");
    // Compared without sign(): this routine has to return exactly -1 or 1.
    check(compare_bounded("a", "z", 1) == -1 && compare_bounded("\x80", "\x7f", 1) == 1, "compare_bounded");
    const char *path = "/a/b/c";
    check(strrchr(path, '/') == path + 4 && strchr(path, 'b') == path + 3, "strchr/strrchr");
    // The attempt at index 0 matches "ab" and fails on the next 'a'; the search must then still
    // find the match at index 2.
    check(strstr("ababc", "abc") != nullptr && strstr("ababc", "abc")[0] == 'a' &&
              strstr("ababc", "abc") == strchr("ababc", 'c') - 2,
          "strstr");
    // The 'c' is at index 5, so a bound of 6 includes it and a bound of 5 stops just short.
    check(memchr(path, 'c', 6) == path + 5 && memchr(path, 'c', 5) == nullptr, "memchr");
}

// Kept out of line with volatile operands, so the compiler emits the helper calls.
__attribute__((noinline)) uint32_t divide(uint32_t a, uint32_t b) { return a / b; }

void check_division()
{
    // A fixed seed gives the same operands in each run, so a reported failure can be repeated.
    uint32_t state = 0x2545f491;
    for (int i = 0; i < 20000; ++i) {
        state = state * 1664525u + 1013904223u;
        // Shifting by the value's own low five bits spreads the operands from one bit to 32 bits
        // wide. volatile keeps the compiler from working out the results itself.
        volatile uint32_t a = state >> (state & 31);
        state = state * 1664525u + 1013904223u;
        // The low bit keeps the divisor from being 0, which would end the run in on_divide_by_zero
        // too early.
        volatile uint32_t b = (state >> (state & 31)) | 1;
        const uint32_t q = a / b;
        const uint32_t r = a % b;
        check(q * b + r == a && r < b, "unsigned divmod", a, b, q);
        check(divide(a, b) == q, "unsigned divide", a, b);

        // The two low bits of i go through the four sign combinations. Negation is done in
        // unsigned arithmetic, where 0x80000000 does not overflow.
        volatile int32_t sa = static_cast<int32_t>(i & 1 ? 0u - a : a);
        volatile int32_t sb = static_cast<int32_t>(i & 2 ? 0u - b : b);
        // This quotient does not fit and is undefined for the / operator; the direct helper call
        // after the loop covers it.
        if (sa == INT32_MIN && sb == -1)
            continue;
        const int32_t sq = sa / sb;
        const int32_t sr = sa % sb;
        const uint32_t mag_r = sr < 0 ? 0u - sr : sr;
        const uint32_t mag_b = sb < 0 ? 0u - sb : sb;
        // Multiplied as unsigned to avoid signed overflow. The remainder takes the dividend's
        // sign: -7 / 2 gives -3 and -1, and -3 * 2 - 1 = -7.
        check(static_cast<uint32_t>(sq) * static_cast<uint32_t>(sb) + static_cast<uint32_t>(sr) ==
                      static_cast<uint32_t>(sa) &&
                  mag_r < mag_b && (sr == 0 || (sr < 0) == (sa < 0)),
              "signed divmod", static_cast<uint32_t>(sa), static_cast<uint32_t>(sb), static_cast<uint32_t>(sq));
    }
    check(__aeabi_idiv(INT32_MIN, -1) == INT32_MIN, "INT32_MIN / -1");
    check(__aeabi_uidiv(0xffffffff, 1) == 0xffffffff, "0xffffffff / 1");
}

void check_byte_swaps()
{
    // volatile, so that the swap happens at run time and not during compilation.
    volatile uint32_t w = 0xd00dfeed;
    volatile uint64_t d = 0x0102030405060708ull;
    check(__builtin_bswap32(w) == 0xedfe0dd0u, "bswap32", __builtin_bswap32(w));
    check(__builtin_bswap64(d) == 0x0807060504030201ull, "bswap64", static_cast<uint32_t>(__builtin_bswap64(d)));
}

void check_numbers()
{
    const char *end = nullptr;
    check(parse_unsigned("0xffffffffffffffff", &end, 0) == 0xffffffffffffffffull && *end == 0, "parse hex 64");
    // The text is 2 to the power 64: the value wraps to 0, yet the digits are consumed to the end.
    check(parse_unsigned("18446744073709551616", &end, 0) == 0 && *end == 0, "parse wrap");
    // Without a hex digit after it the x is no prefix: just the "0" is consumed, and end points at
    // the 'x'.
    check(parse_unsigned("0xg", &end, 0) == 0 && *end == 'x', "parse 0x without digit");
    check(parse_unsigned("0777", &end, 0) == 511 && *end == 0, "parse octal");
    const char *text = "-1";
    // A minus sign is not accepted, and end stays at the start to show that nothing was read.
    check(parse_unsigned(text, &end, 0) == 0 && end == text, "parse no digit");
}

} // namespace

int runtime_target_main()
{
    check_copies();
    check_fills();
    check_strings();
    check_division();
    check_byte_swaps();
    check_numbers();
    // Last: a zero divisor must end in the hook, which ends the run.
    volatile uint32_t numerator = 5;
    // volatile hides the zero from the compiler, which could otherwise treat the division as
    // undefined and drop it.
    volatile uint32_t zero = 0;
    volatile uint32_t never = numerator / zero;
    (void)never;
    semihost_write("FAIL: a division by zero returned\n");
    // Reached when the hook did not stop the run, so this differs from the hook's exit codes 0 and
    // 1.
    return 99;
}

// This is the normal end of the run. The checks line shows how many ran, which tells a full run
// from one that a zero divisor ended early.
extern "C" void on_divide_by_zero()
{
    semihost_write(failures ? "runtime on target: checks FAILED\n" : "runtime on target: all checks passed\n");
    semihost_write("checks: ");
    write_hex(static_cast<uint32_t>(checks));
    semihost_write(", failed: ");
    write_hex(static_cast<uint32_t>(failures));
    semihost_write(", the zero divisor reached on_divide_by_zero\n");
    semihost_exit(failures ? 1 : 0);
}
