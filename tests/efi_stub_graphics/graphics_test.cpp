// Graphics output and the screen description table against the fake firmware.
#include "graphics.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_config_table.h"
#include "fake_events.h"
#include "fake_graphics.h"
#include "fake_uefi.h"
#include "options.h"
#include "video.h"

namespace {

using fake_uefi::GraphicsMode;
using fake_uefi::GraphicsOutput;
using fake_uefi::Service;

// Held as uint32_t rather than the enum's type, so that the case tables can mix these with values
// outside the enum, such as 7 and 0xffffffff.
constexpr uint32_t kRgb = PixelRedGreenBlueReserved8BitPerColor;
constexpr uint32_t kBgr = PixelBlueGreenRedReserved8BitPerColor;
constexpr uint32_t kMask = PixelBitMask;
constexpr uint32_t kBlt = PixelBltOnly;

// Without gaps these masks span bits 0 to 23, so the depth is 24; the 565 set below ends at bit
// 15, so its depth is 16.
constexpr EFI_PIXEL_BITMASK kMasks888 = {0x00ff0000, 0x0000ff00, 0x000000ff, 0};
constexpr EFI_PIXEL_BITMASK kMasks565 = {0xf800, 0x07e0, 0x001f, 0};

// Leaves out the last member, the pixels per scan line, which only some record cases set: 832 for
// a width of 800 there. Without it a line is as long as the mode is wide.
GraphicsMode mode(uint32_t width, uint32_t height, uint32_t format, EFI_PIXEL_BITMASK masks = {}) {
  return {width, height, format, masks};
}

// The console text of a message: each line feed after a carriage return, leveled ones prefixed.
std::string shown(const std::string &text, bool leveled) {
  std::string out = leveled ? "EFI stub: " : "";
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

class GraphicsTest : public fake_uefi::FakeUefiTest {
 protected:
  // The request and the settings are globals that outlive a test, so they are put back here. At
  // log level 7 an unexpected error line reaches the console, which is what gives the checks for
  // empty output their meaning.
  void SetUp() override {
    FakeUefiTest::SetUp();
    video_request = {};
    stub_settings.log_level = 7;
  }

  // Runs the graphics step as the boot flow does: the size query, the record, the configuration, and
  // on failure the removal. The record that stays is released at the end by `finish`.
  EFI_STATUS run_step() {
    // Zero bytes and no buffer make this a pure size query, so EFI_BUFFER_TOO_SMALL is the answer
    // that means handles exist. Any other status ends the step before a record is allocated.
    UINTN bytes = 0;
    EFI_STATUS status = boot_services()->LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr,
                                                      &bytes, nullptr);
    if (status != EFI_BUFFER_TOO_SMALL) return status;
    record = create_screen_description_table();
    if (record == nullptr) return EFI_OUT_OF_RESOURCES;
    // The byte count from the size query is handed on and bounds the handle buffer that the
    // configuration allocates for itself.
    status = configure_graphics_output(record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, bytes);
    if (status != EFI_SUCCESS) {
      remove_screen_description_table(record);
      // Cleared because the removal has released the block; TearDown would otherwise remove it a
      // second time.
      record = nullptr;
    }
    return status;
  }

  // Checks that the table still points at the step's record, removes it, and then demands that
  // nothing is left under the GUID. A test that creates its own table leaves `record` null and has
  // to remove that table itself, or the second check fails.
  void TearDown() override {
    if (record != nullptr) {
      EXPECT_EQ(fake_uefi::config_table(SCREEN_DESCRIPTION_TABLE_GUID), record);
      remove_screen_description_table(record);
    }
    EXPECT_EQ(fake_uefi::config_table(SCREEN_DESCRIPTION_TABLE_GUID), nullptr);
    FakeUefiTest::TearDown();
  }

  screen_description *record = nullptr;
};

// Choice of the output ---------------------------------------------------------------------------

struct OutputCase {
  const char *name;
  struct Output {
    // The format of mode 0, the current one. The test gives each output a usable second mode as
    // well, which must not rescue an output whose current mode is unusable.
    uint32_t current_format;
    bool console;
  };
  std::vector<Output> outputs;
  // Counted over the whole walk, not per output. The first usable output takes call 1 for its
  // graphics protocol and call 2 for the console check.
  uint32_t failing_handle_protocol;  // the Nth HandleProtocol call fails; 0: none
  int described;                     // index of the output described; -1: none (EFI_NOT_FOUND)
};

// Lets gtest print the case's name in a failure instead of the raw bytes of the struct.
void PrintTo(const OutputCase &c, std::ostream *os) { *os << c.name; }

// The rule behind the table: the first usable output that is a console wins, otherwise the first
// usable one. A format is usable below PixelBltOnly (3) as a signed number, so 0xffffffff counts
// as -1 and passes while 7 does not. In the last case call 2 fails, output 0 is not recognised as
// the console and stays only a fallback; output 1 is no console either, so output 0 is described.
const OutputCase kOutputCases[] = {
    {"OnlyTheSecondIsTheConsole", {{kBgr, false}, {kBgr, true}}, 0, 1},
    {"NeitherIsTheConsole", {{kBgr, false}, {kRgb, false}}, 0, 0},
    {"BothAreConsolesTheFirstWins", {{kRgb, true}, {kBgr, true}}, 0, 0},
    {"ConsoleWithBltOnlyModeIsPassedOver", {{kBlt, true}, {kBgr, false}}, 0, 1},
    {"OnlyBltOnly", {{kBlt, true}}, 0, -1},
    {"FormatAboveBltOnlyIsUnusable", {{7, true}, {kMask, false}}, 0, 1},
    {"NegativeFormatIsUsable", {{0xffffffffu, false}}, 0, 0},
    {"FailedLookupPassesTheHandleOver", {{kBgr, true}, {kBgr, false}}, 1, 1},
    {"FailedConsoleLookupMakesAFallback", {{kBgr, true}, {kBgr, false}}, 2, 0},
};

class OutputChoice : public GraphicsTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(OutputChoice, DescribesThePreferredUsableOutput) {
  const OutputCase &c = GetParam();
  for (size_t i = 0; i < c.outputs.size(); ++i) {
    // A usable mode beside the current one changes nothing: only the current mode counts.
    fake_uefi::add_graphics_output({mode(800, 600, c.outputs[i].current_format), mode(1024, 768, kBgr)}, 0,
                                   c.outputs[i].console, 0x10000000ull * (i + 1));
  }
  if (c.failing_handle_protocol != 0) {
    fake_uefi::fail_nth_call(Service::HandleProtocol, c.failing_handle_protocol, EFI_DEVICE_ERROR);
  }
  const EFI_STATUS status = run_step();
  if (c.described < 0) {
    EXPECT_EQ(status, EFI_NOT_FOUND);
    EXPECT_EQ(record, nullptr);
  } else {
    ASSERT_EQ(status, EFI_SUCCESS);
    // The frame base tells which output was chosen: output 0 lies at 0x10000000, output 1 at
    // 0x20000000, so index 1 expects 0x10000000 * 2.
    EXPECT_EQ(record->frame_base_low, 0x10000000u * (c.described + 1));
  }
  EXPECT_EQ(fake_uefi::output_latin1(), "");
}

// gtest builds the test's name from the case's name, so names must be unique within a table and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Graphics, OutputChoice, ::testing::ValuesIn(kOutputCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(GraphicsTest, ConsoleOutputEndsTheWalk) {
  fake_uefi::add_graphics_output({mode(800, 600, kBgr)}, 0, true);
  fake_uefi::add_graphics_output({mode(800, 600, kBgr)}, 0, true);
  ASSERT_EQ(run_step(), EFI_SUCCESS);
  // The first handle's two lookups; the second handle is never asked.
  EXPECT_EQ(fake_uefi::calls(Service::HandleProtocol), 2u);
}

TEST_F(GraphicsTest, NoGraphicsOutputHandleGivesNoTable) {
  // The size query itself answers EFI_NOT_FOUND here, so the step returns before it creates a
  // record, and no pool block is ever asked for.
  EXPECT_EQ(run_step(), EFI_NOT_FOUND);
  EXPECT_EQ(fake_uefi::pool_allocations(), 0u);
  EXPECT_EQ(fake_uefi::output_latin1(), "");
}

// Failures of the firmware around the choice: each returns its status quietly, nothing stays.
struct FailureCase {
  const char *name;
  Service service;
  uint32_t nth;  // counted from the call of configure_graphics_output
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

const FailureCase kFailureCases[] = {
    {"HandleBuffer", Service::AllocatePool, 1},
    {"HandleLookup", Service::LocateHandle, 1},
};

class ConfigureFailure : public GraphicsTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ConfigureFailure, ReturnsTheStatusQuietly) {
  fake_uefi::add_graphics_output({mode(800, 600, kBgr)}, 0, true);
  // Created before the failure is armed, so that the first AllocatePool to fail is the one for the
  // handle buffer and not this record. The test cannot go through run_step, whose own size query
  // would use up the LocateHandle failure.
  screen_description *table = create_screen_description_table();
  ASSERT_NE(table, nullptr);
  fake_uefi::fail_nth_call(GetParam().service, GetParam().nth, EFI_OUT_OF_RESOURCES);
  // The 4 is what the size query would have given: one handle of 32 bits.
  EXPECT_EQ(configure_graphics_output(table, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, 4), EFI_OUT_OF_RESOURCES);
  // In the HandleLookup case the handle buffer has already been allocated when the lookup fails,
  // so a count of one also proves that the buffer was released.
  EXPECT_EQ(fake_uefi::pool_live_blocks(), 1u) << "only the record may remain";
  remove_screen_description_table(table);
  EXPECT_EQ(fake_uefi::output_latin1(), "");
}

INSTANTIATE_TEST_SUITE_P(Graphics, ConfigureFailure, ::testing::ValuesIn(kFailureCases),
                         [](const auto &info) { return std::string(info.param.name); });

// At namespace scope because the replacement LocateHandle below must convert to a plain function
// pointer, and a lambda with captures cannot.
EFI_HANDLE only_handle = nullptr;

TEST_F(GraphicsTest, ReportedHandleBytesBeyondTheBufferAreNotRead) {
  // The output is deliberately not the console: a console would end the walk at the first handle,
  // and a walk that trusted the reported size would go unnoticed.
  only_handle = fake_uefi::add_graphics_output({mode(800, 600, kBgr)}, 0, false, 0x20000000).handle();
  // A firmware that fills the one handle it was given room for and claims sixteen on success.
  boot_services()->LocateHandle = [](EFI_LOCATE_SEARCH_TYPE, const EFI_GUID *, VOID *, UINTN *size,
                                     EFI_HANDLE *buffer) -> EFI_STATUS {
    // Serves both calls of the step. The size query comes with 0 bytes and is told the size of one
    // handle; the second call has room for exactly that and gets the handle.
    if (*size < sizeof(EFI_HANDLE)) {
      *size = sizeof(EFI_HANDLE);
      return EFI_BUFFER_TOO_SMALL;
    }
    buffer[0] = only_handle;
    *size = 16 * sizeof(EFI_HANDLE);
    return EFI_SUCCESS;
  };
  ASSERT_EQ(run_step(), EFI_SUCCESS);
  EXPECT_EQ(record->frame_base_low, 0x20000000u);
}

// Creating and removing the record ---------------------------------------------------------------

TEST_F(GraphicsTest, RecordIsZeroedRuntimePoolInstalledUnderItsGuid) {
  screen_description *table = create_screen_description_table();
  ASSERT_NE(table, nullptr);
  const fake_uefi::PoolBlock *block = fake_uefi::pool_block(table);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->size, 64u);
  // Runtime services data is kept after boot services end, so the kernel can still read the record
  // through the configuration table.
  EXPECT_EQ(block->type, EfiRuntimeServicesData);
  const std::vector<uint8_t> zeros(64, 0);
  EXPECT_EQ(std::memcmp(table, zeros.data(), 64), 0);
  // Spelled out instead of using SCREEN_DESCRIPTION_TABLE_GUID, so that a wrong value in that
  // constant makes the lookup fail.
  const EFI_GUID expected = {0xe03fc20a, 0x85dc, 0x406e, {0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95}};
  EXPECT_EQ(fake_uefi::config_table(expected), table);
  remove_screen_description_table(table);
  EXPECT_EQ(fake_uefi::config_table_entries(), 0u);
  EXPECT_EQ(fake_uefi::calls(Service::FreePool), 1u);
}

TEST_F(GraphicsTest, FailedAllocationOrInstallationGivesNoRecord) {
  for (Service service : {Service::AllocatePool, Service::InstallConfigurationTable}) {
    SCOPED_TRACE(fake_uefi::service_name(service));
    // Each round needs a fresh firmware, since the failure armed and the counts of the previous
    // round would carry over.
    fake_uefi::reset();
    fake_uefi::fail_nth_call(service, 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(create_screen_description_table(), nullptr);
    // When the installation is what fails, the record's block already exists, so no live block
    // means that it was released again.
    EXPECT_EQ(fake_uefi::pool_live_blocks(), 0u);
    EXPECT_EQ(fake_uefi::config_table_entries(), 0u);
  }
}

TEST_F(GraphicsTest, RemovingNoRecordDoesNothing) {
  remove_screen_description_table(nullptr);
  EXPECT_EQ(fake_uefi::calls(Service::InstallConfigurationTable), 0u);
  EXPECT_EQ(fake_uefi::calls(Service::FreePool), 0u);
}

// Choice of the mode --------------------------------------------------------------------------------

const std::vector<GraphicsMode> kModes = {
    mode(640, 480, kBgr),               // 0
    mode(800, 600, kBgr),               // 1
    mode(1024, 768, kRgb),              // 2
    mode(1024, 768, kBgr),              // 3
    mode(1280, 1024, kBlt),             // 4
    mode(800, 600, kMask, kMasks888),   // 5: depth 24
    mode(1024, 768, kMask, kMasks565),  // 6: depth 16
};

// Sets area against depth: 480000 pixels at 32 bits and 786432 at 16. Mode 0 has more bits in all
// (15360000 against 12582912), so a choice by frame size instead of area would wrongly keep it.
const std::vector<GraphicsMode> kLargeShallowAndSmallDeep = {
    mode(800, 600, kBgr),
    mode(1024, 768, kMask, kMasks565),
};

VideoRequest none() { return {}; }
VideoRequest by_number(uint32_t number) { return {video_request_mode, {number}, 0, 0, 0}; }
// A format of -1 and a depth of 0 match anything. In kModes, 1024x768 alone fits modes 2, 3 and 6
// and takes 2; adding kBgr leaves 3, and adding depth 16 leaves 6.
VideoRequest resolution(uint32_t width, uint32_t height, int32_t format = -1, uint8_t depth = 0) {
  return {video_request_resolution, {width}, height, format, depth};
}
VideoRequest largest() { return {video_request_auto, {0}, 0, 0, 0}; }

struct ModeCase {
  const char *name;
  VideoRequest request;
  uint32_t current;
  std::vector<uint32_t> failing_queries;
  bool set_mode_fails;
  // The mode expected after the step, which is also the one the record must describe. When the
  // request cannot be met it equals `current`.
  uint32_t in_force;
  const char *message;  // the one error line, or ""
  // The SetMode calls expected, failed ones included. Empty when the request is refused or the
  // current mode already fulfils it.
  std::vector<uint32_t> set_modes;
  const std::vector<GraphicsMode> *modes = &kModes;
};

void PrintTo(const ModeCase &c, std::ostream *os) { *os << c.name; }

// In the second case the query of mode 1 would fail, which shows that asking for the current mode
// by number is settled without a query. For the automatic choice, modes 2, 3 and 6 share the
// largest usable area, 786432; mode 4 is larger but blt-only. Depth then drops mode 6 (16 against
// 32), and the first of the rest wins unless the current mode is among them: from mode 3 it stays
// 3, from mode 6 it becomes 2.
const ModeCase kModeCases[] = {
    {"NoneKeepsTheCurrentMode", none(), 1, {}, false, 1, "", {}},
    {"NumberOfTheCurrentModeChangesNothing", by_number(1), 1, {1}, false, 1, "", {}},
    {"NumberIsSet", by_number(3), 1, {}, false, 3, "", {3}},
    {"NumberAtMaxModeIsInvalid", by_number(7), 1, {}, false, 1, "ERROR: Requested mode is invalid\n", {}},
    {"HugeNumberIsInvalid", by_number(0xffffffffu), 1, {}, false, 1, "ERROR: Requested mode is invalid\n", {}},
    {"NumberWhoseQueryFails", by_number(2), 1, {2}, false, 1, "ERROR: Couldn't get mode information\n", {}},
    {"NumberOfABltOnlyMode", by_number(4), 1, {}, false, 1, "ERROR: Invalid PixelFormat\n", {}},
    {"FailedSetModeLeavesTheModeInForce", by_number(3), 1, {}, true, 1, "ERROR: Failed to set requested mode\n", {3}},
    {"ResolutionTakesTheFirstMatch", resolution(1024, 768), 1, {}, false, 2, "", {2}},
    {"ResolutionWithFormat", resolution(1024, 768, kBgr), 1, {}, false, 3, "", {3}},
    {"ResolutionWithDepth", resolution(1024, 768, -1, 16), 1, {}, false, 6, "", {6}},
    {"ResolutionWithDepthOfABitMaskMode", resolution(800, 600, -1, 24), 1, {}, false, 5, "", {5}},
    {"ResolutionWithDepth32OfTheCurrentMode", resolution(800, 600, -1, 32), 1, {}, false, 1, "", {}},
    {"CurrentModeFulfilsTheResolution", resolution(800, 600), 5, {}, false, 5, "", {}},
    {"ResolutionPassesOverFailedQueries", resolution(1024, 768), 1, {2}, false, 3, "", {3}},
    {"ResolutionOfABltOnlyMode", resolution(1280, 1024), 1, {}, false, 1, "ERROR: Couldn't find requested mode\n", {}},
    {"ResolutionOfNoMode", resolution(640, 480, kRgb), 1, {}, false, 1, "ERROR: Couldn't find requested mode\n", {}},
    {"AutoTakesTheLargestArea", largest(), 1, {}, false, 2, "", {2}},
    {"AutoTakesTheGreaterDepthOfEqualAreas", largest(), 6, {}, false, 2, "", {2}},
    {"AutoKeepsTheCurrentAmongEquals", largest(), 3, {}, false, 3, "", {}},
    {"AutoPassesOverFailedQueries", largest(), 1, {2}, false, 3, "", {3}},
    {"AutoPrefersAreaToDepth", largest(), 0, {}, false, 1, "", {1}, &kLargeShallowAndSmallDeep},
};

class ModeChoice : public GraphicsTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeChoice, SetsAndDescribesTheChosenMode) {
  const ModeCase &c = GetParam();
  GraphicsOutput &output = fake_uefi::add_graphics_output(*c.modes, c.current, true);
  output.failing_queries = c.failing_queries;
  if (c.set_mode_fails) output.set_mode.fail_always = true;
  video_request = c.request;
  // The step succeeds even when the request is invalid or SetMode fails: a bad request costs an
  // error line, never the screen description.
  ASSERT_EQ(run_step(), EFI_SUCCESS);
  EXPECT_EQ(output.mode.Mode, c.in_force);
  EXPECT_EQ(output.set_mode_calls, c.set_modes);
  EXPECT_EQ(record->frame_width, (*c.modes)[c.in_force].width);
  EXPECT_EQ(record->frame_height, (*c.modes)[c.in_force].height);
  EXPECT_EQ(fake_uefi::output_latin1(), *c.message == 0 ? "" : shown(c.message, true));
}

INSTANTIATE_TEST_SUITE_P(Graphics, ModeChoice, ::testing::ValuesIn(kModeCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Filling the record --------------------------------------------------------------------------------

struct RecordCase {
  const char *name;
  GraphicsMode mode;
  uint64_t frame_base;
  // line_length is in bytes and counts the pixels per scan line, not the width: 832 pixels of 4
  // bytes give 3328 for a width of 800.
  uint16_t width, height, bits_per_pixel, line_length;
  // Line length times height, using the line length as stored in its 16 bits.
  uint32_t frame_size;
  uint8_t sizes[4];      // red, green, blue, reserved
  uint8_t positions[4];
  // Bit 0 is set in every case; bit 1 joins it when the frame base needs more than 32 bits, giving
  // 3.
  uint32_t capabilities;
};

void PrintTo(const RecordCase &c, std::ostream *os) { *os << c.name; }

// For bit masks the bits per pixel are the sum of the four sizes, not the span: red and reserved
// of 8 bits each give 16, hence 640 * 2 = 1280 bytes a line. Masks without bits give 0 and so an
// empty frame. In the last case 20000 pixels make 80000 bytes, stored as 14464, and the frame size
// follows from that: 14464 * 2 = 28928. The width 70000 is stored as 4464.
const RecordCase kRecordCases[] = {
    {"Rgb", {800, 600, kRgb, {}, 832}, 0x80000000, 800, 600, 32, 3328, 3328 * 600, {8, 8, 8, 8}, {0, 8, 16, 24}, 1},
    {"Bgr", {1024, 768, kBgr}, 0x80000000, 1024, 768, 32, 4096, 4096 * 768, {8, 8, 8, 8}, {16, 8, 0, 24}, 1},
    {"FrameBufferAboveFourGiB", {640, 480, kBgr}, 0x120000000ull, 640, 480, 32, 2560, 2560 * 480, {8, 8, 8, 8},
     {16, 8, 0, 24}, 3},
    {"BitMask888", {800, 600, kMask, kMasks888}, 0x80000000, 800, 600, 24, 2400, 2400 * 600, {8, 8, 8, 0},
     {16, 8, 0, 0}, 1},
    {"BitMask565", {1024, 768, kMask, kMasks565}, 0x80000000, 1024, 768, 16, 2048, 2048 * 768, {5, 6, 5, 0},
     {11, 5, 0, 0}, 1},
    {"BitMaskRedAndReservedOnly", {640, 480, kMask, {0xff, 0, 0, 0xff000000}}, 0x80000000, 640, 480, 16, 1280,
     1280 * 480, {8, 0, 0, 8}, {0, 0, 0, 24}, 1},
    {"BitMaskWithoutBits", {640, 480, kMask, {}}, 0x80000000, 640, 480, 0, 0, 0, {0, 0, 0, 0}, {0, 0, 0, 0}, 1},
    {"FieldsKeptTo16Bits", {70000, 2, kBgr, {}, 20000}, 0x80000000, 70000 & 0xffff, 2, 32, 80000 & 0xffff,
     (80000 & 0xffff) * 2, {8, 8, 8, 8}, {16, 8, 0, 24}, 1},
};

class RecordFill : public GraphicsTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(RecordFill, DescribesTheModeInForce) {
  const RecordCase &c = GetParam();
  fake_uefi::add_graphics_output({c.mode}, 0, true, c.frame_base);
  ASSERT_EQ(run_step(), EFI_SUCCESS);

  screen_description expected;
  // The comparison below runs over raw bytes, so the bytes that no assignment here touches must be
  // zero too.
  std::memset(&expected, 0, sizeof expected);
  expected.display_type = 0x70;
  expected.frame_width = c.width;
  expected.frame_height = c.height;
  expected.bits_per_pixel = c.bits_per_pixel;
  expected.frame_base_low = static_cast<uint32_t>(c.frame_base);
  expected.frame_size = c.frame_size;
  expected.line_length = c.line_length;
  expected.red_size = c.sizes[0];
  expected.green_size = c.sizes[1];
  expected.blue_size = c.sizes[2];
  expected.reserved_size = c.sizes[3];
  expected.red_position = c.positions[0];
  expected.green_position = c.positions[1];
  expected.blue_position = c.positions[2];
  expected.reserved_position = c.positions[3];
  expected.fixed_one = 1;
  expected.capabilities = c.capabilities;
  // The base is split over two fields: 0x120000000 is stored as 0x20000000 in the low one and 1
  // here.
  expected.frame_base_high = static_cast<uint32_t>(c.frame_base >> 32);
  const auto *got = reinterpret_cast<const uint8_t *>(record);
  const auto *want = reinterpret_cast<const uint8_t *>(&expected);
  // Comparing every byte also catches a write to a field that should have stayed zero, and the
  // message gives its offset.
  for (size_t i = 0; i < sizeof expected; ++i) EXPECT_EQ(got[i], want[i]) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Graphics, RecordFill, ::testing::ValuesIn(kRecordCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The mode list -------------------------------------------------------------------------------------

const std::vector<GraphicsMode> kListModes = {
    mode(640, 480, kBgr),              mode(800, 600, kRgb), mode(1280, 1024, kBlt), mode(800, 600, kMask, kMasks888),
    mode(1, 1, kMask, {}),             mode(320, 200, 7),    mode(1024, 768, kBgr),
};

// The heading counts all seven modes, but mode 6 has no line because the test makes its query
// fail. Mode 4 is usable with empty masks, so its depth is 0 and nothing follows the dash; an
// unknown format such as 7 shows as xxx.
const char kListing[] =
    "Available graphics modes are 0-6\n"
    "  * = current mode\n"
    "  - = unusable mode\n"
    "Mode   0   : Resolution 640x480-bgr\n"
    "Mode   1 * : Resolution 800x600-rgb\n"
    "Mode   2  -: Resolution 1280x1024-blt\n"
    "Mode   3   : Resolution 800x600-24\n"
    "Mode   4   : Resolution 1x1-\n"
    "Mode   5  -: Resolution 320x200-xxx\n"
    "\nPress any key to continue (or wait 10 seconds)\n";

struct ListCase {
  const char *name;
  bool con_in;
  bool key;
  Service failing;  // Service::Count: none
  bool pause;       // the error line and the fixed pause follow
  uint64_t elapsed_microseconds;
};

void PrintTo(const ListCase &c, std::ostream *os) { *os << c.name; }

// Both the time-out and the pause take ten seconds; they differ in how. The time-out runs on the
// timer event without an error line, the pause is one Stall call after it. A key that is signalled
// but cannot be read leads to the full pause, not to an early return.
const ListCase kListCases[] = {
    {"KeyEndsTheWaitAtOnce", true, true, Service::Count, false, 0},
    {"TimeOutAfterTenSeconds", true, false, Service::Count, false, 10000000},
    {"NoConInPausesTenSeconds", false, false, Service::Count, true, 10000000},
    {"FailedTimerPausesTenSeconds", true, false, Service::SetTimer, true, 10000000},
    {"FailedKeyReadPausesTenSeconds", true, true, Service::ReadKeyStroke, true, 10000000},
};

class ModeList : public GraphicsTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ModeList, ListsEveryQueriedModeWaitsAndKeepsTheMode) {
  const ListCase &c = GetParam();
  GraphicsOutput &output = fake_uefi::add_graphics_output(kListModes, 1, true);
  output.failing_queries = {6};
  if (!c.con_in) fake_uefi::system_table().ConIn = nullptr;
  if (c.key) fake_uefi::push_key({0, u'x'});
  if (c.failing != Service::Count) fake_uefi::fail_every_call(c.failing, EFI_DEVICE_ERROR);
  video_request = {video_request_list, {0}, 0, 0, 0};
  ASSERT_EQ(run_step(), EFI_SUCCESS);

  // The listing carries no level prefix while the error line does, hence the two different calls
  // of `shown`.
  std::string expected = shown(kListing, false);
  if (c.pause) expected += shown("ERROR: Unable to read key, continuing in 10 seconds\n", true);
  EXPECT_EQ(fake_uefi::output_latin1(), expected);
  EXPECT_EQ(fake_uefi::elapsed_microseconds(), c.elapsed_microseconds);
  EXPECT_EQ(fake_uefi::stall_calls(), c.pause ? std::vector<UINTN>{10000000} : std::vector<UINTN>{});
  // Listing only informs: the current mode 1 stays in force without a SetMode call, and the record
  // describes its width of 800.
  EXPECT_EQ(output.mode.Mode, 1u);
  EXPECT_TRUE(output.set_mode_calls.empty());
  EXPECT_EQ(record->frame_width, 800);
}

INSTANTIATE_TEST_SUITE_P(Graphics, ModeList, ::testing::ValuesIn(kListCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(GraphicsTest, ListWithTheLogLevelOffShowsOnlyTheFixedLines) {
  fake_uefi::add_graphics_output({mode(640, 480, kBgr)}, 0, true);
  // Set after SetUp, which chose 7. The heading and the mode lines are subject to the level and
  // vanish; the legend and the key prompt are printed regardless of it.
  stub_settings.log_level = -1;
  video_request = {video_request_list, {0}, 0, 0, 0};
  ASSERT_EQ(run_step(), EFI_SUCCESS);
  EXPECT_EQ(fake_uefi::output_latin1(),
            shown("  * = current mode\n  - = unusable mode\n\nPress any key to continue (or wait 10 seconds)\n", false));
}

// Waiting for a key ---------------------------------------------------------------------------------

struct WaitCase {
  const char *name;
  bool con_in;
  bool key;
  Service failing;  // Service::Count: none
  EFI_STATUS result;
  // CloseEvent calls expected: none when no event came into being, because ConIn is missing or
  // CreateEvent failed, and one on every path after that.
  uint32_t closes;
};

void PrintTo(const WaitCase &c, std::ostream *os) { *os << c.name; }

const WaitCase kWaitCases[] = {
    {"KeyIsRead", true, true, Service::Count, EFI_SUCCESS, 1},
    {"TimeOut", true, false, Service::Count, EFI_TIMEOUT, 1},
    {"NoConIn", false, true, Service::Count, EFI_UNSUPPORTED, 0},
    {"CreateEventFails", true, true, Service::CreateEvent, EFI_DEVICE_ERROR, 0},
    {"SetTimerFails", true, true, Service::SetTimer, EFI_DEVICE_ERROR, 1},
    {"WaitForEventFails", true, true, Service::WaitForEvent, EFI_DEVICE_ERROR, 1},
    {"ReadKeyStrokeFails", true, true, Service::ReadKeyStroke, EFI_DEVICE_ERROR, 1},
};

class KeyWait : public GraphicsTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(KeyWait, GivesTheFirstFailureOrTheWaitsOutcomeAndClosesItsTimer) {
  const WaitCase &c = GetParam();
  if (!c.con_in) fake_uefi::system_table().ConIn = nullptr;
  if (c.key) fake_uefi::push_key({0x17, u'q'});
  if (c.failing != Service::Count) fake_uefi::fail_every_call(c.failing, EFI_DEVICE_ERROR);
  EFI_INPUT_KEY key = {};
  // The largest 32-bit wait is used so that the conversion to 100-ns units overflows 32 bits:
  // 4294967295 * 10 is 42949672950, which would be cut to 4294967286.
  EXPECT_EQ(wait_key_or_timeout(0xffffffffu, &key), c.result);
  EXPECT_EQ(fake_uefi::calls(Service::CloseEvent), c.closes);
  EXPECT_EQ(fake_uefi::calls(Service::CreateEvent), c.con_in ? 1u : 0u);
  if (c.result == EFI_SUCCESS) {
    EXPECT_EQ(key.ScanCode, 0x17);
    EXPECT_EQ(key.UnicodeChar, u'q');
  }
  // A SetTimer call that is made to fail is still recorded with its arguments, so only a missing
  // ConIn or a failed CreateEvent skips this check.
  if (c.con_in && c.failing != Service::CreateEvent) {
    ASSERT_EQ(fake_uefi::timer_calls().size(), 1u);
    EXPECT_EQ(fake_uefi::timer_calls()[0].type, TimerRelative);
    EXPECT_EQ(fake_uefi::timer_calls()[0].trigger, 42949672950ull) << "microseconds as 100-ns units, in 64 bits";
  }
  if (c.con_in && c.failing != Service::CreateEvent && c.failing != Service::SetTimer) {
    ASSERT_EQ(fake_uefi::wait_calls().size(), 1u);
    const std::vector<EFI_EVENT> &events = fake_uefi::wait_calls()[0];
    ASSERT_EQ(events.size(), 2u);
    // The order matters: WaitForEvent reports the index of the first signalled event, so with the
    // key in front a key already pressed wins over an expired timer.
    EXPECT_EQ(events[0], fake_uefi::wait_for_key_event());
    EXPECT_EQ(events[1], fake_uefi::timer_calls()[0].event);
  }
  EXPECT_EQ(fake_uefi::open_events(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Graphics, KeyWait, ::testing::ValuesIn(kWaitCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Pixel depth and masks -----------------------------------------------------------------------------

TEST(PixelDepth, IsThirtyTwoUnlessBitMaskThenTheSpanOfAllMasks) {
  // Only the bit-mask format looks at the masks; kRgb with the 565 masks is still 32. There the
  // depth runs from the lowest to the highest bit of all masks together: 0xff with 0xff000000
  // covers bits 0 to 31 and gives 32, and a lone 0x80000000 gives 1.
  struct Case {
    uint32_t format;
    EFI_PIXEL_BITMASK masks;
    uint32_t depth;
  };
  const Case cases[] = {
      {kRgb, kMasks565, 32},
      {kBgr, {}, 32},
      {kBlt, {}, 32},
      {7, kMasks888, 32},
      {kMask, kMasks888, 24},
      {kMask, kMasks565, 16},
      {kMask, {0xff, 0, 0, 0xff000000}, 32},
      {kMask, {0, 0, 0, 0x80000000}, 1},
      {kMask, {}, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(pixel_depth_of_format(c.format, c.masks.RedMask, c.masks.GreenMask, c.masks.BlueMask,
                                    c.masks.ReservedMask),
              c.depth)
        << "format " << c.format << ", masks " << c.masks.RedMask << " " << c.masks.GreenMask << " "
        << c.masks.BlueMask << " " << c.masks.ReservedMask;
  }
}

TEST(MaskPosition, IsTheLowestBitAndTheSpanToTheHighest) {
  struct Case {
    // Gaps inside a mask count towards its width: 0x101 has two bits set, but reaches from bit 0
    // to bit 8 and is 9 wide.
    uint32_t mask;
    uint8_t position;
    uint8_t width;
  };
  const Case cases[] = {
      {0, 0, 0}, {1, 0, 1}, {0x80000000, 31, 1}, {0xffffffff, 0, 32}, {0x0ff0, 4, 8}, {0x101, 0, 9},
  };
  for (const Case &c : cases) {
    // Filled with a value that no case expects, so that a mask of 0 passes only if the function
    // really writes both zeros.
    uint8_t position = 0xaa;
    uint8_t width = 0xaa;
    mask_position_and_width(c.mask, &position, &width);
    EXPECT_EQ(position, c.position) << std::hex << c.mask;
    EXPECT_EQ(width, c.width) << std::hex << c.mask;
  }
}

}  // namespace
