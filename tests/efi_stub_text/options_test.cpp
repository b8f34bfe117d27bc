// Boot options: the command-line table, the word splitter, comma lists and the option toolkit.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "options.h"
#include "text_test.h"

namespace text_test {
// Applies whole command lines with apply_boot_options and compares the globals stub_settings and
// video_request with what each line should leave, then tests the word splitter, the comma-list
// lookup and the number parsers by themselves. The two snapshots here are taken during static
// initialization, before a test can change the globals, and serve as the defaults that later tests
// compare with or restore. Table rows write a double quote as Q, which quotes() turns back before
// the call. The parser tests mostly check two things together: the value and how far the text
// pointer moved.
const StubSettings settings_at_load = stub_settings;
const VideoRequest video_request_at_load = video_request;
}  // namespace text_test

namespace {

using namespace fake_uefi;
using text_test::settings_at_load;

class Options : public text_test::TextTest {};

// Reads only the snapshots, so it needs no fixture and does not depend on which tests ran before
// it.
TEST(StubSettingsAtLoad, HoldTheDefaults) {
  EXPECT_EQ(settings_at_load.log_level, 7);
  EXPECT_EQ(settings_at_load.nokaslr, 1);
  EXPECT_EQ(settings_at_load.efi_extra_flag, 0);
  EXPECT_EQ(settings_at_load.noinitrd, 0);
  EXPECT_EQ(settings_at_load.nochunk, 0);
  EXPECT_EQ(settings_at_load.novamap, 0);
  EXPECT_EQ(settings_at_load.disable_early_pci_dma, 0);
  EXPECT_EQ(text_test::video_request_at_load.kind, video_request_none);
}

// Settings that a command line leaves; fields not named keep their values at load.
struct Expected {
  int32_t log_level = 7;
  uint8_t noinitrd = 0;
  uint8_t nochunk = 0;
  uint8_t novamap = 0;
  uint8_t disable_early_pci_dma = 0;
  uint32_t video_kind = video_request_none;
};

struct CommandLineCase {
  std::string command_line;  // Q stands for a double quote
  Expected expected;
};

// Replaces each capital Q, so a row cannot use that letter for itself.
std::string quotes(std::string text) {
  for (char &c : text) {
    if (c == 'Q') c = '"';
  }
  return text;
}

// Words act from left to right, so of quiet (4) and efi=debug (10) the later one sets the level.
// An efi= value, even an empty one, first clears novamap and nochunk from earlier words, while
// disable_early_pci_dma survives; a bare efi clears nothing. Within one list
// no_disable_early_pci_dma wins in either order. quiet and noinitrd ignore their values, so
// noinitrd=0 still sets 1. A bare -- ends the options, but --=x does not. Names are
// case-sensitive.
const CommandLineCase kCommandLines[] = {
    {"", {}},
    {" \t \r ", {}},
    {"quiet efi=debug", {.log_level = 10}},
    {"efi=debug quiet", {.log_level = 4}},
    {"efi=novamap efi=debug", {.log_level = 10, .novamap = 0}},
    {"efi=disable_early_pci_dma efi=debug", {.log_level = 10, .disable_early_pci_dma = 1}},
    {"efi=disable_early_pci_dma,no_disable_early_pci_dma", {.disable_early_pci_dma = 0}},
    {"efi=no_disable_early_pci_dma,disable_early_pci_dma", {.disable_early_pci_dma = 0}},
    {"efi=disable_early_pci_dma efi=novamap", {.novamap = 1, .disable_early_pci_dma = 1}},
    {"efi=novamap efi=", {.novamap = 0}},
    {"efi=novamap efi", {.novamap = 1}},
    {"efi=novamap2", {}},
    {"efi=xnovamap", {}},
    {"efi=NOVAMAP", {}},
    {"efi= novamap", {}},
    {"efi=debug,novamap", {.log_level = 10, .novamap = 1}},
    {"efi=novamap,,debug", {.log_level = 10, .novamap = 1}},
    {"efi=nochunk", {.nochunk = 1}},
    {"efi=nochunk efi=debug", {.log_level = 10, .nochunk = 0}},
    {"nokaslr=0 quiet=no noinitrd=0", {.log_level = 4, .noinitrd = 1}},
    {"Quiet NOINITRD", {}},
    {"quiet -- noinitrd", {.log_level = 4, .noinitrd = 0}},
    {"--=x noinitrd", {.noinitrd = 1}},
    {"video=efifb:auto", {.video_kind = video_request_auto}},
    {"video=efifb:", {.video_kind = video_request_none}},
    {"video=efifb", {}},
    {"video=vesafb:auto", {}},
    {"video", {}},
    {"video=efifb:list video=efifb:auto", {.video_kind = video_request_auto}},
    {"video=efifb:auto video=efifb:list", {.video_kind = video_request_list}},
    {"=quiet", {}},
    {"QquietQ", {.log_level = 4}},
    {"Qefi=novamapQ", {.novamap = 1}},
    {"efi=Qnovamap,debugQ", {.log_level = 10, .novamap = 1}},
    {"x=Qa bQ noinitrd", {.noinitrd = 1}},
    {"quiet\tnoinitrd", {.log_level = 4, .noinitrd = 1}},
    {"quiet\rnoinitrd", {.log_level = 4, .noinitrd = 1}},
    {"quiet\xc2\xa0noinitrd", {.log_level = 7, .noinitrd = 1}},
    {"Qquiet noinitrdQ", {}},
    {"  quiet  ", {.log_level = 4}},
    {"noinitrd\r", {.noinitrd = 1}},
};

// Joins the shared fixture with the parameter interface, since TestWithParam would bring its own
// base class in place of Options.
class CommandLineTable : public Options, public ::testing::WithParamInterface<CommandLineCase> {};

TEST_P(CommandLineTable, SetsTheSettings) {
  const CommandLineCase &c = GetParam();
  std::string text = quotes(c.command_line);
  std::string before = text;
  ASSERT_EQ(apply_boot_options(text.c_str()), EFI_SUCCESS);
  EXPECT_EQ(text, before) << "the command line itself is only read";
  EXPECT_EQ(stub_settings.log_level, c.expected.log_level);
  EXPECT_EQ(stub_settings.noinitrd, c.expected.noinitrd);
  EXPECT_EQ(stub_settings.nochunk, c.expected.nochunk);
  EXPECT_EQ(stub_settings.novamap, c.expected.novamap);
  EXPECT_EQ(stub_settings.disable_early_pci_dma, c.expected.disable_early_pci_dma);
  // Expected has no field for this one because no row changes it, not even the one with nokaslr=0.
  EXPECT_EQ(stub_settings.nokaslr, 1);
  EXPECT_EQ(video_request.kind, c.expected.video_kind);
  // One block is taken and released for each line, the empty one included; only a null line does
  // without.
  EXPECT_EQ(calls(Service::AllocatePool), 1u);
  EXPECT_EQ(calls(Service::FreePool), 1u);
}

INSTANTIATE_TEST_SUITE_P(Words, CommandLineTable, ::testing::ValuesIn(kCommandLines),
                         [](const ::testing::TestParamInfo<CommandLineCase> &info) {
                           return "line_" + std::to_string(info.index);
                         });

TEST_F(Options, NullCommandLineChangesNothingAndAllocatesNothing) {
  EXPECT_EQ(apply_boot_options(nullptr), EFI_SUCCESS);
  EXPECT_EQ(calls(Service::AllocatePool), 0u);
  // Comparing the whole struct also covers fields that Expected does not list, such as
  // efi_extra_flag.
  EXPECT_EQ(memcmp(&stub_settings, &settings_at_load, sizeof stub_settings), 0);
}

TEST_F(Options, FailedCopyReturnsItsStatusAndChangesNothing) {
  fail_nth_call(Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  // The line holds three words that would each change a setting, so a line applied in part would
  // show.
  EXPECT_EQ(apply_boot_options("quiet noinitrd efi=novamap"), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(memcmp(&stub_settings, &settings_at_load, sizeof stub_settings), 0);
}

TEST_F(Options, EfiValueClearsTheExtraFlag) {
  stub_settings.efi_extra_flag = 1;
  // The function returns 1 when the flag is 0, and 0 when it is set.
  EXPECT_EQ(efi_extra_flag_clear(), 0);
  apply_boot_options("efi=debug");
  EXPECT_EQ(stub_settings.efi_extra_flag, 0);
  EXPECT_EQ(efi_extra_flag_clear(), 1);
  stub_settings.efi_extra_flag = 1;
  // Without a value the word efi leaves the flag alone.
  apply_boot_options("efi");
  EXPECT_EQ(stub_settings.efi_extra_flag, 1);
}

// Only the first 1023 bytes are read: "quiet" ending at byte 1023 counts, one byte later it is cut.
TEST_F(Options, ReadsAtMost1023Bytes) {
  // 1018 + 5 = 1023, so the last letter is the last byte read. With 1019 blanks only "quie" is
  // seen, which is no option.
  std::string inside = std::string(1018, ' ') + "quiet";
  ASSERT_EQ(apply_boot_options(inside.c_str()), EFI_SUCCESS);
  EXPECT_EQ(stub_settings.log_level, 4);

  // Without this the level would still be 4 from the first half.
  stub_settings = settings_at_load;
  std::string beyond = std::string(1019, ' ') + "quiet";
  ASSERT_EQ(apply_boot_options(beyond.c_str()), EFI_SUCCESS);
  EXPECT_EQ(stub_settings.log_level, 7);
}

// The word splitter --------------------------------------------------------------------------

struct SplitCase {
  std::string word;
  std::string param;
  // nullopt stands for a null value pointer, which differs from an empty value: a bare "a" has
  // none, while "a=" followed by a lone quote has an empty one.
  std::optional<std::string> value;
  std::string rest;
};

// An = in first place belongs to the name, and otherwise the first = separates. A quote that opens
// the word or the value is dropped, together with one that ends the word; a quote elsewhere stays
// in the text but still protects blanks, so a=bQc dQ is one word. An unclosed quote reaches to the
// end of the line.
const SplitCase kSplits[] = {
    {"=quiet", "=quiet", std::nullopt, ""},
    {"=a=b", "=a", "b", ""},
    {"a=b=c", "a", "b=c", ""},
    {"QquietQ", "quiet", std::nullopt, ""},
    {"efi=Qnovamap,debugQ", "efi", "novamap,debug", ""},
    {"Qefi=novamapQ", "efi", "novamap", ""},
    {"x=Qa bQ noinitrd", "x", "a b", "noinitrd"},
    {"Qa bQ=c", "a bQ", "c", ""},
    {"a=bQc dQ", "a", "bQc dQ", ""},
    {"QQ", "", std::nullopt, ""},
    {"Q", "", std::nullopt, ""},
    {"a=Q", "a", "", ""},
    {"a= b", "a", "", "b"},
    {"a   b", "a", std::nullopt, "b"},
    {"Qa b", "a b", std::nullopt, ""},
    {"Q=x", "=x", std::nullopt, ""},
    {"a=\"b\" c", "a", "b", "c"},
    {"a\x0b" "b", "a", std::nullopt, "b"},
};

TEST(SplitNextParam, Words) {
  for (const SplitCase &c : kSplits) {
    std::string text = quotes(c.word);
    // The splitter takes writable text, and the name and value it returns point into it, so each
    // row gets its own copy with a NUL added.
    std::vector<char> writable(text.begin(), text.end());
    writable.push_back(0);
    char *param = nullptr;
    // Starts as a non-null pointer, so rows without a value prove that the splitter stored null.
    char *value = reinterpret_cast<char *>(1);
    char *next = split_next_param(writable.data(), &param, &value);
    EXPECT_EQ(std::string(param), quotes(c.param)) << c.word;
    if (c.value) {
      ASSERT_NE(value, nullptr) << c.word;
      EXPECT_EQ(std::string(value), quotes(*c.value)) << c.word;
    } else {
      EXPECT_EQ(value, nullptr) << c.word;
    }
    // The returned pointer is already past the blanks before the next word; after the last word it
    // points to an empty string and is not null.
    EXPECT_EQ(std::string(next), c.rest) << c.word;
  }
}

TEST(SkipBlank, StopsAtTheFirstNonBlankOrTheNul) {
  // The single byte 0xa0 counts as a blank. In UTF-8 a no-break space begins with 0xc2, which does
  // not, so skipping stops at once there; the splitter, however, breaks the word after the 0xc2.
  const char text[] = " \t\n\v\f\r\xa0x";
  EXPECT_EQ(skip_blank(text), text + 7);
  const char blanks[] = "   ";
  EXPECT_EQ(skip_blank(blanks), blanks + 3);
  const char utf8_space[] = "\xc2\xa0";
  EXPECT_EQ(skip_blank(utf8_space), utf8_space);
}

TEST(OptionListHas, WholeItemsOnly) {
  struct Case {
    const char *list;
    const char *word;
    int expected;
  };
  // Empty items between commas are passed over, but a blank is part of its item. An item that
  // merely ends in the word is no match, which keeps no_disable_early_pci_dma from switching its
  // opposite on.
  const Case cases[] = {
      {"novamap", "novamap", 1},        {"debug,novamap", "novamap", 1}, {"novamap,debug", "novamap", 1},
      {"novamap2", "novamap", 0},       {"xnovamap", "novamap", 0},      {"nova", "novamap", 0},
      {"", "novamap", 0},               {",,novamap,", "novamap", 1},    {"NOVAMAP", "novamap", 0},
      {"no_disable_early_pci_dma", "disable_early_pci_dma", 0},
      {" novamap", "novamap", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(option_list_has(c.list, c.word), c.expected) << c.list;
}

// The option toolkit --------------------------------------------------------------------------

TEST(ParseSignedNumber, SignAndBase) {
  const char *end = nullptr;
  const char *text = "-0x10z";
  // Base 0 takes the base from the prefix, so 0x10 is 16; the end pointer is left at the z.
  EXPECT_EQ(parse_signed_number(text, &end, 0), -16);
  EXPECT_EQ(end, text + 5);
  // The value wraps to 32 bits instead of being limited to the largest int.
  EXPECT_EQ(parse_signed_number("4294967295", nullptr, 10), -1);
  EXPECT_EQ(parse_signed_number("-2147483648", nullptr, 10), INT32_MIN);
  text = "-";
  // A lone sign gives 0, yet the end pointer has moved past it.
  EXPECT_EQ(parse_signed_number(text, &end, 10), 0);
  EXPECT_EQ(end, text + 1);
}

TEST(TakeIntItem, Results) {
  struct Case {
    const char *text;
    int result;
    int32_t value;
    size_t advance;
  };
  // The result tells what follows the number: 0 for no number, 1 for the end or another character,
  // 2 for a comma, which is consumed, 3 for a minus sign, which is left for the caller to read as
  // a range. Empty text leaves the value at 99, while x stores 0.
  const Case cases[] = {
      {"", 0, 99, 0},      {"12", 1, 12, 2},    {"12,3", 2, 12, 3}, {"-7,", 2, -7, 3},
      {"5-9", 3, 5, 1},    {"x", 0, 0, 0},      {"-x", 0, 0, 1},    {"0x1f;", 1, 31, 4},
  };
  for (const Case &c : cases) {
    const char *text = c.text;
    int32_t value = 99;
    EXPECT_EQ(take_int_item(&text, &value), c.result) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(text, c.text + c.advance) << c.text;
  }
  const char *null_text = nullptr;
  EXPECT_EQ(take_int_item(&null_text, nullptr), 0);
  const char *start = "3,4";
  const char *text = start;
  // With a null value pointer the number is skipped, and the comma with it.
  EXPECT_EQ(take_int_item(&text, nullptr), 2);
  EXPECT_EQ(text, start + 2);
}

std::vector<int32_t> int_list(const char *text, int32_t slots, const char **stop = nullptr) {
  // Element 0 is written even with 0 slots, so the vector has at least one. -99 shows which
  // elements were left alone.
  std::vector<int32_t> values(slots == 0 ? 1 : slots, -99);
  const char *end = take_int_list(text, slots, values.data());
  if (stop) *stop = end;
  return values;
}

TEST(TakeIntList, ListsAndRanges) {
  using V = std::vector<int32_t>;
  // Element 0 holds the count and the values follow, so n slots have room for n - 1 values.
  EXPECT_EQ(int_list("1,2,3", 5), (V{3, 1, 2, 3, -99}));
  EXPECT_EQ(int_list("1,2,3,4,5,6", 4), (V{3, 1, 2, 3}));
  EXPECT_EQ(int_list("2-5", 8), (V{4, 2, 3, 4, 5, -99, -99, -99}));
  EXPECT_EQ(int_list("2-5,9", 8), (V{5, 2, 3, 4, 5, 9, -99, -99}));
  // Members of a range that did not fit still count.
  EXPECT_EQ(int_list("1-10", 4), (V{9, 1, 2, 3}));
  // A range whose end lies below its start ends the list without counting the start.
  EXPECT_EQ(int_list("1,5-3,7", 6), (V{1, 1, 5, -99, -99, -99}));
  EXPECT_EQ(int_list("", 3), (V{0, -99, -99}));
  // Element 1 becomes 0 because reading an item stores 0 even when no digits are found; the count
  // stays 0.
  EXPECT_EQ(int_list("x", 3), (V{0, 0, -99}));
  const char *stop = nullptr;
  const char *text = "4,5;rest";
  std::vector<int32_t> values(4, -99);
  stop = take_int_list(text, 4, values.data());
  EXPECT_EQ(values, (V{2, 4, 5, -99}));
  EXPECT_EQ(stop, text + 3);
  // Without a slot count every value lands in element 0, which ends as the count.
  EXPECT_EQ(int_list("7,8,9", 0), (V{3}));
}

TEST(TakeIntList, HugeRangeStaysInsideTheSlots) {
  std::vector<int32_t> values(3, -99);
  // The range has 2^32 members but only two value slots, so the expansion must stop storing at the
  // last slot.
  take_int_list("-2147483648-2147483647", 3, values.data());
  EXPECT_EQ(values[1], INT32_MIN);
  EXPECT_EQ(values[2], INT32_MIN + 1);
  // A range that carries the index past INT32_MAX: it must end the list, not wrap to a negative
  // element. Element 0 counts the range's members below its end.
  std::vector<int32_t> wide(3, -99);
  take_int_list("0-2147483647,5", 3, wide.data());
  EXPECT_EQ(wide, (std::vector<int32_t>{INT32_MAX, 0, 1}));
}

TEST(ParseSizeSuffixed, Suffixes) {
  struct Case {
    const char *text;
    uint64_t value;
    size_t used;
  };
  // Each suffix multiplies by a further 1024, from K (2^10) to E (2^60), in either case. The
  // number follows its prefix, so 010 is octal 8. An unknown suffix such as X is not consumed, but
  // a K without digits is, giving 0.
  const Case cases[] = {
      {"4K", 4096, 2},           {"4k", 4096, 2},          {"2M", 2ull << 20, 2},    {"1g", 1ull << 30, 2},
      {"3T", 3ull << 40, 2},     {"1P", 1ull << 50, 2},    {"1E", 1ull << 60, 2},    {"0x10M", 16ull << 20, 5},
      {"12", 12, 2},             {"12X", 12, 2},           {"K", 0, 1},              {"010", 8, 3},
  };
  for (const Case &c : cases) {
    const char *end = nullptr;
    EXPECT_EQ(parse_size_suffixed(c.text, &end), c.value) << c.text;
    EXPECT_EQ(end, c.text + c.used) << c.text;
  }
  // The end pointer is optional.
  EXPECT_EQ(parse_size_suffixed("1K", nullptr), 1024u);
}

}  // namespace
