// Console output: levels against log_level, the message buffer, UTF-8 to UTF-16 and the batches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console.h"
#include "text_test.h"

namespace {

using namespace fake_uefi;

class Console : public text_test::TextTest {};

std::u16string units(std::initializer_list<char16_t> list) { return std::u16string(list); }

TEST_F(Console, InfoMessageIsPrefixedAndCounted) {
  EXPECT_EQ(stub_log(LEVEL_INFO "Exiting boot services...\n"), 25);
  ASSERT_EQ(output_calls().size(), 2u);
  EXPECT_EQ(output_calls()[0], u"EFI stub: ");
  EXPECT_EQ(output_calls()[1], u"Exiting boot services...\r\n");
}

// Which levels show at which log_level; messages without a level and continuations never get the
// prefix and show whenever log_level is not negative.
TEST_F(Console, LevelsAgainstLogLevel) {
  struct Case {
    const char *format;
    int32_t log_level;
    const char *shown;  // null: suppressed
  };
  const Case cases[] = {
      {LEVEL_DEBUG "DEBUG: x\n", 7, nullptr},
      {LEVEL_DEBUG "DEBUG: x\n", 10, "EFI stub: DEBUG: x\r\n"},
      {LEVEL_INFO "i\n", 7, "EFI stub: i\r\n"},
      {LEVEL_INFO "i\n", 4, nullptr},
      {LEVEL_WARNING "WARNING: w\n", 4, nullptr},
      {LEVEL_WARNING "WARNING: w\n", 7, "EFI stub: WARNING: w\r\n"},
      {LEVEL_ERROR "ERROR: e\n", 4, "EFI stub: ERROR: e\r\n"},
      {LEVEL_ERROR "ERROR: e\n", 3, nullptr},
      {LEVEL_MARKER "0" "zero", 1, "EFI stub: zero"},
      {LEVEL_MARKER "0" "zero", 0, nullptr},
      {LEVEL_MARKER "5" "five", 6, "EFI stub: five"},
      {LEVEL_ERROR "e", -1, nullptr},
      {"plain\n", 4, "plain\r\n"},
      {"plain\n", 0, "plain\r\n"},
      {"plain\n", -1, nullptr},
      {LEVEL_CONTINUE "more", 0, "more"},
      {LEVEL_CONTINUE "more", -1, nullptr},
      {"\x01" "8x", 7, "\x01" "8x"},
      {"\x01" "Ax", 7, "\x01" "Ax"},
      {"\x01", 7, "\x01"},
  };
  for (const Case &c : cases) {
    reset();
    stub_settings.log_level = c.log_level;
    int32_t result = stub_log(c.format);
    std::string shown = output_latin1();
    if (c.shown == nullptr) {
      EXPECT_EQ(result, 0) << c.format << " at " << c.log_level;
      EXPECT_EQ(shown, "") << c.format << " at " << c.log_level;
    } else {
      EXPECT_EQ(shown, c.shown) << c.format << " at " << c.log_level;
    }
  }
}

// A suppressed message reads none of its arguments: a pointer that must not be touched is passed.
TEST_F(Console, SuppressedMessageReadsNoArgument) {
  EXPECT_EQ(stub_log(LEVEL_DEBUG "DEBUG: %s\n", reinterpret_cast<const char *>(1)), 0);
  EXPECT_TRUE(output_calls().empty());
}

TEST_F(Console, EmptyLeveledMessageWritesOnlyThePrefix) {
  EXPECT_EQ(stub_log(LEVEL_INFO), 0);
  ASSERT_EQ(output_calls().size(), 1u);
  EXPECT_EQ(output_calls()[0], u"EFI stub: ");
}

TEST_F(Console, FormatsArguments) {
  EXPECT_EQ(stub_log(LEVEL_ERROR "ERROR: %s at 0x%x\n", "load", 0x1000u), 22);
  EXPECT_EQ(output_latin1(), "EFI stub: ERROR: load at 0x1000\r\n");
}

// An error message says and returns what the leveled form with its prefix says, also where the
// prefix pushes the text to or past the 255-byte limit, and is suppressed at the same levels.
TEST_F(Console, ErrorMessageMatchesTheLeveledForm) {
  struct Case {
    size_t text_bytes;
    int32_t log_level;
  };
  const Case cases[] = {{3, 4}, {3, 3}, {3, -1}, {248, 7}, {249, 7}, {300, 7}};
  for (const Case &c : cases) {
    const std::string text(c.text_bytes, 'e');
    reset();
    stub_settings.log_level = c.log_level;
    const int32_t leveled = stub_log(LEVEL_ERROR "ERROR: %s", text.c_str());
    const std::string leveled_shown = output_latin1();
    reset();
    stub_settings.log_level = c.log_level;
    EXPECT_EQ(stub_error("%s", text.c_str()), leveled) << c.text_bytes << " at " << c.log_level;
    EXPECT_EQ(output_latin1(), leveled_shown) << c.text_bytes << " at " << c.log_level;
  }
}

// UTF-16 text formatted into UTF-8 comes back to the console as the same units.
TEST_F(Console, WideTextRoundTrips) {
  const char16_t text[] = {u'x', 0x00e9, 0x20ac, 0xd83d, 0xde00, 0};
  EXPECT_EQ(stub_log("%ls\n", text), 11);
  EXPECT_EQ(output_text(), units({u'x', 0x00e9, 0x20ac, 0xd83d, 0xde00, 0x0d, 0x0a}));
}

// A multi-byte character cut by the 255-byte limit comes out byte by byte.
TEST_F(Console, CharacterCutByTheLimitComesOutByteByByte) {
  std::string text = std::string(254, 'a') + "\xc3\xa9";
  EXPECT_EQ(stub_log("%s", text.c_str()), -1);
  std::u16string shown = output_text();
  ASSERT_GE(shown.size(), 256u);
  EXPECT_EQ(shown[253], u'a');
  EXPECT_EQ(shown[254], char16_t(0x00c3));
  EXPECT_EQ(shown.substr(255), u"[Message truncated]\r\n");
}

TEST_F(Console, MessageOf255BytesFitsAndOf256IsTruncated) {
  std::string fits(255, 'm');
  EXPECT_EQ(stub_log("%s", fits.c_str()), 255);
  EXPECT_EQ(output_latin1(), fits);

  reset();
  std::string longer(256, 'm');
  EXPECT_EQ(stub_log("%s", longer.c_str()), -1);
  EXPECT_EQ(output_latin1(), fits + "[Message truncated]\r\n");
}

TEST_F(Console, LongMessageGoesOutInBatchesThenTheNotice) {
  std::string text(300, 'a');
  EXPECT_EQ(stub_log("%s", text.c_str()), -1);
  ASSERT_EQ(output_calls().size(), 4u);
  EXPECT_EQ(output_calls()[0].size(), 126u);
  EXPECT_EQ(output_calls()[1].size(), 126u);
  EXPECT_EQ(output_calls()[2].size(), 3u);
  EXPECT_EQ(output_calls()[3], u"[Message truncated]\r\n");
}

TEST_F(Console, LineFeedBecomesCarriageReturnAndLineFeedInOneWrite) {
  console_write_utf8("a\nb");
  ASSERT_EQ(output_calls().size(), 1u);
  EXPECT_EQ(output_calls()[0], units({u'a', 0x0d, 0x0a, u'b'}));
}

TEST_F(Console, EmptyTextWritesNothing) {
  console_write_utf8("");
  EXPECT_EQ(calls(Service::OutputString), 0u);
}

// Batch sizes: 300 ASCII bytes; a line feed arriving with 125 units pending; a surrogate pair
// arriving with 125 pending (the pair stays in one write).
TEST_F(Console, BatchSizes) {
  struct Case {
    std::string text;
    std::vector<size_t> sizes;
  };
  const Case cases[] = {
      {std::string(300, 'a'), {126, 126, 48}},
      {std::string(126, 'a'), {126}},
      {std::string(127, 'a'), {126, 1}},
      {std::string(125, 'a') + "\n" + "b", {127, 1}},
      {std::string(125, 'a') + "\xf0\x9f\x98\x80" + "b", {127, 1}},
      {std::string(124, 'a') + "\n" + "b", {126, 1}},
  };
  for (const Case &c : cases) {
    reset();
    console_write_utf8(c.text.c_str());
    std::vector<size_t> sizes;
    for (const std::u16string &call : output_calls()) sizes.push_back(call.size());
    EXPECT_EQ(sizes, c.sizes) << c.text.size() << " bytes";
  }
}

// UTF-8 decoding: valid sequences, and every broken one byte by byte as the unit of the same number.
TEST_F(Console, Utf8Sequences) {
  struct Case {
    std::string bytes;
    std::u16string expected;
  };
  const Case cases[] = {
      {"\xc3\xa9", units({0x00e9})},
      {"\xc3" "A", units({0x00c3, u'A'})},
      {"\xc0\x80", units({0x00c0, 0x0080})},
      {"\xed\xa0\x80", units({0x00ed, 0x00a0, 0x0080})},
      {"\xf0\x9f\x98\x80", units({0xd83d, 0xde00})},
      {"\xf4\x90\x80\x80", units({0x00f4, 0x0090, 0x0080, 0x0080})},
      {"\xff", units({0x00ff})},
      {"\xe2\x82\xac", units({0x20ac})},
      {"\xef\xbf\xbf", units({0xffff})},
      {"\xf4\x8f\xbf\xbf", units({0xdbff, 0xdfff})},
      {"\xe0\x9f\xbf", units({0x00e0, 0x009f, 0x00bf})},
      {"\xf0\x8f\xbf\xbf", units({0x00f0, 0x008f, 0x00bf, 0x00bf})},
      {"\x80", units({0x0080})},
      {"\xbf" "a", units({0x00bf, u'a'})},
      {"\xf8\x88\x80\x80\x80", units({0x00f8, 0x0088, 0x0080, 0x0080, 0x0080})},
      {"\xe2\x82", units({0x00e2, 0x0082})},
      {"\x01", units({0x0001})},
  };
  for (const Case &c : cases) {
    reset();
    console_write_utf8(c.bytes.c_str());
    EXPECT_EQ(output_text(), c.expected) << testing::PrintToString(c.bytes);
    EXPECT_EQ(output_calls().size(), 1u);
  }
}

// A sequence cut by the NUL: the check stops there and reads nothing beyond it (the text is a heap
// block of exactly its bytes).
TEST_F(Console, SequenceCutByTheEndReadsNothingBeyond) {
  std::unique_ptr<char[]> text(new char[3]{'\xf0', '\x9f', '\0'});
  console_write_utf8(text.get());
  EXPECT_EQ(output_text(), units({0x00f0, 0x009f}));
}

TEST_F(Console, RefusedWriteIsDroppedAndOutputGoesOn) {
  fail_nth_call(Service::OutputString, 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(stub_log(LEVEL_INFO "still here\n"), 11);
  EXPECT_EQ(output_latin1(), "still here\r\n");
  EXPECT_EQ(calls(Service::OutputString), 2u);
}

TEST_F(Console, Utf16WriterReturnsTheFirmwareStatus) {
  EXPECT_EQ(console_write_utf16(u"x"), EFI_SUCCESS);
  fail_nth_call(Service::OutputString, 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(console_write_utf16(u"y"), EFI_DEVICE_ERROR);
  EXPECT_EQ(output_text(), u"x");
}

TEST_F(Console, FirmwareWithoutConsoleOutputIsNoCrash) {
  system_table().ConOut = nullptr;
  EXPECT_EQ(console_write_utf16(u"x"), EFI_UNSUPPORTED);
  EXPECT_EQ(stub_log(LEVEL_ERROR "ERROR: nowhere to show\n"), 23);
}

}  // namespace
