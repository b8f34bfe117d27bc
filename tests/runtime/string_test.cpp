// The runtime's string and memory routines against the host C library, over every length up to 64 at
// every alignment, overlapping copies, and bytes of 0x80 and above (which compare as unsigned).
// Sources live in buffers of exactly the bytes they may read, so that AddressSanitizer reports any
// read past them; destinations have guard bytes around the area that may change.
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime_host.h"

namespace {

constexpr size_t kMaxLength = 64;
constexpr size_t kMaxOffset = 8;  // alignments 0..7
// Also the room below the source in the overlap test, where a destination may start 9 bytes before
// it.
constexpr size_t kGuard = 16;
// Even, while pattern() gives odd bytes, so a byte that was not copied cannot look as if it had
// been.
constexpr uint8_t kGuardByte = 0xee;

// The C library and the runtime may return different magnitudes for the same order, so the tests
// compare signs.
int sign(int v)
{
    return (v > 0) - (v < 0);
}

// Bytes of a recognisable pattern, half of them 0x80 or above, none 0.
uint8_t pattern(size_t i)
{
    return static_cast<uint8_t>(i * 37 + 11) | 1;
}

// An allocation of exactly n bytes (n may be 0), filled with the pattern from `offset` on.
std::unique_ptr<uint8_t[]> exact(size_t n, size_t offset = 0)
{
    // The allocation ends right after byte n - 1, so a read of p[n] is already outside it. With n
    // = 0, new still gives a pointer that is not null but may not be read.
    std::unique_ptr<uint8_t[]> p(new uint8_t[n]);
    for (size_t i = 0; i < n; ++i)
        p[i] = pattern(i + offset);
    return p;
}

using copy_routine = void *(*)(void *, const void *, size_t);

struct copy_case {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique in its suite.
    const char *name;
    copy_routine copy;
};

// GoogleTest finds this through the argument's namespace; without it, a failure would show the raw
// bytes of the struct.
void PrintTo(const copy_case &c, std::ostream *os) { *os << c.name; }

// The __aeabi_ entry points return nothing; these report the destination like the others do.
void *aeabi_memcpy(void *d, const void *s, size_t n) { __aeabi_memcpy(d, s, n); return d; }
// The tests pass these wrappers unaligned pointers as well, so the 4 and 8 forms are held to the
// same results as the plain one.
void *aeabi_memcpy4(void *d, const void *s, size_t n) { __aeabi_memcpy4(d, s, n); return d; }
void *aeabi_memcpy8(void *d, const void *s, size_t n) { __aeabi_memcpy8(d, s, n); return d; }
void *aeabi_memmove(void *d, const void *s, size_t n) { __aeabi_memmove(d, s, n); return d; }
void *aeabi_memmove4(void *d, const void *s, size_t n) { __aeabi_memmove4(d, s, n); return d; }
void *aeabi_memmove8(void *d, const void *s, size_t n) { __aeabi_memmove8(d, s, n); return d; }

// Holds no state of its own: it carries the routine under test to the test bodies, which fetch it
// with GetParam().
class CopyRoutine : public testing::TestWithParam<copy_case> {};

TEST_P(CopyRoutine, CopiesEveryLengthAtEveryAlignment)
{
    for (size_t length = 0; length <= kMaxLength; ++length) {
        for (size_t src_offset = 0; src_offset < kMaxOffset; ++src_offset) {
            // A new source for each offset: it ends with the last byte to copy, so a routine that
            // loads a whole word at the tail and runs over is caught.
            auto src = exact(src_offset + length);
            for (size_t dst_offset = 0; dst_offset < kMaxOffset; ++dst_offset) {
                // 104 bytes. With offset 7 and length 64 the copy ends before index 87, which
                // leaves 17 guard bytes behind it.
                std::vector<uint8_t> expect(kGuard + kMaxOffset + kMaxLength + kGuard, kGuardByte);
                std::vector<uint8_t> got = expect;
                if (length)
                    std::memcpy(expect.data() + kGuard + dst_offset, src.get() + src_offset, length);
                uint8_t *dst = got.data() + kGuard + dst_offset;
                // memcpy and memmove return their destination; for the __aeabi_ forms the wrapper
                // supplies it.
                EXPECT_EQ(GetParam().copy(dst, src.get() + src_offset, length), dst);
                // Compares the guard bytes along with the copy. ASSERT ends the test at the first
                // mismatch, since one defect would otherwise fail thousands of combinations.
                ASSERT_EQ(got, expect) << "length " << length << ", source offset " << src_offset
                                       << ", destination offset " << dst_offset;
            }
        }
    }
}

// Every routine copies as memmove does, whichever way the areas overlap: the decoder and libfdt
// move data within one buffer.
TEST_P(CopyRoutine, OverlappingAreasGiveTheMemmoveResult)
{
    // 112 bytes: the furthest copy starts at 23 + 9 = 32 and ends at 96, and the lowest starts at
    // 16 - 9 = 7.
    constexpr size_t kBuffer = kGuard + kMaxLength + 2 * kGuard;
    for (size_t length = 0; length <= kMaxLength; ++length) {
        // Beyond 8 bytes either way, so overlaps closer than a word or a doubleword are included,
        // as is copying an area onto itself.
        for (int delta = -9; delta <= 9; ++delta) {
            for (size_t src_at = kGuard; src_at < kGuard + kMaxOffset; ++src_at) {
                std::vector<uint8_t> expect(kBuffer);
                for (size_t i = 0; i < kBuffer; ++i)
                    expect[i] = pattern(i);
                std::vector<uint8_t> got = expect;
                // A negative delta is converted to size_t and wraps, so the sum is still the
                // intended index.
                const size_t dst_at = src_at + delta;
                // The reference is memmove for the memcpy entries too, because the C library's
                // memcpy has no defined result for overlapping areas.
                std::memmove(expect.data() + dst_at, expect.data() + src_at, length);
                EXPECT_EQ(GetParam().copy(got.data() + dst_at, got.data() + src_at, length),
                          got.data() + dst_at);
                ASSERT_EQ(got, expect) << "length " << length << ", destination - source " << delta
                                       << ", source at " << src_at;
            }
        }
    }
}

// The lambda names each instance after its routine in place of a number, so a failure or a test
// filter shows which one is meant. rt_memcpy and rt_memmove fit copy_routine as they are.
INSTANTIATE_TEST_SUITE_P(Runtime, CopyRoutine,
    testing::Values(copy_case{"memcpy", rt_memcpy}, copy_case{"memmove", rt_memmove},
                    copy_case{"aeabi_memcpy", aeabi_memcpy}, copy_case{"aeabi_memcpy4", aeabi_memcpy4},
                    copy_case{"aeabi_memcpy8", aeabi_memcpy8}, copy_case{"aeabi_memmove", aeabi_memmove},
                    copy_case{"aeabi_memmove4", aeabi_memmove4},
                    copy_case{"aeabi_memmove8", aeabi_memmove8}),
    [](const testing::TestParamInfo<copy_case> &info) { return std::string(info.param.name); });

using fill_routine = void *(*)(void *, int, size_t);

// One signature for setting and clearing, so that a single test body can drive both kinds.
struct fill_case {
    const char *name;
    fill_routine fill;
    bool clears;  // the memclr forms take no value and store 0
};

void PrintTo(const fill_case &c, std::ostream *os) { *os << c.name; }

// The __aeabi_ fills take the length before the value.
void *aeabi_memset(void *d, int v, size_t n) { __aeabi_memset(d, n, v); return d; }
// Swaps the last two arguments; both convert silently between int and size_t, so a wrong order
// would go unnoticed by the compiler.
void *aeabi_memset4(void *d, int v, size_t n) { __aeabi_memset4(d, n, v); return d; }
void *aeabi_memset8(void *d, int v, size_t n) { __aeabi_memset8(d, n, v); return d; }
// The value is dropped here, which is why the table marks the memclr rows as clearing.
void *aeabi_memclr(void *d, int, size_t n) { __aeabi_memclr(d, n); return d; }
void *aeabi_memclr4(void *d, int, size_t n) { __aeabi_memclr4(d, n); return d; }
void *aeabi_memclr8(void *d, int, size_t n) { __aeabi_memclr8(d, n); return d; }

class FillRoutine : public testing::TestWithParam<fill_case> {};

TEST_P(FillRoutine, FillsEveryLengthAtEveryAlignment)
{
    // Only the low byte of the value counts.
    constexpr int kValues[] = {0, 0x5a, 0x80, 0xff, 0x1ab, -1};
    for (const int value : kValues) {
        // The clearing forms are still handed the value, but the expected bytes are 0 whatever it
        // is.
        const int stored = GetParam().clears ? 0 : value;
        for (size_t length = 0; length <= kMaxLength; ++length) {
            for (size_t offset = 0; offset < kMaxOffset; ++offset) {
                // None of the test values has 0xee as its low byte, so an unfilled byte differs
                // from a filled one.
                std::vector<uint8_t> expect(kGuard + kMaxOffset + kMaxLength + kGuard, kGuardByte);
                std::vector<uint8_t> got = expect;
                std::memset(expect.data() + kGuard + offset, stored, length);
                uint8_t *dst = got.data() + kGuard + offset;
                // Passes the full int, so it is up to the routine to cut 0x1ab down to 0xab.
                EXPECT_EQ(GetParam().fill(dst, value, length), dst);
                ASSERT_EQ(got, expect) << "value " << value << ", length " << length << ", offset " << offset;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Runtime, FillRoutine,
    testing::Values(fill_case{"memset", rt_memset, false}, fill_case{"aeabi_memset", aeabi_memset, false},
                    fill_case{"aeabi_memset4", aeabi_memset4, false},
                    fill_case{"aeabi_memset8", aeabi_memset8, false},
                    fill_case{"aeabi_memclr", aeabi_memclr, true}, fill_case{"aeabi_memclr4", aeabi_memclr4, true},
                    fill_case{"aeabi_memclr8", aeabi_memclr8, true}),
    [](const testing::TestParamInfo<fill_case> &info) { return std::string(info.param.name); });

TEST(RuntimeMemcmp, OrdersByTheFirstDifferingByteAsUnsigned)
{
    for (size_t length = 0; length <= kMaxLength; ++length) {
        // Four offsets on each side give the 16 combinations of position within a word, with both
        // areas aligned alike or differently.
        for (size_t a_offset = 0; a_offset < 4; ++a_offset) {
            for (size_t b_offset = 0; b_offset < 4; ++b_offset) {
                // The difference at every position, and none; 0x10 against 0x90 tells a signed
                // comparison from an unsigned one.
                for (size_t diff_at = 0; diff_at <= length; ++diff_at) {
                    // Starting the pattern at 100 minus the offset makes the compared bytes begin
                    // at pattern(100) in both buffers, so they are equal at whatever offsets they
                    // sit.
                    auto a = exact(a_offset + length, 100 - a_offset);
                    auto b = exact(b_offset + length, 100 - b_offset);
                    // diff_at equal to length leaves the areas equal and expects 0.
                    if (diff_at < length) {
                        // As signed bytes these are 16 and -112, and the order would come out
                        // reversed.
                        a[a_offset + diff_at] = 0x10;
                        b[b_offset + diff_at] = 0x90;
                    }
                    const uint8_t *pa = a.get() + a_offset;
                    const uint8_t *pb = b.get() + b_offset;
                    // With length 0 nothing may be read, and the result must be 0.
                    const int expect = length ? sign(std::memcmp(pa, pb, length)) : 0;
                    ASSERT_EQ(sign(rt_memcmp(pa, pb, length)), expect)
                        << "length " << length << ", difference at " << diff_at;
                    // Swapped arguments must give the opposite sign, which a routine returning a
                    // fixed non-zero value would fail.
                    ASSERT_EQ(sign(rt_memcmp(pb, pa, length)), -expect)
                        << "length " << length << ", difference at " << diff_at;
                }
            }
        }
    }
}

TEST(RuntimeMemchr, FindsTheFirstMatchOfTheValueAsAByte)
{
    // The value is converted to unsigned char: these all look for the byte 0xc3.
    constexpr int kSearches[] = {0xc3, static_cast<signed char>(0xc3), 0x1c3};
    for (size_t length = 0; length <= kMaxLength; ++length) {
        for (size_t offset = 0; offset < kMaxOffset; ++offset) {
            // at equal to length places no match, and the routine must return null.
            for (size_t at = 0; at <= length; ++at) {
                auto buffer = exact(offset + length);
                // Removes the searched byte wherever the pattern may have produced it, so the
                // matches are just those placed below.
                for (size_t i = 0; i < offset + length; ++i) {
                    if (buffer[i] == 0xc3)
                        buffer[i] = 0x3c;
                }
                if (at < length) {
                    buffer[offset + at] = 0xc3;
                    // Skipped when the match is already the last byte, as there is no room for a
                    // later one.
                    if (at + 1 < length)
                        buffer[offset + length - 1] = 0xc3;  // a later match must not win
                }
                const uint8_t *p = buffer.get() + offset;
                for (const int c : kSearches) {
                    const void *expect = length ? std::memchr(p, c, length) : nullptr;
                    ASSERT_EQ(rt_memchr(p, c, length), expect) << "length " << length << ", at " << at;
                }
            }
        }
    }
}

// A string of `length` non-zero bytes at `offset` in an allocation that ends right after its NUL.
struct exact_string {
    // Owns the memory that text points into. Moving the struct keeps the heap address, so text
    // stays valid as long as the struct that holds bytes lives.
    std::unique_ptr<uint8_t[]> bytes;
    const char *text;
};

exact_string make_string(size_t length, size_t offset)
{
    // One byte more than the text for its NUL. text is still null here, because the address is
    // known only once the allocation exists.
    exact_string s{exact(offset + length + 1), nullptr};
    // The pattern has no zero byte, so this NUL is the first one and the string has exactly the
    // asked length.
    s.bytes[offset + length] = 0;
    s.text = reinterpret_cast<const char *>(s.bytes.get() + offset);
    return s;
}

TEST(RuntimeStrlen, CountsToTheNulAtEveryAlignment)
{
    for (size_t length = 0; length <= kMaxLength; ++length) {
        for (size_t offset = 0; offset < kMaxOffset; ++offset) {
            const exact_string s = make_string(length, offset);
            ASSERT_EQ(rt_strlen(s.text), length) << "offset " << offset;
            // A bound this large cannot be added to the pointer without wrapping, so the routine
            // must not depend on a computed end address.
            ASSERT_EQ(rt_strnlen(s.text, SIZE_MAX), length) << "offset " << offset;
            // The bounds length + 1 and length lie on either side of the NUL: the first just
            // reaches it, the second stops before it, and both give length.
            ASSERT_EQ(rt_strnlen(s.text, length + 1), length) << "offset " << offset;
            ASSERT_EQ(rt_strnlen(s.text, length), length) << "offset " << offset;
        }
    }
}

TEST(RuntimeStrnlen, ReadsNoFurtherThanTheBoundWithoutANul)
{
    for (size_t length = 0; length <= kMaxLength; ++length) {
        for (size_t offset = 0; offset < kMaxOffset; ++offset) {
            auto bytes = exact(offset + length);  // no NUL at all
            const char *text = reinterpret_cast<const char *>(bytes.get() + offset);
            // The bound is all that stops the routine here: one byte more would be past the
            // allocation.
            ASSERT_EQ(rt_strnlen(text, length), length) << "offset " << offset;
            // With length 0, length - 1 would wrap to SIZE_MAX and no longer be a bound.
            if (length) {
                ASSERT_EQ(rt_strnlen(text, length - 1), length - 1) << "offset " << offset;
            }
        }
    }
}

// In kComparisons the two are compared with each other; in kSubstrings a is the text searched and
// b the text to find.
struct string_pair {
    const char *a;
    const char *b;
};

// Bytes 0x80 and above order after every ASCII byte.
constexpr string_pair kComparisons[] = {
    {"", ""}, {"a", ""}, {"", "a"}, {"abc", "abc"}, {"abc", "abd"}, {"abd", "abc"}, {"abc", "ab"},
    {"ab", "abc"}, {"\x80", "\x7f"}, {"\x7f", "\x80"}, {"\xff", "a"}, {"a\xe9", "ae"}, {"a\xe9x", "a\xe9y"},
    {"efifb:mode=1", "efifb:"}, {"Quiet", "quiet"},
};

TEST(RuntimeStrcmp, OrdersLikeTheCLibrary)
{
    for (const auto &[a, b] : kComparisons) {
        EXPECT_EQ(sign(rt_strcmp(a, b)), sign(std::strcmp(a, b))) << '"' << a << "\" vs \"" << b << '"';
        const size_t longest = std::max(std::strlen(a), std::strlen(b));
        // Runs from 0, where nothing is compared, to beyond both terminators, where the comparison
        // must end at the NUL and not at n.
        for (size_t n = 0; n <= longest + 2; ++n) {
            EXPECT_EQ(sign(rt_strncmp(a, b, n)), sign(std::strncmp(a, b, n)))
                << '"' << a << "\" vs \"" << b << "\", n " << n;
        }
    }
}

TEST(RuntimeStrcmp, StopsAtTheNulOfEqualStringsAtEveryAlignment)
{
    for (size_t length = 0; length <= kMaxLength; ++length) {
        // The first string stays at offset 0 and the second moves, so the two are aligned alike
        // only when offset is 0.
        for (size_t offset = 0; offset < 4; ++offset) {
            const exact_string a = make_string(length, 0);
            const exact_string b = make_string(length, offset);
            // The pattern starts with the allocation, so the texts differ when the offsets do.
            // Copying length bytes makes them equal and leaves the NUL of b in place.
            std::memcpy(b.bytes.get() + offset, a.text, length);
            ASSERT_EQ(rt_strcmp(a.text, b.text), 0) << "length " << length;
            ASSERT_EQ(rt_strncmp(a.text, b.text, SIZE_MAX), 0) << "length " << length;
            if (length) {
                // Changes the last character, so a routine that stops comparing too early reports
                // equality.
                a.bytes[length - 1] = 0x7f;
                b.bytes[offset + length - 1] = 0x80;  // after 0x7f, as an unsigned byte
                ASSERT_LT(rt_strcmp(a.text, b.text), 0) << "length " << length;
                ASSERT_LT(rt_strncmp(a.text, b.text, length), 0) << "length " << length;
                // The bound ends just before the changed character, so the strings count as equal;
                // for length 1 the bound is 0.
                ASSERT_EQ(rt_strncmp(a.text, b.text, length - 1), 0) << "length " << length;
            }
        }
    }
}

// c is an int as in strchr, so the table can hold values outside the range of char, such as 'b' +
// 0x100, which must find 'b'.
struct char_search {
    const char *text;
    int c;
};

// The value is converted to char; 0 finds the terminating NUL.
constexpr char_search kCharSearches[] = {
    {"abcabc", 'a'}, {"abcabc", 'c'}, {"abcabc", 'z'}, {"abcabc", 0}, {"", 0}, {"", 'a'},
    {"x\xe9y\xe9", 0xe9}, {"x\xe9y\xe9", static_cast<signed char>(0xe9)}, {"abcabc", 'b' + 0x100},
    {"/path/to/file", '/'},
};

TEST(RuntimeStrchr, FindsTheFirstAndTheLastMatchLikeTheCLibrary)
{
    for (const auto &[text, c] : kCharSearches) {
        // Both routines search the same text, so the pointers themselves can be compared, null
        // included. In "x\xe9y\xe9" the first match is at index 1 and the last at 3.
        EXPECT_EQ(rt_strchr(text, c), std::strchr(text, c)) << '"' << text << "\", " << c;
        EXPECT_EQ(rt_strrchr(text, c), std::strrchr(text, c)) << '"' << text << "\", " << c;
    }
}

// "aaab" with "aab" fails at index 0 after two matching characters and must be found at index 1;
// an empty needle is found at the start of the text.
constexpr string_pair kSubstrings[] = {
    {"", ""}, {"abc", ""}, {"", "a"}, {"abc", "abc"}, {"abc", "abcd"}, {"aaab", "aab"}, {"ababc", "abc"},
    {"hello world", "world"}, {"hello", "lo"}, {"abc", "c"}, {"abc", "d"}, {"x\xe9y", "\xe9y"},
    {"novamap,debug", "debug"}, {"aaa", "aaaa"},
};

TEST(RuntimeStrstr, FindsTheFirstOccurrenceLikeTheCLibrary)
{
    for (const auto &[haystack, needle] : kSubstrings)
        EXPECT_EQ(rt_strstr(haystack, needle), std::strstr(haystack, needle)) << '"' << haystack << "\", \"" << needle << '"';
}

} // namespace
