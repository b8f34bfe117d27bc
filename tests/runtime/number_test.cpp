// The number reader's rules (bases, the "0x" prefix, wrapping, the end pointer), the bounded
// comparison's normalised result, and the character classes.
#include <cctype>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "runtime.h"

namespace {

struct parse_case {
    const char *text;
    uint32_t base;
    uint64_t value;
    size_t used;  // characters before the end pointer
};

constexpr parse_case kParses[] = {
    // Base 0: decimal, octal after a leading 0, hexadecimal after 0x/0X before a hexadecimal digit.
    {"0", 0, 0, 1},
    {"123abc", 0, 123, 3},
    {"017", 0, 15, 3},
    {"018", 0, 1, 2},
    {"08", 0, 0, 1},
    {"0x1F", 0, 31, 4},
    {"0X1f,", 0, 31, 4},
    {"0xa0", 0, 160, 4},
    {"0x", 0, 0, 1},
    {"0xg", 0, 0, 1},
    {"0x,1", 0, 0, 1},
    {"00x1", 0, 0, 2},
    // No blanks, no sign, nothing: value 0 and the end pointer at the start.
    {"", 0, 0, 0},
    {"x12", 0, 0, 0},
    {" 12", 0, 0, 0},
    {"-5", 0, 0, 0},
    {"+5", 10, 0, 0},
    {"\xb2", 10, 0, 0},  // superscript two is punctuation, not a digit
    {"1\xa0", 10, 1, 1},
    // Explicit bases read digits of the base from the first character on, with no prefix.
    {"ff", 16, 255, 2},
    {"FFz", 16, 255, 2},
    {"0x10", 16, 0, 1},
    {"017", 10, 17, 3},
    {"0x1", 10, 0, 1},
    {"12", 8, 10, 2},
    {"9", 8, 0, 0},
    {"102", 2, 2, 2},
    {"1g", 36, 1, 1},  // only the hexadecimal letters are digits
    // 64-bit values, wrapping on overflow.
    {"18446744073709551615", 10, 0xffffffffffffffffull, 20},
    {"18446744073709551616", 10, 0, 20},
    {"99999999999999999999", 0, 7766279631452241919ull, 20},
    {"0xffffffffffffffff", 0, 0xffffffffffffffffull, 18},
    {"0x10000000000000001", 0, 1, 19},
    {"01777777777777777777777", 0, 0xffffffffffffffffull, 23},
    {"4294967296", 0, 0x100000000ull, 10},
};

TEST(RuntimeParseUnsigned, FollowsTheBaseAndPrefixRules)
{
    for (const auto &c : kParses) {
        const char *end = nullptr;
        EXPECT_EQ(parse_unsigned(c.text, &end, c.base), c.value) << '"' << c.text << "\", base " << c.base;
        EXPECT_EQ(end, c.text + c.used) << '"' << c.text << "\", base " << c.base;
        EXPECT_EQ(parse_unsigned(c.text, nullptr, c.base), c.value) << '"' << c.text << "\" without end";
    }
}

TEST(RuntimeParseUnsigned, GivesAWritableEndForAWritableText)
{
    char text[] = "0x2a,rest";
    char *end = nullptr;
    EXPECT_EQ(parse_unsigned(text, &end, 0), 42u);
    EXPECT_EQ(end, text + 4);
}

struct compare_case {
    const char *a;
    const char *b;
    size_t n;
    int result;
};

constexpr compare_case kCompares[] = {
    {"abc", "abc", 3, 0}, {"abc", "abd", 3, -1}, {"abd", "abc", 3, 1}, {"abc", "abd", 2, 0},
    {"a", "z", 1, -1},     // the result is -1 or 1, never the byte difference
    {"z", "a", 1, 1},      {"a", "ab", 5, -1}, {"ab", "a", 5, 1}, {"", "", 1, 0}, {"x", "y", 0, 0},
    {"\x80", "\x7f", 1, 1},  // bytes compare as unsigned
    {"efifb:mode=1", "efifb:", 6, 0}, {"efifb", "efifb:", 6, -1},
};

TEST(RuntimeCompareBounded, NormalisesTheComparisonToMinusOneZeroOrOne)
{
    for (const auto &c : kCompares)
        EXPECT_EQ(compare_bounded(c.a, c.b, c.n), c.result) << '"' << c.a << "\" vs \"" << c.b << "\", " << c.n;
}

TEST(RuntimeCompareBounded, StopsAtTheNul)
{
    const char a[] = "abc\0x";
    const char b[] = "abc\0y";
    EXPECT_EQ(compare_bounded(a, b, sizeof a), 0);
}

// Below 0x80 the classes are those of the C locale.
TEST(RuntimeCharClass, AsciiMatchesTheCLocale)
{
    for (int c = 0; c < 0x80; ++c) {
        const uint8_t classes = char_class_table[c];
        EXPECT_EQ((classes & CHAR_CLASS_UPPER) != 0, std::isupper(c) != 0) << c;
        EXPECT_EQ((classes & CHAR_CLASS_LOWER) != 0, std::islower(c) != 0) << c;
        EXPECT_EQ((classes & CHAR_CLASS_DIGIT) != 0, std::isdigit(c) != 0) << c;
        EXPECT_EQ((classes & CHAR_CLASS_CONTROL) != 0, std::iscntrl(c) != 0) << c;
        EXPECT_EQ((classes & CHAR_CLASS_PUNCT) != 0, std::ispunct(c) != 0) << c;
        EXPECT_EQ((classes & CHAR_CLASS_SPACE) != 0, std::isspace(c) != 0) << c;
        EXPECT_EQ((classes & CHAR_CLASS_HEX_LETTER) != 0, std::isxdigit(c) && !std::isdigit(c)) << c;
        EXPECT_EQ((classes & CHAR_CLASS_HARD_SPACE) != 0, c == ' ') << c;
    }
}

struct class_range {
    unsigned first, last;
    uint8_t classes;
};

// The upper half, as ISO 8859-1 has it.
constexpr class_range kUpperHalf[] = {
    {0x80, 0x9f, 0},
    {0xa0, 0xa0, CHAR_CLASS_SPACE | CHAR_CLASS_HARD_SPACE},
    {0xa1, 0xbf, CHAR_CLASS_PUNCT},
    {0xc0, 0xd6, CHAR_CLASS_UPPER},
    {0xd7, 0xd7, CHAR_CLASS_PUNCT},
    {0xd8, 0xde, CHAR_CLASS_UPPER},
    {0xdf, 0xf6, CHAR_CLASS_LOWER},
    {0xf7, 0xf7, CHAR_CLASS_PUNCT},
    {0xf8, 0xff, CHAR_CLASS_LOWER},
};

TEST(RuntimeCharClass, UpperHalfFollowsLatin1)
{
    for (const auto &range : kUpperHalf) {
        for (unsigned c = range.first; c <= range.last; ++c)
            EXPECT_EQ(char_class_table[c], range.classes) << std::hex << c;
    }
}

} // namespace
