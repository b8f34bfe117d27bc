// Device tree files named in the load options, and the firmware's device-tree table.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device_tree_sources.h"
#include "fake_config_table.h"
#include "fake_file_system.h"
#include "libfdt.h"
#include "sources_fixture.h"

namespace {

using namespace fake_uefi;
using namespace sources_test;

constexpr char16_t kWord[] = u"dtb=";
// Length of the word in bytes, not units: four UTF-16 units make 8. The array itself is 10 bytes
// long, because its terminator counts there but is not part of the word to search for.
constexpr uint32_t kWordBytes = 8;
constexpr uint32_t kNoLimit = 0xffffffff;
// Start value of both outputs. After a failed load the tests expect it to be still there, which
// tells "never written" apart from the 0 that a successful load without any bytes stores.
constexpr uint32_t kUntouched = 0xdeadbeef;

struct Load {
  EFI_STATUS status;
  uint32_t address = kUntouched;
  uint32_t size = kUntouched;
};

// The defaults make both limits equal, so each buffer request has a single attempt with no
// fallback. The empty braces keep the member initialisers, so both outputs start as kUntouched.
Load load(uint32_t soft_limit = kNoLimit, uint32_t hard_limit = kNoLimit) {
  Load result{};
  result.status = load_option_files(&loaded_image(), reinterpret_cast<const CHAR16 *>(kWord), kWordBytes,
                                    soft_limit, hard_limit, &result.address, &result.size);
  return result;
}

// The bytes at the load buffer, and the pages handed over to the kernel, as the boot flow keeps them.
std::vector<uint8_t> take_buffer(const Load &result) {
  // A successful load of no bytes has address 0 and no pages to hand over. Call this only after a
  // success: a failed load leaves kUntouched in size, which would be taken for a real length.
  if (result.size == 0) return {};
  // The bytes are copied out after the hand-over, so the pages have to stay readable once they are
  // handed over.
  hand_over_pages(result.address, pages_of(result.size));
  return std::vector<uint8_t>(at(result.address), at(result.address) + result.size);
}

// Refused opens are listed too: the missing file case of SecondFileFails expects its name here.
// Opening the volume adds no entry.
std::vector<std::u16string> opened_names() {
  std::vector<std::u16string> names;
  for (const OpenCall &call : open_calls()) names.push_back(call.name);
  return names;
}

// Counts requests, not successes. A refused request is recorded as well, as BufferLimits shows
// when neither limit has room and both attempts are seen.
size_t page_allocations() {
  size_t count = 0;
  for (const PageCall &call : page_calls()) count += call.allocate ? 1 : 0;
  return count;
}

// How the words of the load options become file names ---------------------------------------

struct NameCase {
  const char *what;
  std::u16string options;
  // Whether a NUL unit follows the options. Without it, the size of the load options is the only
  // thing that ends the last name.
  bool with_nul;
  std::vector<std::u16string> names;  // opened, in order; each one exists and is loaded
};

// Has to stay above kNameCases, whose initialiser builds strings from it: objects in one source
// file are initialised in the order of their definitions.
const std::u16string k255(255, u'x');

// A name ends at a blank, a line feed, a NUL, the end of the options or after 255 units, and the
// search goes on from there. So "dtb=dtb=a" gives the single name "dtb=a", while 255 units
// followed directly by "dtb=b.dtb" give two names. The string with an inner NUL needs its explicit
// length, 5 + 1 + 13 = 19, as a plain literal would be cut off at "quiet".
const NameCase kNameCases[] = {
    {"no options", u"", false, {}},
    {"no word", u"root=/dev/vda console=ttyAMA0", true, {}},
    {"word as the last units", u"quiet dtb=", false, {}},
    {"upper case is another word", u"DTB=board.dtb", true, {}},
    {"one name", u"dtb=board.dtb", true, {u"board.dtb"}},
    {"one name without a NUL", u"dtb=board.dtb", false, {u"board.dtb"}},
    {"leading separators skipped, slashes turned", u"dtb=/dtbs/vendor/board.dtb", true, {u"dtbs\\vendor\\board.dtb"}},
    {"mixed leading separators", u"dtb=\\/\\a/b\\c", true, {u"a\\b\\c"}},
    {"separators inside kept as backslashes", u"dtb=a//b", true, {u"a\\\\b"}},
    {"two names in order", u"dtb=second.dtb quiet dtb=first.dtb", true, {u"second.dtb", u"first.dtb"}},
    {"word inside another word", u"xdtb=inner.dtb", true, {u"inner.dtb"}},
    {"name runs up to a line feed", u"dtb=a.dtb\nb", true, {u"a.dtb"}},
    {"tab and carriage return belong to the name", u"dtb=a\tb\r", true, {u"a\tb\r"}},
    {"word after a NUL is found", std::u16string(u"quiet\0dtb=after.dtb", 19), true, {u"after.dtb"}},
    {"word after a line feed is found", u"quiet\ndtb=after.dtb", true, {u"after.dtb"}},
    {"word after the consumed end of a name", u"dtb=dtb=a", true, {u"dtb=a"}},
    {"name cut at 255 units, search resumes", u"dtb=" + k255 + u"dtb=b.dtb", true, {k255, u"b.dtb"}},
    {"name of 255 units then a blank", u"dtb=" + k255 + u" dtb=b.dtb", true, {k255, u"b.dtb"}},
};

class OptionNames : public SourcesTest, public ::testing::WithParamInterface<NameCase> {};

// Runs one options string through the whole path: names found, files opened, contents joined in
// the order of the names, with nothing printed on success.
TEST_P(OptionNames, OpenedInOrderAndLoadedBackToBack) {
  const NameCase &c = GetParam();
  set_load_options_utf16(c.options, c.with_nul);
  std::vector<uint8_t> expected;
  for (size_t i = 0; i < c.names.size(); ++i) {
    // Length and start value differ by position, so swapped, repeated or missing files change the
    // result. Two names give 100 and 150 bytes, 250 in the joined buffer.
    const std::vector<uint8_t> content = pattern(100 + i * 50, static_cast<uint8_t>(i * 40 + 1));
    add_file(c.names[i], content);
    expected.insert(expected.end(), content.begin(), content.end());
  }

  const Load result = load();
  ASSERT_EQ(result.status, EFI_SUCCESS);
  EXPECT_EQ(opened_names(), c.names);
  for (const OpenCall &call : open_calls()) {
    EXPECT_EQ(call.mode, EFI_FILE_MODE_READ);
    EXPECT_EQ(call.attributes, 0u);
  }
  EXPECT_EQ(result.size, expected.size());
  // No name is still a success, and the address is written as 0 rather than left as kUntouched.
  if (c.names.empty()) {
    EXPECT_EQ(result.address, 0u);
    EXPECT_EQ(calls(Service::HandleProtocol), 0u) << "the volume is only opened for a name";
  }
  EXPECT_EQ(take_buffer(result), expected);
  EXPECT_EQ(output_latin1(), "");
}

INSTANTIATE_TEST_SUITE_P(LoadOptions, OptionNames, ::testing::ValuesIn(kNameCases), CaseName());

// Here a blank follows the word, which makes an empty name that does get opened. A word that ends
// together with the options, as in "quiet dtb=" above, opens nothing.
TEST_F(SourcesTest, EmptyNameIsPassedToOpenAsItStands) {
  // The fake opens the volume's root for it, a directory of no bytes.
  set_load_options_utf16(u"dtb= quiet");
  const Load result = load();
  EXPECT_EQ(result.status, EFI_SUCCESS);
  EXPECT_EQ(opened_names(), std::vector<std::u16string>{u""});
  EXPECT_EQ(result.address, 0u);
  EXPECT_EQ(result.size, 0u);
}

TEST_F(SourcesTest, NullLoadOptionsNameNothing) {
  // The size is not zero on purpose: a check of the size alone would go on to read through the
  // null pointer.
  set_load_options(nullptr, 64);
  const Load result = load();
  EXPECT_EQ(result.status, EFI_SUCCESS);
  EXPECT_EQ(result.address, 0u);
  EXPECT_EQ(result.size, 0u);
}

// The options name an existing file, so without the check on the outputs the load would go on to
// HandleProtocol. Each output is null once while the other one is valid.
TEST_F(SourcesTest, NullOutputsAreRefusedBeforeAnyFirmwareCall) {
  set_load_options_utf16(u"dtb=a.dtb");
  add_file(u"a.dtb", pattern(10, 1));
  uint32_t value = 0;
  EXPECT_EQ(load_option_files(&loaded_image(), reinterpret_cast<const CHAR16 *>(kWord), kWordBytes, kNoLimit,
                              kNoLimit, nullptr, &value),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(load_option_files(&loaded_image(), reinterpret_cast<const CHAR16 *>(kWord), kWordBytes, kNoLimit,
                              kNoLimit, &value, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(calls(Service::HandleProtocol), 0u);
}

// The load buffer ----------------------------------------------------------------------------

TEST_F(SourcesTest, FileThatFitsInTheLastPageIsReadInPlace) {
  set_load_options_utf16(u"dtb=a dtb=b");
  // 5000 bytes take two pages, 8192 bytes, which leaves 3192 free. The 3000 bytes of the second
  // file go there, right behind the first.
  const auto a = pattern(5000, 1), b = pattern(3000, 2);
  add_file(u"a", a);
  add_file(u"b", b);
  const Load result = load();
  ASSERT_EQ(result.status, EFI_SUCCESS);
  EXPECT_EQ(page_allocations(), 1u) << "8000 bytes fit in the two pages of the first file";
  std::vector<uint8_t> expected = a;
  expected.insert(expected.end(), b.begin(), b.end());
  EXPECT_EQ(take_buffer(result), expected);
}

TEST_F(SourcesTest, GrowingBufferCopiesAndReleasesTheOldOne) {
  set_load_options_utf16(u"dtb=a dtb=b dtb=c");
  // The running totals are 100, 5100 and 14100 bytes, which need 1, 2 and 4 pages, so each file
  // outgrows the buffer that the ones before it left.
  const auto a = pattern(100, 1), b = pattern(5000, 2), c = pattern(9000, 3);
  add_file(u"a", a);
  add_file(u"b", b);
  add_file(u"c", c);
  const Load result = load();
  ASSERT_EQ(result.status, EFI_SUCCESS);
  ASSERT_EQ(result.size, 14100u);
  std::vector<uint8_t> expected = a;
  expected.insert(expected.end(), b.begin(), b.end());
  expected.insert(expected.end(), c.begin(), c.end());

  // One page, then two, then four; each old buffer released whole once the files are copied.
  std::vector<std::pair<bool, uint64_t>> calls_seen;
  for (const PageCall &call : page_calls()) calls_seen.push_back({call.allocate, call.pages});
  // The larger buffer is requested before the old one is released, since the old one still holds
  // the files to copy. For a moment both are allocated.
  const std::vector<std::pair<bool, uint64_t>> expected_calls = {{true, 1}, {true, 2}, {false, 1}, {true, 4}, {false, 2}};
  EXPECT_EQ(calls_seen, expected_calls);
  EXPECT_EQ(allocated_ranges().size(), 1u);
  EXPECT_EQ(take_buffer(result), expected);
}

TEST_F(SourcesTest, EmptyFilesAddNothing) {
  // The empty file comes once before any buffer exists and once after the last byte is in. Neither
  // position may cause a request, so the 300 bytes between them account for the one allocation.
  set_load_options_utf16(u"dtb=empty dtb=a dtb=empty");
  add_file(u"empty", std::vector<uint8_t>{});
  const auto a = pattern(300, 9);
  add_file(u"a", a);
  const Load result = load();
  ASSERT_EQ(result.status, EFI_SUCCESS);
  EXPECT_EQ(take_buffer(result), a);
  EXPECT_EQ(page_allocations(), 1u);
}

TEST_F(SourcesTest, OnlyEmptyFilesGiveNoBuffer) {
  set_load_options_utf16(u"dtb=empty");
  add_file(u"empty", std::vector<uint8_t>{});
  const Load result = load();
  EXPECT_EQ(result.status, EFI_SUCCESS);
  EXPECT_EQ(result.address, 0u);
  EXPECT_EQ(result.size, 0u);
  EXPECT_EQ(page_allocations(), 0u);
}

TEST_F(SourcesTest, DirectoryLoadsAsNoBytes) {
  set_load_options_utf16(u"dtb=dtbs");
  // Adding the file also creates the directory it lies in, and the options name that directory,
  // not the file.
  add_file(u"dtbs\\board.dtb", pattern(10, 1));
  const Load result = load();
  EXPECT_EQ(result.status, EFI_SUCCESS);
  EXPECT_EQ(result.size, 0u);
}

TEST_F(SourcesTest, ShortReadsAreContinuedUntilTheFileIsIn) {
  set_load_options_utf16(u"dtb=a");
  FakeFile file;
  file.content = pattern(2500, 4);
  file.read_chunk = 1000;
  add_file(u"a", file);
  const Load result = load();
  ASSERT_EQ(result.status, EFI_SUCCESS);
  // Each request asks for what is still missing: 2500, then 1500, then 500. Once nothing is
  // missing there is no further read to look for the end of the file.
  EXPECT_EQ(read_requests(u"a"), (std::vector<UINTN>{2500, 1500, 500}));
  EXPECT_EQ(take_buffer(result), file.content);
}

// Where the buffer goes: below the soft limit when it is the lower one, with the hard limit as the
// fallback only when the firmware has no room below the soft one. Limits are named, as the fake's
// arena lies wherever the host put it.
enum Limit { kLowLimit, kLowerLimit, kMidArena, kTop };

uint32_t limit_value(Limit limit) {
  switch (limit) {
    case kLowLimit: return 0x1000;   // below the arena: no room
    case kLowerLimit: return 0x3000;  // below the arena too
    // The last byte of the lower half of the arena. Limits are inclusive, hence the minus one.
    case kMidArena: return arena_base() + kArenaBytes / 2 - 1;
    case kTop: return kNoLimit;
  }
  return 0;
}

// The highest address AllocatePages is given for a limit: the last byte of the page below it.
uint64_t asked_for(Limit limit) { return ((uint64_t{limit_value(limit)} + 1) & ~uint64_t{0xfff}) - 1; }

struct LimitCase {
  const char *what;
  Limit soft, hard;
  // Applies to the first request only, so a wrongly made second attempt would get its pages and
  // show up as an extra entry in limits_asked.
  EFI_STATUS fail_first;  // status of the first AllocatePages, 0: none injected
  EFI_STATUS expected;
  std::vector<Limit> limits_asked;  // in order
};

class BufferLimits : public SourcesTest, public ::testing::WithParamInterface<LimitCase> {};

// Compares the complete list of addresses asked for, so an attempt too many, a missing one and a
// wrong order all fail here.
TEST_P(BufferLimits, TriedInOrder) {
  const LimitCase &c = GetParam();
  set_load_options_utf16(u"dtb=a");
  add_file(u"a", pattern(100, 1));
  if (c.fail_first != 0) fail_nth_call(Service::AllocatePages, 1, c.fail_first);
  const Load result = load(limit_value(c.soft), limit_value(c.hard));
  EXPECT_EQ(result.status, c.expected);
  std::vector<uint64_t> asked;
  for (const PageCall &call : page_calls()) {
    if (call.allocate) {
      EXPECT_EQ(call.type, AllocateMaxAddress);
      EXPECT_EQ(call.memory_type, EfiLoaderData);
      asked.push_back(call.address);
    }
  }
  std::vector<uint64_t> expected;
  // Limits are inclusive, while a page has to lie wholly below them. 0x1000 becomes 0xfff because
  // the page starting at 0x1000 reaches beyond the limit, 0x3000 becomes 0x2fff, and 0xffffffff
  // stays as it is.
  for (Limit limit : c.limits_asked) expected.push_back(asked_for(limit));
  EXPECT_EQ(asked, expected);
  if (result.status == EFI_SUCCESS) {
    // The file of 100 bytes takes one page, whose last byte must not lie above the address of the
    // last request, the one that was granted.
    EXPECT_LE(uint64_t{result.address} + kPage - 1, asked.back());
    take_buffer(result);
  } else {
    EXPECT_EQ(result.address, kUntouched);
    // The output is compared whole, so the message appears once even when both limits were tried:
    // the refusal below the soft limit prints nothing by itself.
    EXPECT_EQ(output_latin1(), shown("ERROR: Failed to allocate memory for files\n"));
  }
}

// Only a lack of room leads on to the hard limit. A device error below the soft limit ends the
// load, although the next request would have succeeded. A soft limit that is not below the hard
// one is never asked for.
const LimitCase kLimitCases[] = {
    {"soft below hard is tried first", kMidArena, kTop, 0, EFI_SUCCESS, {kMidArena}},
    {"no room below soft falls back to hard", kLowLimit, kTop, 0, EFI_SUCCESS, {kLowLimit, kTop}},
    {"another failure below soft is final", kMidArena, kTop, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR, {kMidArena}},
    {"soft equal to hard: only hard", kTop, kTop, 0, EFI_SUCCESS, {kTop}},
    {"soft above hard: only hard", kTop, kMidArena, 0, EFI_SUCCESS, {kMidArena}},
    {"no room below either", kLowLimit, kLowerLimit, 0, EFI_OUT_OF_RESOURCES, {kLowLimit, kLowerLimit}},
};

INSTANTIATE_TEST_SUITE_P(Limits, BufferLimits, ::testing::ValuesIn(kLimitCases), CaseName());

// Failures -----------------------------------------------------------------------------------

// The second of two files fails in one way; the first one's pages must be given back, every
// handle closed, and the outputs left as they were.
struct FailureCase {
  const char *what;
  FakeFile second;
  bool missing;  // the second file does not exist
  EFI_STATUS expected;
  std::string message;
};

// Works on its own copy, so kSecond stays intact for the next case. The parameter is a plain
// function pointer, which is why the lambdas passed here cannot capture anything.
FakeFile with(FakeFile file, void (*change)(FakeFile &)) {
  change(file);
  return file;
}
// Its 6000 bytes do not fit behind the first file's 100 in one page, so the buffer has to grow
// before this file can be read. Must stay above kFailureCases, which copies it during
// initialisation.
const FakeFile kSecond = [] {
  FakeFile file;
  file.content = pattern(6000, 5);
  return file;
}();

// The sizes are chosen around the 100 bytes already loaded: 0xffffffff - 99 plus 100 is
// 0x100000000, the first total that no longer fits 32 bits. The size with only a high word added
// would look like a harmless 6000 if it were cut to 32 bits. A reported size of 6001 runs out of
// data after 6000 bytes, which is an end of file and not a short success.
const FailureCase kFailureCases[] = {
    {"missing file", kSecond, true, EFI_NOT_FOUND, "ERROR: Failed to open file: dir\\second.dtb\n"},
    {"open refused", with(kSecond, [](FakeFile &f) { f.open_status = EFI_ACCESS_DENIED; }), false,
     EFI_ACCESS_DENIED, "ERROR: Failed to open file: dir\\second.dtb\n"},
    {"file information refused", with(kSecond, [](FakeFile &f) { f.info_status = EFI_DEVICE_ERROR; }), false,
     EFI_DEVICE_ERROR, "ERROR: Failed to get file info\n"},
    {"read fails", with(kSecond, [](FakeFile &f) { f.read_status = EFI_VOLUME_CORRUPTED; }), false,
     EFI_VOLUME_CORRUPTED, "ERROR: Failed to read file\n"},
    {"file shorter than its size", with(kSecond, [](FakeFile &f) { f.reported_size = 6001; }), false,
     EFI_END_OF_FILE, "ERROR: Failed to read file\n"},
    {"empty file claiming bytes", with(kSecond, [](FakeFile &f) { f.content.clear(); f.reported_size = 6000; }), false, EFI_END_OF_FILE,
     "ERROR: Failed to read file\n"},
    {"read reporting more than asked", with(kSecond, [](FakeFile &f) { f.extra_reported = 1; }), false,
     EFI_DEVICE_ERROR, "ERROR: Failed to read file\n"},
    {"size beyond 32 bits", with(kSecond, [](FakeFile &f) { f.reported_size = 0x100000000ull; }), false,
     EFI_BAD_BUFFER_SIZE, "ERROR: File too large to load\n"},
    {"size with a high word only", with(kSecond, [](FakeFile &f) { f.reported_size = 0x100000000ull + 6000; }),
     false, EFI_BAD_BUFFER_SIZE, "ERROR: File too large to load\n"},
    {"total beyond 32 bits", with(kSecond, [](FakeFile &f) { f.reported_size = 0xffffffffull - 99; }), false,
     EFI_BAD_BUFFER_SIZE, "ERROR: File too large to load\n"},
    // 100 + this is 0xffffffff: it fits 32 bits, but no firmware has the pages.
    {"total of 4 GiB - 1", with(kSecond, [](FakeFile &f) { f.reported_size = 0xffffffffull - 100; }), false,
     EFI_OUT_OF_RESOURCES, "ERROR: Failed to allocate memory for files\n"},
    // Rounded up to pages in 32 bits this total would be 0 and no page would be asked for.
    {"total in the last page below 4 GiB", with(kSecond, [](FakeFile &f) { f.reported_size = 0xfffff001ull - 100; }),
     false, EFI_OUT_OF_RESOURCES, "ERROR: Failed to allocate memory for files\n"},
};

class SecondFileFails : public SourcesTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SecondFileFails, EverythingIsGivenBack) {
  const FailureCase &c = GetParam();
  // The third file exists and would load, so its absence from the opened names shows that the load
  // stops at the first failure. The second name has a leading slash, while the message prints it
  // as it was opened.
  set_load_options_utf16(u"dtb=first.dtb dtb=/dir/second.dtb dtb=third.dtb");
  add_file(u"first.dtb", pattern(100, 1));
  add_file(u"third.dtb", pattern(100, 3));
  if (c.missing) {
    // The directory is there, so the file itself is the only thing missing.
    add_directory(u"dir");
  } else {
    add_file(u"dir\\second.dtb", c.second);
  }

  const Load result = load();
  EXPECT_EQ(result.status, c.expected);
  EXPECT_EQ(result.address, kUntouched);
  EXPECT_EQ(result.size, kUntouched);
  EXPECT_EQ(output_latin1(), shown(c.message));
  EXPECT_EQ(opened_names(), (std::vector<std::u16string>{u"first.dtb", u"dir\\second.dtb"}));
  EXPECT_TRUE(allocated_ranges().empty()) << "pages left allocated";
  EXPECT_EQ(open_file_handles(), 0u);
  // Selects the sizes that exceed 32 bits together with the first file's 100 bytes. The comparison
  // is strict: 0xffffffff - 100 gives a total that still fits, and that case fails later, at the
  // allocation. Files without a set reported_size count as 0 and are skipped.
  if (c.second.reported_size.value_or(0) > 0xffffffffull - 100) {
    EXPECT_TRUE(read_requests(u"dir\\second.dtb").empty()) << "nothing is read of a file that cannot fit";
  }
}

INSTANTIATE_TEST_SUITE_P(Files, SecondFileFails, ::testing::ValuesIn(kFailureCases), CaseName());

// The volume comes before any file, so nothing has been allocated or opened when these calls fail.
TEST_F(SourcesTest, VolumeFailuresEndTheLoadWithTheirStatus) {
  struct {
    bool remove_protocol;
    EFI_STATUS status;
    const char *message;
  } const cases[] = {
      {true, EFI_UNSUPPORTED, "ERROR: Failed to handle fs_proto\n"},
      {false, EFI_MEDIA_CHANGED, "ERROR: Failed to open volume\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    // Clears the fault and the files of the previous round, so each round starts from its own
    // setup.
    reset();
    set_load_options_utf16(u"dtb=a");
    add_file(u"a", pattern(10, 1));
    if (c.remove_protocol) {
      remove_file_system();
    } else {
      file_control(FileCall::OpenVolume).fail_always = true;
      file_control(FileCall::OpenVolume).fail_status = c.status;
    }
    const Load result = load();
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.address, kUntouched);
    EXPECT_EQ(output_latin1(), shown(c.message));
    EXPECT_EQ(page_allocations(), 0u);
    EXPECT_EQ(leak_report(), "");
  }
}

// A failing close does not turn a good load into a failure and does not stop the remaining closes
// either.
TEST_F(SourcesTest, CloseFailuresChangeNothing) {
  set_load_options_utf16(u"dtb=a dtb=b");
  add_file(u"a", pattern(10, 1));
  add_file(u"b", pattern(10, 2));
  file_control(FileCall::Close).fail_always = true;
  const Load result = load();
  EXPECT_EQ(result.status, EFI_SUCCESS);
  EXPECT_EQ(file_control(FileCall::Close).calls, 3u) << "both files and the volume";
  take_buffer(result);
}

// Every firmware call of a two-file load failing in turn: the call's status comes back, with one
// message, the outputs untouched, every handle closed and every page given back.
TEST_F(SourcesTest, EachFirmwareCallFailingInTurn) {
  // Sized so that later calls fail in the middle of the work. The total of 12000 bytes makes the
  // one-page buffer grow to three pages, and the second file arrives in reads of 4000, 4000 and
  // 1000, so a read can fail with part of the file already in.
  auto setup = [] {
    set_load_options_utf16(u"dtb=a dtb=b");
    FakeFile b;
    b.content = pattern(9000, 2);
    b.read_chunk = 4000;
    add_file(u"a", pattern(3000, 1));
    add_file(u"b", b);
  };
  struct Target {
    const char *name;
    ServiceControl &(*control)();
  };
  // Brings the firmware services and the file calls under one signature. The return type has to be
  // spelled out: a deduced one would be a copy, which does not convert to the pointer type and
  // could not arm a fault.
  const Target targets[] = {
      {"HandleProtocol", [] () -> ServiceControl & { return control(Service::HandleProtocol); }},
      {"AllocatePages", [] () -> ServiceControl & { return control(Service::AllocatePages); }},
      {"OpenVolume", [] () -> ServiceControl & { return file_control(FileCall::OpenVolume); }},
      {"Open", [] () -> ServiceControl & { return file_control(FileCall::Open); }},
      {"GetInfo", [] () -> ServiceControl & { return file_control(FileCall::GetInfo); }},
      {"Read", [] () -> ServiceControl & { return file_control(FileCall::Read); }},
  };
  for (const Target &target : targets) {
    reset();
    setup();
    // A run without faults counts how often the target is called, so the loop below follows the
    // loader when its number of calls changes.
    const Load clean = load();
    ASSERT_EQ(clean.status, EFI_SUCCESS);
    take_buffer(clean);
    const uint32_t count = target.control().calls;
    ASSERT_GT(count, 0u) << target.name;
    for (uint32_t n = 1; n <= count; ++n) {
      SCOPED_TRACE(std::string(target.name) + " call " + std::to_string(n));
      reset();
      setup();
      // Armed after reset() and setup(), so that n counts the calls of this load only.
      target.control().fail_nth = n;
      target.control().fail_status = EFI_NO_MEDIA;
      const Load result = load();
      EXPECT_EQ(result.status, EFI_NO_MEDIA);
      EXPECT_EQ(result.address, kUntouched);
      EXPECT_EQ(result.size, kUntouched);
      const std::string output = output_latin1();
      // One line feed means one message: a failure deep in the load must not be reported again on
      // the way out.
      EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
      EXPECT_EQ(leak_report(), "");
    }
  }
}

// The firmware's device tree ------------------------------------------------------------------

std::vector<uint8_t> empty_tree(size_t bytes) {
  std::vector<uint8_t> tree(bytes);
  // libfdt opens the empty tree into the full buffer, so the total size in its header equals
  // bytes. The firmware tree test relies on that when it expects 512. EXPECT is used because
  // ASSERT cannot return from a function that has a result.
  EXPECT_EQ(fdt_create_empty_tree(tree.data(), static_cast<int>(bytes)), 0);
  return tree;
}

TEST_F(SourcesTest, FirmwareTreeWithAValidHeaderIsTaken) {
  std::vector<uint8_t> tree = empty_tree(512);
  add_config_table(kDtbTable, tree.data());
  uint32_t size = kUntouched;
  // The same pointer comes back: the tree is used where the firmware put it, not copied.
  EXPECT_EQ(find_firmware_device_tree(&size), tree.data());
  EXPECT_EQ(size, 512u);
  EXPECT_EQ(output_latin1(), "");
}

TEST_F(SourcesTest, NoFirmwareTreeGivesNullSilently) {
  // The tree itself is valid, so the GUID is the only reason not to take it.
  std::vector<uint8_t> other = empty_tree(256);
  add_config_table(EFI_GUID{0x12345678, 0, 0, {}}, other.data());
  uint32_t size = kUntouched;
  EXPECT_EQ(find_firmware_device_tree(&size), nullptr);
  EXPECT_EQ(size, kUntouched);
  EXPECT_EQ(output_latin1(), "");
}

TEST_F(SourcesTest, FirmwareTreeWithABrokenHeaderIsIgnored) {
  struct {
    const char *what;
    size_t offset;  // a big-endian word of the header
    uint32_t value;
  } const cases[] = {
      {"magic", 0, 0xd00dfeee},
      {"total size below the header", 4, 8},
      {"version below the first supported one", 20, 1},
      {"structure block outside the tree", 8, 0x10000},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    std::vector<uint8_t> tree = empty_tree(512);
    // Header words are big-endian whatever the host is, so the bytes are placed by hand:
    // 0xd00dfeee becomes d0 0d fe ee.
    const uint8_t word[4] = {uint8_t(c.value >> 24), uint8_t(c.value >> 16), uint8_t(c.value >> 8), uint8_t(c.value)};
    std::memcpy(tree.data() + c.offset, word, 4);
    add_config_table(kDtbTable, tree.data());
    uint32_t size = kUntouched;
    EXPECT_EQ(find_firmware_device_tree(&size), nullptr);
    EXPECT_EQ(size, kUntouched);
    // Unlike a missing table, which stays silent, a broken tree is reported. In both cases the
    // result is null and size is not written.
    EXPECT_EQ(output_latin1(), shown("ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n"));
  }
}

}  // namespace
