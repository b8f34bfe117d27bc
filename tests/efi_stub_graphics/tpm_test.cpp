// TPM event log copy against the fake firmware. Logs and final events live in blocks of exactly their
// size, so a read past them fails the test under the sanitizer.
#include "tpm.h"

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fake_config_table.h"
#include "fake_tcg2.h"
#include "fake_uefi.h"
#include "options.h"

namespace {

using fake_uefi::Service;
using fake_uefi::Tcg2Log;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kSha1 = 0x0004;
constexpr uint16_t kSha256 = 0x000b;
// Unknown in the sense that kBanks doesn't list it, so a Spec ID event built here gives no digest
// size for it.
constexpr uint16_t kUnknownAlgorithm = 0x0012;

struct Algorithm {
  uint16_t id;
  uint16_t size;
};
// Used for the size table in the Spec ID event and for the digests in agile_event, so the two
// agree. It has to stay above the event constants: they are built at program start, in order of
// definition.
const std::vector<Algorithm> kBanks = {{kSha1, 20}, {kSha256, 32}};

// Low byte first, as in the log: 0x000b becomes 0b 00.
void put16(Bytes &out, uint16_t value) {
  out.push_back(value & 0xff);
  out.push_back(value >> 8);
}
void put32(Bytes &out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
void append(Bytes &out, const Bytes &more) { out.insert(out.end(), more.begin(), more.end()); }

// A TCG 1.2 event: PCR index, type, SHA-1 digest, event size and data.
Bytes pcr_event(uint32_t pcr, uint32_t type, const Bytes &data, uint8_t digest_fill = 0x33) {
  Bytes out;
  put32(out, pcr);
  put32(out, type);
  out.insert(out.end(), 20, digest_fill);
  // This field lies at offset 28 (4 + 4 + 20) and the data at 32. The test of a wrapping size
  // patches the field by that offset.
  put32(out, static_cast<uint32_t>(data.size()));
  append(out, data);
  return out;
}

// What a Spec ID event may get wrong.
struct SpecIdFlaws {
  // The defaults describe a well-formed event, so a test case names just the field it breaks.
  uint32_t pcr = 0;
  uint32_t type = 3;
  uint8_t digest_fill = 0;
  int signature_byte = -1;  // index of a signature byte that differs
  std::optional<uint32_t> algorithm_count = std::nullopt;  // claimed instead of the real one
};

Bytes spec_id_event(const std::vector<Algorithm> &algorithms, const SpecIdFlaws &flaws = {}) {
  // Sixteen bytes: the 15 characters and the terminating zero, which is part of the signature.
  Bytes data(reinterpret_cast<const uint8_t *>("Spec ID Event03"), reinterpret_cast<const uint8_t *>("Spec ID Event03") + 16);
  // Flipping one bit changes whatever byte is there: 'S' becomes 's', and the final zero becomes a
  // space.
  if (flaws.signature_byte >= 0) data[flaws.signature_byte] ^= 0x20;
  put32(data, 0);                          // platform class
  data.insert(data.end(), {0, 2, 0, 2});   // version minor, major, errata, UINTN size
  // Changes just the claim; the entries written below stay those of `algorithms`. With the two
  // banks the data takes 16 + 4 + 4 + 4 + 8 + 1 = 37 bytes and the event 69.
  put32(data, flaws.algorithm_count.value_or(static_cast<uint32_t>(algorithms.size())));
  for (const Algorithm &a : algorithms) {
    put16(data, a.id);
    put16(data, a.size);
  }
  data.push_back(0);  // no vendor information
  return pcr_event(flaws.pcr, flaws.type, data, flaws.digest_fill);
}

// A crypto-agile event with one digest per id (of the size the banks give, 20 for an unknown id).
Bytes agile_event(uint32_t type, const std::vector<uint16_t> &ids, const Bytes &data,
                  std::optional<uint32_t> digest_count = std::nullopt) {
  Bytes out;
  put32(out, 7);
  put32(out, type);
  put32(out, digest_count.value_or(static_cast<uint32_t>(ids.size())));
  for (uint16_t id : ids) {
    put16(out, id);
    uint16_t size = 20;
    // Keeps 20 unless a bank has this id. An event with both banks and 5 data bytes comes to 12 +
    // 22 + 34 + 4 + 5 = 77 bytes.
    for (const Algorithm &a : kBanks) size = a.id == id ? a.size : size;
    out.insert(out.end(), size, static_cast<uint8_t>(id));
  }
  put32(out, static_cast<uint32_t>(data.size()));
  append(out, data);
  return out;
}

Bytes event_data(size_t length) {
  Bytes out;
  // Rising values, so that a copy shifted by a byte doesn't compare equal.
  for (size_t i = 0; i < length; ++i) out.push_back(static_cast<uint8_t>(0x40 + i));
  return out;
}

// Writes a 16-byte header, version and count as 64-bit values with the low word first, then the
// events. `count` is independent of `events`, so a table can claim more or fewer than it holds.
Bytes final_events_table(const std::vector<Bytes> &events, uint64_t count) {
  Bytes out;
  put32(out, 1);
  put32(out, 0);
  put32(out, static_cast<uint32_t>(count));
  put32(out, static_cast<uint32_t>(count >> 32));
  for (const Bytes &event : events) append(out, event);
  return out;
}

// A log of events and the offset of its last one.
struct Log {
  Bytes bytes;
  // -1 makes the firmware report address zero for the last entry, as the cases named after it
  // expect.
  int64_t last = -1;
};
Log log_of(const std::vector<Bytes> &events) {
  Log log;
  for (const Bytes &event : events) {
    // Taken before the append, so it is the start of the last event and not its end: 69 for a Spec
    // ID event followed by one more. An empty list leaves -1.
    log.last = static_cast<int64_t>(log.bytes.size());
    append(log.bytes, event);
  }
  return log;
}

Tcg2Log firmware_log(const Log &log) {
  Tcg2Log out;
  out.bytes = log.bytes;
  out.last_offset = log.last;
  return out;
}

class TpmTest : public fake_uefi::FakeUefiTest {
 protected:
  void SetUp() override {
    FakeUefiTest::SetUp();
    stub_settings.log_level = 7;
  }

  // Checks the installed copy against the firmware's log of `format`, then hands the block over.
  void expect_copy(uint32_t format, uint32_t size, uint32_t final_events_size) {
    // The block is found through the configuration table, as the kernel would find it. Its type
    // and size are checked before the contents, so the reads below stay inside it.
    const auto *copy = static_cast<const uint8_t *>(fake_uefi::config_table(TPM_LOG_COPY_TABLE_GUID));
    ASSERT_NE(copy, nullptr) << "no log copy installed";
    const fake_uefi::PoolBlock *block = fake_uefi::pool_block(copy);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->type, EfiLoaderData);
    // Nine bytes come before the log (two 32-bit sizes and a version byte) and three zero bytes
    // after it. A log of 146 bytes gives a block of 158: the log at 9 to 154, the tail at 155 to
    // 157.
    ASSERT_EQ(block->size, size + 12u);
    uint32_t words[2];
    std::memcpy(words, copy, sizeof words);
    EXPECT_EQ(words[0], size);
    EXPECT_EQ(words[1], final_events_size);
    EXPECT_EQ(copy[8], format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 ? 2 : 1);
    // Compares with the firmware's own bytes; `size` may be less than the whole log when its last
    // event is left out.
    EXPECT_EQ(std::memcmp(copy + 9, fake_uefi::event_log_bytes(format), size), 0) << "the log differs";
    EXPECT_EQ(copy[9 + size] | copy[10 + size] | copy[11 + size], 0) << "the tail is not zero";
    // Holds if `installed_before` was taken after the test's own tables went in and before the
    // stub ran.
    EXPECT_EQ(fake_uefi::config_table_entries(), installed_before + 1);
    fake_uefi::release_pool_block(const_cast<uint8_t *>(copy));
  }

  void expect_nothing_installed() {
    EXPECT_EQ(fake_uefi::config_table(TPM_LOG_COPY_TABLE_GUID), nullptr);
    // No live block at all, so a copy that was allocated and then not installed would show up here
    // too.
    EXPECT_EQ(fake_uefi::pool_live_blocks(), 0u);
  }

  size_t installed_before = 0;
};

TEST_F(TpmTest, NoTcg2ProtocolInstallsNothingAndSaysNothing) {
  save_tpm_event_log();
  EXPECT_EQ(fake_uefi::config_table_entries(), 0u);
  EXPECT_EQ(fake_uefi::pool_allocations(), 0u);
  EXPECT_EQ(fake_uefi::output_latin1(), "");
}

// Crypto-agile logs -------------------------------------------------------------------------------

const Bytes kSpecId = spec_id_event(kBanks);
const Bytes kFirst = agile_event(13, {kSha1, kSha256}, event_data(5));
const Bytes kSecond = agile_event(6, {kSha256, kSha1}, event_data(9));  // banks in another order
// The first digest can be measured, the second can't, and without its size the end of the event
// can't be found.
const Bytes kUnknown = agile_event(6, {kSha1, kUnknownAlgorithm}, event_data(3));

struct AgileCase {
  std::string name;
  Log log;
  // Empty means that no final events table is installed, which differs from a table with count
  // zero.
  std::optional<Bytes> final_events;
  uint32_t size;               // of the copy
  uint32_t final_events_size;
};

void PrintTo(const AgileCase &c, std::ostream *os) { *os << c.name; }

uint32_t length(const std::vector<Bytes> &events) {
  size_t total = 0;
  for (const Bytes &event : events) total += event.size();
  return static_cast<uint32_t>(total);
}

// The log of a Spec ID event with these flaws, then kFirst and kSecond; a measurable final events table.
AgileCase broken_spec_id(const std::string &name, const SpecIdFlaws &flaws) {
  const Bytes spec_id = spec_id_event(kBanks, flaws);
  // With the Spec ID event rejected there are no digest sizes. The copy then ends where the last
  // event starts, 69 + 77 = 146 bytes without kSecond, and the final events measure 0 although
  // kFirst would be measurable with an intact header.
  return {name, log_of({spec_id, kFirst, kSecond}), final_events_table({kFirst}, 1),
          length({spec_id, kFirst}), 0};
}

// The expected size is the offset of the last event plus its length if it can be measured,
// otherwise the offset alone. A Spec ID event as the last entry therefore gives 0. Final events
// are added up until the count is reached or one can't be measured: a claimed 1000 stops before
// kUnknown at 77 + 81 = 158 bytes. Just the low word of the count matters, so 0x100000001 measures
// one event.
std::vector<AgileCase> agile_cases() {
  std::vector<AgileCase> cases = {
      {"WholeLogIsCopied", log_of({kSpecId, kFirst, kSecond}), std::nullopt, length({kSpecId, kFirst, kSecond}), 0},
      {"LastEventWithUnknownAlgorithmIsLeftOut", log_of({kSpecId, kFirst, kUnknown}), std::nullopt,
       length({kSpecId, kFirst}), 0},
      {"LastEventWithAnotherDigestCountIsLeftOut",
       log_of({kSpecId, kFirst, agile_event(6, {kSha1}, event_data(4))}), std::nullopt, length({kSpecId, kFirst}), 0},
      {"LastEventOfTypeAndSizeZeroIsLeftOut", log_of({kSpecId, kFirst, agile_event(0, {kSha1, kSha256}, {})}),
       std::nullopt, length({kSpecId, kFirst}), 0},
      {"LastEventOfTypeZeroWithDataIsCopied", log_of({kSpecId, agile_event(0, {kSha1, kSha256}, event_data(1))}),
       std::nullopt, length({kSpecId, agile_event(0, {kSha1, kSha256}, event_data(1))}), 0},
      {"SpecIdEventAsLastEntryGivesAnEmptyCopy", log_of({kSpecId}), final_events_table({kFirst}, 1), 0,
       length({kFirst})},
      {"LastEntryAddressZeroStillMeasuresTheFinalEvents", {kSpecId, -1}, final_events_table({kFirst, kSecond}, 2), 0,
       length({kFirst, kSecond})},
      {"FinalEventsAreMeasured", log_of({kSpecId, kFirst}), final_events_table({kFirst, kSecond}, 2),
       length({kSpecId, kFirst}), length({kFirst, kSecond})},
      {"FinalEventsStopAtTheFirstUnmeasurable", log_of({kSpecId, kFirst}),
       final_events_table({kFirst, kSecond, kUnknown, kFirst}, 1000), length({kSpecId, kFirst}),
       length({kFirst, kSecond})},
      {"FinalEventsCountZero", log_of({kSpecId, kFirst}), final_events_table({kFirst}, 0), length({kSpecId, kFirst}),
       0},
      {"FinalEventsCountIsItsLowWord", log_of({kSpecId, kFirst}), final_events_table({kFirst, kSecond}, 0x100000001ull),
       length({kSpecId, kFirst}), length({kFirst})},
      broken_spec_id("SpecIdPcrNotZero", {.pcr = 1}),
      broken_spec_id("SpecIdTypeNotNoAction", {.type = 4}),
      broken_spec_id("SpecIdDigestNotZero", {.digest_fill = 1}),
      broken_spec_id("SpecIdWithoutAlgorithms", {.algorithm_count = 0}),
  };
  // One case for each signature byte, the terminating zero at index 15 included. The number keeps
  // the names distinct, which the test framework requires.
  for (int i = 0; i < 16; ++i) cases.push_back(broken_spec_id("SpecIdSignatureByte" + std::to_string(i), {.signature_byte = i}));
  return cases;
}

class AgileLog : public TpmTest, public ::testing::WithParamInterface<AgileCase> {};

TEST_P(AgileLog, IsCopiedUpToItsLastMeasurableEvent) {
  const AgileCase &c = GetParam();
  // Goes in before the entries are counted, so that the table isn't mistaken for one the stub
  // added.
  if (c.final_events) fake_uefi::install_final_events(*c.final_events);
  installed_before = fake_uefi::config_table_entries();
  // A TCG 1.2 log is on offer as well; the single request checked below shows that the stub
  // doesn't ask for it when the crypto-agile one is there.
  fake_uefi::install_tcg2(firmware_log(c.log), firmware_log(log_of({pcr_event(0, 8, event_data(4))})));
  save_tpm_event_log();
  expect_copy(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, c.size, c.final_events_size);
  EXPECT_EQ(fake_uefi::event_log_requests(), std::vector<uint32_t>{EFI_TCG2_EVENT_LOG_FORMAT_TCG_2});
  EXPECT_EQ(fake_uefi::output_latin1(), "");
}

INSTANTIATE_TEST_SUITE_P(Tpm, AgileLog, ::testing::ValuesIn(agile_cases()),
                         [](const auto &info) { return info.param.name; });

// Headers that claim more than the event holds: nothing beyond the firmware's bytes is read.
TEST_F(TpmTest, SpecIdEventTooShortForItsAlgorithmCountMeasuresNothing) {
  // Event data of the signature alone: the count would lie behind the event.
  const Bytes spec_id = pcr_event(0, 3, Bytes(reinterpret_cast<const uint8_t *>("Spec ID Event03"),
                                              reinterpret_cast<const uint8_t *>("Spec ID Event03") + 16), 0);
  // kFirst would measure with a proper header, so the 0 expected for the final events comes from
  // the Spec ID event being too short.
  fake_uefi::install_final_events(final_events_table({kFirst}, 1));
  installed_before = fake_uefi::config_table_entries();
  fake_uefi::install_tcg2(firmware_log(log_of({spec_id})), std::nullopt);
  save_tpm_event_log();
  expect_copy(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, 0, 0);
}

TEST_F(TpmTest, DigestSizeTableLongerThanTheSpecIdEventMeasuresNothing) {
  // The count claims 1000 algorithms; the event holds two entries, and the last event names an
  // unknown algorithm, so a lookup would walk the whole claimed table.
  const Bytes spec_id = spec_id_event(kBanks, {.algorithm_count = 1000});
  // Ends right after the first algorithm id, 14 bytes in all: no digest, no data size. Since the
  // log block has exactly this length, reading on for any of them would leave it.
  Bytes last;
  put32(last, 7);
  put32(last, 6);
  put32(last, 1000);
  put16(last, kUnknownAlgorithm);
  const Log log = log_of({spec_id, last});
  installed_before = fake_uefi::config_table_entries();
  fake_uefi::install_tcg2(firmware_log(log), std::nullopt);
  save_tpm_event_log();
  // The last event is left out, so the copy is the Spec ID event alone, 69 bytes. The claimed
  // count of 1000 must not lead the lookup past the two entries that are there.
  expect_copy(EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, static_cast<uint32_t>(spec_id.size()), 0);
}

// TCG 1.2 logs and the choice of format ------------------------------------------------------------

struct FormatCase {
  const char *name;
  // Empty means that the firmware doesn't offer the format; a log with a null address or an error
  // status is offered but unusable. All of these must lead to the same fallback.
  std::optional<Tcg2Log> agile;
  std::optional<Tcg2Log> tcg12;
  // The formats in the order they are asked for: 2 is crypto-agile, 1 is TCG 1.2.
  std::vector<uint32_t> requests;
  bool installed;
  uint32_t size;  // of a TCG 1.2 copy
};

void PrintTo(const FormatCase &c, std::ostream *os) { *os << c.name; }

// Two events of 32 + 4 and 32 + 17 bytes, 85 in all.
const Log kTcg12 = log_of({pcr_event(0, 8, event_data(4)), pcr_event(4, 13, event_data(17))});
// A firmware that hands out its crypto-agile log in the TCG 1.2 format too: the final events would be
// measurable against its opening event, yet a TCG 1.2 copy carries none.
const Log kTcg12OpenedBySpecId = log_of({kSpecId, pcr_event(4, 13, event_data(17))});

// Takes the log by value, so the constants it is called with stay as they are.
Tcg2Log with(Tcg2Log log, bool null_address, EFI_STATUS status) {
  log.null_address = null_address;
  log.status = status;
  return log;
}

// A failing status and a null address count alike as no log. A last entry at address zero is
// different: the log exists but is empty, so a copy of size 0 is still installed.
const FormatCase kFormatCases[] = {
    {"OnlyTcg12Offered", std::nullopt, firmware_log(kTcg12), {2, 1}, true, length({kTcg12.bytes})},
    {"AgileFailsTcg12Follows", with(firmware_log(log_of({kSpecId})), false, EFI_DEVICE_ERROR), firmware_log(kTcg12),
     {2, 1}, true, length({kTcg12.bytes})},
    {"AgileAtAddressZeroTcg12Follows", with(firmware_log(log_of({kSpecId})), true, EFI_SUCCESS), firmware_log(kTcg12),
     {2, 1}, true, length({kTcg12.bytes})},
    {"Tcg12LogOpenedBySpecIdEventMeasuresNoFinalEvents", std::nullopt, firmware_log(kTcg12OpenedBySpecId), {2, 1},
     true, length({kTcg12OpenedBySpecId.bytes})},
    {"Tcg12LastEntryAddressZero", std::nullopt, Tcg2Log{kTcg12.bytes, -1}, {2, 1}, true, 0},
    {"NeitherFormat", std::nullopt, std::nullopt, {2, 1}, false, 0},
    {"Tcg12Fails", std::nullopt, with(firmware_log(kTcg12), false, EFI_DEVICE_ERROR), {2, 1}, false, 0},
    {"Tcg12AtAddressZero", std::nullopt, with(firmware_log(kTcg12), true, EFI_SUCCESS), {2, 1}, false, 0},
};

class LogFormat : public TpmTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(LogFormat, FallsBackToTcg12AndGivesUpQuietly) {
  const FormatCase &c = GetParam();
  // The final events belong to crypto-agile logs only.
  fake_uefi::install_final_events(final_events_table({kFirst}, 1));
  installed_before = fake_uefi::config_table_entries();
  fake_uefi::install_tcg2(c.agile, c.tcg12);
  save_tpm_event_log();
  EXPECT_EQ(fake_uefi::event_log_requests(), c.requests);
  if (c.installed) {
    // The final events size must be 0 even though a table with one event is installed, and even
    // where the log opens with a Spec ID event that would make it measurable.
    expect_copy(EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, c.size, 0);
  } else {
    expect_nothing_installed();
  }
  EXPECT_EQ(fake_uefi::output_latin1(), "");
}

INSTANTIATE_TEST_SUITE_P(Tpm, LogFormat, ::testing::ValuesIn(kFormatCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Failures ------------------------------------------------------------------------------------------

TEST_F(TpmTest, FailedAllocationIsLoggedAndInstallsNothing) {
  fake_uefi::install_tcg2(firmware_log(log_of({kSpecId, kFirst})), std::nullopt);
  // The log itself is usable, so the message checked below can come just from the allocation.
  fake_uefi::fail_every_call(Service::AllocatePool, EFI_OUT_OF_RESOURCES);
  save_tpm_event_log();
  expect_nothing_installed();
  EXPECT_EQ(fake_uefi::output_latin1(), "EFI stub: ERROR: Unable to allocate memory for event log\r\n");
}

TEST_F(TpmTest, SizeThatWouldWrapTheBlockIsAnAllocationFailure) {
  // The last event claims so much data that the copy and its 12 bytes would pass 4 GiB.
  Log log = log_of({pcr_event(0, 8, event_data(4)), pcr_event(4, 13, event_data(1))});
  const uint32_t span = static_cast<uint32_t>(log.last);
  // With span 36 this is 0xffffffb4. The log then measures 36 + 32 + 0xffffffb4 = 0xfffffff8
  // bytes, which still fits 32 bits, but the 12 bytes around it bring the sum to 0x100000004,
  // which would wrap to a block of 4.
  const uint32_t claimed = 0xffffffffu - 12 - 32 - span + 5;
  std::memcpy(&log.bytes[log.last + 28], &claimed, 4);
  fake_uefi::install_tcg2(std::nullopt, firmware_log(log));
  save_tpm_event_log();
  expect_nothing_installed();
  // The size has to be refused before AllocatePool is called, yet with the same message as a
  // failed allocation.
  EXPECT_EQ(fake_uefi::pool_allocations(), 0u);
  EXPECT_EQ(fake_uefi::output_latin1(), "EFI stub: ERROR: Unable to allocate memory for event log\r\n");
}

TEST_F(TpmTest, FailedInstallationReleasesTheCopyQuietly) {
  fake_uefi::install_tcg2(firmware_log(log_of({kSpecId, kFirst})), std::nullopt);
  fake_uefi::fail_every_call(Service::InstallConfigurationTable, EFI_OUT_OF_RESOURCES);
  save_tpm_event_log();
  expect_nothing_installed();
  // One release, of the copy that found no place in the configuration table. Unlike a failed
  // allocation, this leaves no message.
  EXPECT_EQ(fake_uefi::calls(Service::FreePool), 1u);
  EXPECT_EQ(fake_uefi::output_latin1(), "");
}

TEST_F(TpmTest, NoTcg2ProtocolLookupFailureIsQuiet) {
  fake_uefi::install_tcg2(firmware_log(log_of({kSpecId, kFirst})), std::nullopt);
  // The protocol is installed, but looking it up fails with an error other than "not found". The
  // stub must treat that like a machine without a TPM and ask for no log.
  fake_uefi::fail_every_call(Service::LocateProtocol, EFI_DEVICE_ERROR);
  save_tpm_event_log();
  expect_nothing_installed();
  EXPECT_TRUE(fake_uefi::event_log_requests().empty());
  EXPECT_EQ(fake_uefi::output_latin1(), "");
}

}  // namespace
