// The command line from the load options: end marks, UTF-8 lengths, the cut at 1024 bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cmdline.h"
#include "text_test.h"

namespace {

using namespace fake_uefi;

// Stores UTF-16 load options on the fake loaded image, runs load_options_to_cmdline and checks the
// UTF-8 line, the reported length and, for lines that are too long, the console message. Most
// tests go through convert(), which also checks the returned pool block and releases it, so a test
// sees only text and length. The two allocation-failure tests call the function directly, because
// convert() reports a null result as a failure. Tests that loop over several inputs call reset()
// themselves, since the fixture is set up once per test and not per input.
const std::string kTooLong = "EFI stub: ERROR: Command line is too long: truncated to ";

class CommandLine : public text_test::TextTest {
 protected:
  // Converts the loaded image's load options; checks the block and releases it.
  std::string convert(int32_t *length_out = nullptr) {
    // No case expects -7, so a length that was never stored fails the block-size check below.
    int32_t length = -7;
    char *command_line = load_options_to_cmdline(&loaded_image(), &length);
    if (command_line == nullptr) {
      ADD_FAILURE() << "no command line";
      return "<null>";
    }
    const PoolBlock *block = pool_block(command_line);
    EXPECT_NE(block, nullptr);
    // The null check is written out because ASSERT_NE needs a function returning void, and this
    // one returns the text.
    if (block != nullptr) {
      EXPECT_EQ(block->type, EfiLoaderData);
      EXPECT_EQ(block->size, static_cast<size_t>(length));
      // strnlen gives the block's size when it finds no NUL, so a smaller result proves the
      // terminator that the std::string copy below relies on. The text may still be shorter than
      // size - 1, as SurrogateEdges shows.
      EXPECT_LT(strnlen(command_line, block->size), block->size) << "the text ends inside the block";
    }
    std::string text(command_line);
    release_pool_block(command_line);
    if (length_out) *length_out = length;
    return text;
  }
};

TEST_F(CommandLine, NoOrTinyLoadOptionsGiveTheEmptyLine) {
  struct Case {
    bool null_options;
    uint32_t size;
  };
  // A null pointer with size 40 must not be read, and a single byte holds no whole UTF-16 unit.
  // The length is still 1, for the NUL alone.
  const Case cases[] = {{true, 0}, {true, 40}, {false, 0}, {false, 1}};
  for (const Case &c : cases) {
    reset();
    const char bytes[] = {'a'};
    set_load_options(c.null_options ? nullptr : bytes, c.size);
    int32_t length = 0;
    EXPECT_EQ(convert(&length), "");
    EXPECT_EQ(length, 1);
  }
}

TEST_F(CommandLine, EndsAtTheFirstNulOrLineFeed) {
  // The explicit count of 8 keeps the units after the embedded NUL. Built from the pointer alone,
  // the string would end at "a b" and prove nothing about the end mark.
  const std::u16string texts[] = {std::u16string(u"a b\0more", 8), u"a b\nmore"};
  for (const std::u16string &text : texts) {
    reset();
    set_load_options_utf16(text);
    int32_t length = 0;
    EXPECT_EQ(convert(&length), "a b");
    EXPECT_EQ(length, 4);
  }
}

// Load options that do not end in a NUL unit are read up to LoadOptionsSize and no further (the
// fake's block is exactly that size); an odd last byte is ignored.
TEST_F(CommandLine, StopsAtTheEndOfTheOptions) {
  set_load_options_utf16(u"quiet", false);
  EXPECT_EQ(convert(), "quiet");
  const char16_t units[] = {u'a', u'b', u'c'};
  // 5 bytes hold two whole units and half of the third, so 'c' is left out.
  set_load_options(units, 5);
  EXPECT_EQ(convert(), "ab");
}

TEST_F(CommandLine, CarriageReturnBeforeTheLineFeedStays) {
  set_load_options_utf16(u"quiet\r\n");
  EXPECT_EQ(convert(), "quiet\r");
}

TEST_F(CommandLine, ConvertsToUtf8) {
  const char16_t text[] = {u'x', 0x00a0, 0x20ac, 0xd83d, 0xde00, 0xdc00, u'y', 0};
  set_load_options(text, sizeof text);
  int32_t length = 0;
  EXPECT_EQ(convert(&length), "x\xc2\xa0\xe2\x82\xac\xf0\x9f\x98\x80\xef\xbf\xbd" "y");
  // In order: x, U+00A0, U+20AC, the surrogate pair, the lone low surrogate as U+FFFD, y and the
  // NUL, 15 bytes together.
  EXPECT_EQ(length, 1 + 2 + 3 + 4 + 3 + 1 + 1);
}

TEST_F(CommandLine, SurrogateEdges) {
  // A high surrogate as the last unit is dropped.
  const char16_t last_high[] = {u'a', 0xd800};
  set_load_options(last_high, sizeof last_high);
  int32_t length = 0;
  EXPECT_EQ(convert(&length), "a");
  EXPECT_EQ(length, 2);
  // A high surrogate followed by something else counts 3 bytes; at the end of the counted text the
  // engine leaves it out, so the line is 3 bytes shorter than the length says.
  const char16_t high_then_nul[] = {u'a', 0xd800, 0};
  set_load_options(high_then_nul, sizeof high_then_nul);
  EXPECT_EQ(convert(&length), "a");
  EXPECT_EQ(length, 5);
  const char16_t high_then_b[] = {0xd800, u'b', 0};
  set_load_options(high_then_b, sizeof high_then_b);
  // The literal is split because b is a hex digit and would otherwise be read as part of the \xbd
  // escape.
  EXPECT_EQ(convert(&length), "\xef\xbf\xbd" "b");
  EXPECT_EQ(length, 5);
}

// Widens byte by byte, which is right only below 0x80; wider characters are appended from the
// constants below.
std::u16string ascii(const std::string &text) { return std::u16string(text.begin(), text.end()); }

struct CutCase {
  const char *name;
  std::u16string options;
  std::string expected;
  int cut_logged;  // -1: no message
};

// These three must stay above kCuts, whose initializer copies them: namespace-scope objects in one
// source file are initialized in the order of their definitions.
const std::u16string kNbsp(1, char16_t(0x00a0));
const std::u16string kEuro(1, char16_t(0x20ac));
const std::u16string kEmoji = {char16_t(0xd83d), char16_t(0xde00)};

// The limit of 1024 includes the NUL, so 1023 bytes of text fit. With 500 a's, a blank and 523 b's
// the text has 1024, and the line is cut back to the blank at byte 500. Without a blank outside
// quotes nothing is kept and 0 is logged. A wide character counts with all its bytes: 2 + 1018 + 4
// = 1024 is cut at the blank after x, while 2 + 1017 + 4 = 1023 fits.
const CutCase kCuts[] = {
    {"exactly_1023_bytes", ascii(std::string(1023, 'a')), std::string(1023, 'a'), -1},
    {"exactly_1024_bytes_with_blank", ascii(std::string(500, 'a') + " " + std::string(523, 'b')),
     std::string(500, 'a'), 500},
    {"exactly_1024_bytes_without_blank", ascii(std::string(1024, 'a')), "", 0},
    {"blank_at_1023", ascii(std::string(1023, 'a') + " tail"), std::string(1023, 'a'), 1023},
    {"leading_blank_then_2000", ascii(" " + std::string(2000, 'a')), "", 0},
    {"quoted_blanks_never_cut",
     ascii("one two \"" + std::string(600, 'q') + " " + std::string(600, 'r') + "\" end"), "one two", 7},
    {"odd_quotes_stop_later_cuts", ascii("a \"b " + std::string(1100, 'c') + " d"), "a", 1},
    {"two_byte_character_reaches_the_limit", ascii("x " + std::string(1020, 'a')) + kNbsp, "x", 1},
    {"three_byte_character_reaches_the_limit", ascii("x " + std::string(1019, 'a')) + kEuro, "x", 1},
    {"four_byte_character_reaches_the_limit", ascii("x " + std::string(1018, 'a')) + kEmoji, "x", 1},
    {"four_byte_character_fits", ascii("x " + std::string(1017, 'a')) + kEmoji,
     "x " + std::string(1017, 'a') + "\xf0\x9f\x98\x80", -1},
    {"no_break_space_is_no_blank", ascii("ab") + kNbsp + ascii(std::string(1100, 'c')), "", 0},
    {"tab_is_a_blank", ascii("ab\t" + std::string(1100, 'c')), "ab", 2},
    {"line_feed_before_the_limit", ascii(std::string(10, 'a') + "\n" + std::string(2000, 'b')),
     std::string(10, 'a'), -1},
};

class CutTable : public CommandLine, public ::testing::WithParamInterface<CutCase> {};

TEST_P(CutTable, CutsAtTheLastBlankOutsideQuotes) {
  const CutCase &c = GetParam();
  set_load_options_utf16(c.options);
  int32_t length = 0;
  EXPECT_EQ(convert(&length), c.expected);
  // The length is that of the shortened line plus its NUL, not that of the original options.
  EXPECT_EQ(length, static_cast<int32_t>(c.expected.size() + 1));
  EXPECT_LE(length, 1024);
  if (c.cut_logged < 0) {
    EXPECT_EQ(output_latin1(), "");
  } else {
    EXPECT_EQ(output_latin1(), kTooLong + std::to_string(c.cut_logged) + " bytes\r\n");
  }
}

// The row name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Limits, CutTable, ::testing::ValuesIn(kCuts),
                         [](const ::testing::TestParamInfo<CutCase> &info) { return info.param.name; });

TEST_F(CommandLine, MessageShowsEvenWhenQuiet) {
  // 4 is the level that the word quiet sets; messages of error level still show there.
  stub_settings.log_level = 4;
  set_load_options_utf16(ascii(std::string(1100, 'a')));
  convert();
  EXPECT_EQ(output_latin1(), kTooLong + "0 bytes\r\n");
}

TEST_F(CommandLine, FailedAllocationGivesNullAndKeepsTheLength) {
  set_load_options_utf16(u"quiet");
  fail_nth_call(Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  int32_t length = -7;
  EXPECT_EQ(load_options_to_cmdline(&loaded_image(), &length), nullptr);
  // The length is stored only on success; the caller's -7 survives the failure.
  EXPECT_EQ(length, -7);
}

TEST_F(CommandLine, FailedAllocationAfterTheCutMessage) {
  set_load_options_utf16(ascii(std::string(1100, 'a')));
  fail_nth_call(Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  int32_t length = -7;
  EXPECT_EQ(load_options_to_cmdline(&loaded_image(), &length), nullptr);
  // The message is out although the allocation failed, so the cut is decided and reported before
  // the block is requested.
  EXPECT_EQ(output_latin1(), kTooLong + "0 bytes\r\n");
}

TEST_F(CommandLine, AdjustLoadOptionsLeavesBothUnchanged) {
  int units = 0;
  VOID *options = &units;
  UINT32 size = 42;
  adjust_load_options(&options, &size);
  EXPECT_EQ(options, &units);
  EXPECT_EQ(size, 42u);
}

}  // namespace
