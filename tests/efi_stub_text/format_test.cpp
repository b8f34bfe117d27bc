// The formatted-output engine: its conversion table, cutting at every buffer size, UTF-16 sources
// and the division-free decimal digits.
#include <gtest/gtest.h>

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "format.h"
#include "text_test.h"

namespace {

using text_test::blanks;

// Calls the formatter with many conversions and compares the bytes stored, the closing NUL and the
// returned length, which counts the full text even when the buffer cuts it. A table row keeps its
// expected text beside a function that makes the call with the row's own arguments, so one test
// body can run rows whose arguments differ in number and type. FormatTable uses the rows twice,
// first in a roomy buffer and then at the sizes from 0 up to the first one that holds the whole
// text. The tests after it cover huge widths, agreement with snprintf, the digit helpers and
// UTF-16 sources, where a character is kept whole or left out.
struct FormatCase {
  const char *format;
  std::string expected;  // with "·" for each blank
  uint32_t result;
  std::function<uint32_t(char *, uint32_t)> run;
};

// The lambda captures nothing, so the arguments are evaluated anew at each run and must be
// constants or namespace-scope names such as kAbcd. __VA_OPT__ drops the comma for rows without
// arguments, such as "a%".
#define FORMAT_CASE(expected, result, fmt, ...)                                            \
  FormatCase {                                                                           \
    fmt, expected, result, [](char *buffer, uint32_t size) {                             \
      return format_text_into(buffer, size, fmt __VA_OPT__(, ) __VA_ARGS__);             \
    }                                                                                    \
  }

const char16_t kAbcd[] = u"abcd";

// A conversion the engine does not support ends the output at that point: "abc%zudef" gives abc
// and 3, and in "x%f%d" the %d is not reached either. Zero fill counts the prefix, so %#08x of 1
// is 0x000001, eight characters. A negative width through '*' aligns left: -4 with 7 gives 7 and
// three blanks. A null string prints "(null)" only when the precision leaves room for all 6 bytes,
// otherwise nothing.
const FormatCase kFormatCases[] = {
    FORMAT_CASE("[···42][42···]", 14, "[%5d][%-5d]", 42, 42),
    FORMAT_CASE("[-0042]", 7, "[%05d]", -42),
    FORMAT_CASE("[+5][·5][+5][5]", 15, "[%+d][% d][%+ d][%+u]", 5, 5, 5, 5u),
    FORMAT_CASE("[+]", 3, "[%+.0d]", 0),
    FORMAT_CASE("[0][000][0x0][]", 15, "[%x][%.3x][%#x][%#.0x]", 0u, 0u, 0u, 0u),
    FORMAT_CASE("[0XFF][0x000001]", 16, "[%#X][%#08x]", 255u, 1u),
    FORMAT_CASE("[010][0][0][10]", 15, "[%#o][%#o][%#.0o][%o]", 8u, 0u, 0u, 8u),
    FORMAT_CASE("[00001234][0x00001234][··00000abc][0012]", 40, "[%p][%#p][%10p][%.4p]", 0x1234u, 0x1234u,
                0xabcu, 0x12u),
    FORMAT_CASE("[][24][24]", 10, "[%.0hhu][%.0hhu][%hhu]", 0u, 24u, 0x118u),
    FORMAT_CASE("[··5][80000000][1024x768]", 25, "[%3u][%lx][%ux%u]", 5u, 0x80000000u, 1024u, 768u),
    FORMAT_CASE("[-32768][-128][9029][ff]", 24, "[%hd][%hhd][%hu][%hhx]", 0x18000, 0x80, 0x12345u, 0x1ffu),
    FORMAT_CASE("[-9223372036854775808][18446744073709551615]", 44, "[%lld][%llu]", INT64_MIN, UINT64_MAX),
    FORMAT_CASE("[1777777777777777777777]", 24, "[%llo]", UINT64_MAX),
    FORMAT_CASE("[···7][7···][7]", 15, "[%*d][%*d][%.*d]", 4, 7, -4, 7, -1, 7),
    FORMAT_CASE("[00007][7····]", 14, "[%00005d][%-05d]", 7, 7),
    FORMAT_CASE("[(null)][][(null)][abc][····a]", 30, "[%s][%.5s][%.6s][%.3s][%5.1s]", (const char *)nullptr,
                (const char *)nullptr, (const char *)nullptr, "abcdef", "abc"),
    FORMAT_CASE("[····x][x··]", 12, "[%05c][%-3c]", 'x', 'x'),
    FORMAT_CASE(std::string("[\0]", 3), 3, "[%c]", 0),
    FORMAT_CASE("[abc·····]", 10, "[%-8.3ls]", kAbcd),
    FORMAT_CASE("50%", 3, "%d%%", 50),
    FORMAT_CASE("abc", 3, "abc%zudef", 1u),
    FORMAT_CASE("[", 1, "[%5%]"),
    // Beyond the table: unsupported conversions and the end of the format inside a directive.
    FORMAT_CASE("a", 1, "a%"),
    FORMAT_CASE("a", 1, "a%-08.3l"),
    FORMAT_CASE("x", 1, "x%f%d", 1),
    FORMAT_CASE("x", 1, "x%Ld", 1),
    FORMAT_CASE("[%]", 3, "[%%]"),
    FORMAT_CASE("abcd", 4, "%hsb%llc%hhs", "a", 'c', "d"),
    FORMAT_CASE("[ef]", 4, "[%lls]", "ef"),
    FORMAT_CASE("[0]", 3, "[%d]", 0),
    FORMAT_CASE("[4294967295][-2147483648][2147483647]", 37, "[%u][%d][%i]", 0xffffffffu, INT32_MIN, INT32_MAX),
    FORMAT_CASE("[0x00001234]", 12, "[%#llp]", 0x1234u),
    FORMAT_CASE("[··ab]", 6, "[%*s]", 4, "ab"),
    FORMAT_CASE("[ab··]", 6, "[%-*s]", 4, "ab"),
    FORMAT_CASE("[12]", 4, "[%.*d]", -5, 12),
    // A negative precision through '*' counts as absent and keeps the zero fill.
    FORMAT_CASE("[000012]", 8, "[%0*.*d]", 6, -5, 12),
    FORMAT_CASE("[····12]", 8, "[%0*.*d]", 6, 0, 12),
};

class FormatTable : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTable, ProducesTheTextAndItsFullLength) {
  const FormatCase &c = GetParam();
  // The dot that marks a blank takes more than one byte in UTF-8, so sizes and offsets must come
  // from the converted string, not from c.expected.
  std::string expected = blanks(c.expected);
  char buffer[256];
  // The fill is not zero, so the NUL checked below must have been stored by the call.
  memset(buffer, 0x5a, sizeof buffer);
  EXPECT_EQ(c.run(buffer, sizeof buffer), c.result);
  // Comparing by length and not as a C string lets the row with %c of 0 keep its embedded NUL.
  EXPECT_EQ(std::string(buffer, expected.size()), expected);
  EXPECT_EQ(buffer[expected.size()], 0);
}

// Every size from 0 up: at most size - 1 bytes of the text and a NUL, never a byte beyond the
// buffer (each buffer is a heap block of exactly that size), and always the same result.
TEST_P(FormatTable, CutsAtEverySizeAndKeepsTheResult) {
  const FormatCase &c = GetParam();
  std::string expected = blanks(c.expected);
  for (uint32_t size = 0; size <= expected.size() + 1; ++size) {
    std::unique_ptr<char[]> buffer(new char[size == 0 ? 1 : size]);
    memset(buffer.get(), 0x5a, size == 0 ? 1 : size);
    // Size 0 goes with a null buffer, so any store would fault; the returned length must be the
    // same as with room.
    ASSERT_EQ(c.run(size == 0 ? nullptr : buffer.get(), size), c.result) << "size " << size;
    if (size == 0) continue;
    // For "[+]" at size 3 this is 2: "[+" and the NUL at index 2. The formula expects a cut
    // between any two bytes, so table rows must produce ASCII text; a multi-byte character would
    // be left out whole.
    uint32_t kept = std::min<uint32_t>(c.result, size - 1);
    EXPECT_EQ(std::string(buffer.get(), kept), expected.substr(0, kept)) << "size " << size;
    EXPECT_EQ(buffer[kept], 0) << "size " << size;
  }
}

INSTANTIATE_TEST_SUITE_P(Conversions, FormatTable, ::testing::ValuesIn(kFormatCases),
                         [](const ::testing::TestParamInfo<FormatCase> &info) {
                           // Formats contain characters that test names may not have, so rows are
                           // named by index; a row inserted in the middle renumbers those after
                           // it.
                           return "case_" + std::to_string(info.index);
                         });

TEST(FormatText, SizeZeroStoresNothing) {
  char guard = 'g';
  EXPECT_EQ(format_text_into(&guard, 0, "%s", "hello"), 5u);
  EXPECT_EQ(guard, 'g');
}

TEST(FormatText, SmallBuffersKeepWhatFits) {
  char buffer[4];
  EXPECT_EQ(format_text_into(buffer, 4, "%s", "hello"), 5u);
  EXPECT_STREQ(buffer, "hel");
  char three[3];
  // The full text 0xabc has 5 characters; 3 bytes hold the prefix and the NUL.
  EXPECT_EQ(format_text_into(three, 3, "%#x", 0xabcu), 5u);
  EXPECT_STREQ(three, "0x");
}

// A huge width or precision costs nothing once the buffer is full, and never overruns it.
TEST(FormatText, HugeWidthsOnlyCount) {
  char buffer[8];
  EXPECT_EQ(format_text_into(buffer, sizeof buffer, "%2000000000d", 1), 2000000000u);
  EXPECT_STREQ(buffer, "       ");
  EXPECT_EQ(format_text_into(buffer, sizeof buffer, "%.2000000000d", 1), 2000000000u);
  EXPECT_STREQ(buffer, "0000000");
  // The width INT_MIN means left alignment in 2147483648 columns, one more than an int can hold,
  // so the count has to be unsigned. The buffer gets the digit and six of the blanks.
  EXPECT_EQ(format_text_into(buffer, sizeof buffer, "%*d", INT_MIN, 1), 2147483648u);
  EXPECT_STREQ(buffer, "1      ");
}

TEST(FormatText, PointerIsEightLowerHexDigits) {
  char buffer[32];
  format_text_into(buffer, sizeof buffer, "%p|%p|%p", 0u, 0xdeadbeefu, 0xABCu);
  EXPECT_STREQ(buffer, "00000000|deadbeef|00000abc");
}

// Decimal digits without division agree with the host's printf over the edges of every group.
TEST(FormatText, DecimalAgreesWithTheHostAcrossGroupBoundaries) {
  // Neighbours on both sides of the powers of 10000, where a four-digit group fills up, and of the
  // powers of 65536, where a 16-bit part of the value does.
  std::vector<uint64_t> values = {1, 9, 10, 9999, 10000, 65535, 65536, 99999999, 100000000, 4294967295u,
                                  4294967296ull, 999999999999ull, 1000000000000ull, 0xffffffffffffull,
                                  0x1000000000000ull, 9999999999999999ull, 10000000000000000ull,
                                  UINT64_MAX, UINT64_MAX - 1};
  // A fixed seed gives the same values in each run, so a failure can be repeated.
  std::mt19937_64 random(12345);
  // The random shift spreads the values over all lengths; unshifted, about 95 in 100 would have 19
  // or 20 digits.
  for (int i = 0; i < 20000; ++i) values.push_back(random() >> (random() % 64));
  for (uint64_t value : values) {
    char ours[32];
    char host[32];
    format_text_into(ours, sizeof ours, "%llu", value);
    snprintf(host, sizeof host, "%" PRIu64, value);
    ASSERT_STREQ(ours, host) << value;
  }
}

TEST(FormatText, FourDigitGroups) {
  char digits[5] = {};
  // The pointer is the position just past the last digit, and the four digits go in front of it.
  // No NUL is needed from the call, as digits[4] stays 0 from the initializer.
  emit_four_digits(digits + 4, 7);
  EXPECT_STREQ(digits, "0007");
  emit_four_digits(digits + 4, 9999);
  EXPECT_STREQ(digits, "9999");
  // 1125520955 = 112552 * 10000 + 955: the remainder is written with its leading zero and the
  // quotient is returned for the next group.
  EXPECT_EQ(emit_four_digits_div(digits + 4, 1125520955u), 112552u);
  EXPECT_STREQ(digits, "0955");
  for (uint32_t x = 0; x < 10000; ++x) {
    emit_four_digits(digits + 4, x);
    ASSERT_EQ(std::stoul(digits), x);
  }
}

// UTF-16 sources --------------------------------------------------------------------------------

std::string format_wide(const char *format, int precision, const char16_t *text, uint32_t size = 64,
                        uint32_t *result = nullptr) {
  std::vector<char> buffer(size);
  // INT_MIN marks a call without a precision argument. It must go with a format without '*', or
  // the text pointer would be taken for the precision.
  uint32_t length = precision == INT_MIN ? format_text_into(buffer.data(), size, format, text)
                                         : format_text_into(buffer.data(), size, format, precision, text);
  if (result) *result = length;
  // The length can exceed the buffer, so the copy is limited to the bytes before the closing NUL.
  return std::string(buffer.data(), std::min<uint32_t>(length, size - 1));
}

// These take 2, 3 and 4 bytes in UTF-8, so whole characters end at bytes 2, 5 and 9.
const char16_t kMixed[] = {0x00e9, 0x20ac, 0xd83d, 0xde00, 0};

TEST(FormatWide, EncodesOneTwoThreeAndFourByteCharacters) {
  EXPECT_EQ(format_wide("%ls", INT_MIN, kMixed), "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
}

// Precision 8 leaves 3 bytes after the first two characters, too few for the 4-byte one, so the
// text ends at 5; precision 4 leaves 2 and ends at 2.
TEST(FormatWide, PrecisionCountsOutputBytesAndNeverSplitsACharacter) {
  struct {
    int precision;
    std::string expected;
  } const cases[] = {
      {9, "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {8, "\xc3\xa9\xe2\x82\xac"},
      {5, "\xc3\xa9\xe2\x82\xac"},
      {4, "\xc3\xa9"},
      {1, ""},
      {0, ""},
  };
  for (const auto &c : cases) EXPECT_EQ(format_wide("%.*ls", c.precision, kMixed), c.expected) << c.precision;
}

TEST(FormatWide, LoneSurrogatesBecomeReplacementCharacters) {
  const char16_t high_then_a[] = {0xd800, u'A', 0};
  const char16_t low_then_a[] = {0xdc00, u'A', 0};
  EXPECT_EQ(format_wide("%ls", INT_MIN, high_then_a), "\xef\xbf\xbd" "A");
  EXPECT_EQ(format_wide("%ls", INT_MIN, low_then_a), "\xef\xbf\xbd" "A");
  // A lone high surrogate needs 4 bytes of precision although it writes 3; a lone low one needs
  // only 3. This is how the command line loses a high surrogate at the end of its counted text:
  // for 'a' and 0xd800 it counts 4 bytes, and after the a only 3 remain.
  EXPECT_EQ(format_wide("%.*ls", 3, high_then_a), "");
  EXPECT_EQ(format_wide("%.*ls", 3, low_then_a), "\xef\xbf\xbd");
  EXPECT_EQ(format_wide("%.*ls", 4, high_then_a), "\xef\xbf\xbd" "A");
  EXPECT_EQ(format_wide("%.*ls", 4, low_then_a), "\xef\xbf\xbd" "A");
}

TEST(FormatWide, WideCharacters) {
  char buffer[16];
  EXPECT_EQ(format_text_into(buffer, sizeof buffer, "[%lc]", 0x263a), 5u);
  EXPECT_STREQ(buffer, "[\xe2\x98\xba]");
  // A wide 0 writes nothing, unlike %c, which stores the 0 byte and counts it.
  EXPECT_EQ(format_text_into(buffer, sizeof buffer, "[%lc]", 0), 2u);
  EXPECT_STREQ(buffer, "[]");
  EXPECT_EQ(format_text_into(buffer, sizeof buffer, "%lc", 0xd800), 3u);
  EXPECT_STREQ(buffer, "\xef\xbf\xbd");
  // The precision does not limit a single character, as it would limit %ls.
  EXPECT_EQ(format_text_into(buffer, sizeof buffer, "%.1lc", 0x263a), 3u);
  EXPECT_STREQ(buffer, "\xe2\x98\xba");
  // The width counts bytes, not characters: U+00E9 takes 2 of the 4, which leaves two blanks.
  EXPECT_EQ(format_text_into(buffer, sizeof buffer, "[%4lc]", 0xe9), 6u);
  EXPECT_STREQ(buffer, "[  \xc3\xa9]");
}

TEST(FormatWide, NullSourceIsAByteString) {
  EXPECT_EQ(format_wide("%ls", INT_MIN, nullptr), "(null)");
  EXPECT_EQ(format_wide("%.*ls", 5, nullptr), "");
  EXPECT_EQ(format_wide("%.*ls", 0, nullptr), "");
  EXPECT_EQ(format_wide("%.*ls", 6, nullptr), "(null)");
}

// A character that does not fit before the buffer's last byte leaves a 0 byte where it would begin.
TEST(FormatWide, CutsBeforeAWholeCharacter) {
  const char16_t a_euro[] = {u'a', 0x20ac, 0};
  const char16_t ab_euro[] = {u'a', u'b', 0x20ac, 0};
  char buffer[5];
  memset(buffer, 0x5a, sizeof buffer);
  EXPECT_EQ(format_text_into(buffer, 4, "%ls", a_euro), 4u);
  // The euro sign would need bytes 1 to 3, but byte 3 belongs to the closing NUL. Byte 1 becomes
  // 0, byte 2 keeps its fill and the result is still 4.
  EXPECT_EQ(std::string(buffer, 4), std::string("a\0\x5a\0", 4));
  EXPECT_EQ(format_text_into(buffer, 5, "%ls", a_euro), 4u);
  EXPECT_EQ(std::string(buffer, 5), std::string("a\xe2\x82\xac\0", 5));
  memset(buffer, 0x5a, sizeof buffer);
  EXPECT_EQ(format_text_into(buffer, 4, "%ls", ab_euro), 5u);
  EXPECT_EQ(std::string(buffer, 4), std::string("ab\0\0", 4));
}

// The command line's call: the precision stops the walk, and no unit past it is read (the source
// here is a heap block without a NUL unit, so a read past it fails under the sanitizer).
TEST(FormatWide, PrecisionBoundedSourceWithoutNul) {
  std::unique_ptr<char16_t[]> units(new char16_t[4]{u'a', 0x20ac, u'b', u'c'});
  char buffer[6];
  // 1 + 3 + 1 bytes use up the precision after b, so c is not converted.
  EXPECT_EQ(format_text_into(buffer, 6, "%.*ls", 5, units.get()), 5u);
  EXPECT_EQ(std::string(buffer, 6), std::string("a\xe2\x82\xac" "b\0", 6));
  char all[8];
  // A precision of 6 is reached exactly at the last unit; looking for a NUL after it would read
  // outside the block.
  EXPECT_EQ(format_text_into(all, 8, "%.*ls", 6, units.get()), 6u);
  EXPECT_STREQ(all, "a\xe2\x82\xac" "bc");
}

}  // namespace
