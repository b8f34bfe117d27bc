// Random seed table against the fake firmware.
#include "random_seed.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_config_table.h"
#include "fake_rng.h"
#include "fake_uefi.h"
#include "options.h"

namespace {

using fake_uefi::RngAlgorithm;
using fake_uefi::Service;
using Bytes = std::vector<uint8_t>;

// Negative because 0 is a case of its own: an earlier table that is installed but holds no seed
// bytes.
constexpr int kNoEarlierTable = -1;
// Carries no line end, unlike the two warnings below. The output is compared as a whole string, so
// the tests also pin that nothing follows this text.
const char kRetaining[] = "EFI stub: WARNING: Retaining bootloader-supplied seed only";

// The contents of every pool block at the moment it is released, by address.
std::map<const void *, Bytes> released;
EFI_STATUS(EFIAPI *pass_free_pool)(VOID *) = nullptr;

// Stands in for FreePool in the boot table. It copies the bytes before forwarding, since they
// can't be read once the block is gone. A pointer the fake doesn't know as a pool block is
// forwarded without a record.
EFI_STATUS EFIAPI recording_free_pool(VOID *buffer) {
  if (const fake_uefi::PoolBlock *block = fake_uefi::pool_block(buffer)) {
    const auto *bytes = static_cast<const uint8_t *>(buffer);
    released[buffer] = Bytes(bytes, bytes + block->size);
  }
  return pass_free_pool(buffer);
}

class RandomSeedTest : public fake_uefi::FakeUefiTest {
 protected:
  void SetUp() override {
    FakeUefiTest::SetUp();
    stub_settings.log_level = 7;
    released.clear();
    // Has to be read before the hook goes in, and has to be the fake's own service: if it already
    // held recording_free_pool, that function would call itself without end.
    pass_free_pool = fake_uefi::boot_table().FreePool;
    fake_uefi::boot_table().FreePool = recording_free_pool;
  }

  // An earlier boot stage's table of `count` seed bytes in a pool block, installed under the GUID.
  void add_earlier_table(int count) {
    // Leaves `earlier` null and `earlier_bytes` empty, which the tests read as "no earlier table".
    if (count == kNoEarlierTable) return;
    void *block = nullptr;
    ASSERT_EQ(boot_services()->AllocatePool(EfiACPIReclaimMemory, 4 + count, &block), EFI_SUCCESS);
    earlier = static_cast<uint8_t *>(block);
    const uint32_t size = static_cast<uint32_t>(count);
    std::memcpy(earlier, &size, 4);
    // A varying pattern, 0xc0, 0xc1, 0xc2 and so on, so that bytes copied from a wrong offset
    // differ from the expected ones.
    for (int i = 0; i < count; ++i) earlier[4 + i] = static_cast<uint8_t>(0xc0 ^ i);
    earlier_bytes = Bytes(earlier, earlier + 4 + count);
    fake_uefi::add_config_table(RNG_SEED_TABLE_GUID, earlier);
  }

  // Looks the block up before reading it, so a table that was released is reported as such instead
  // of being read after its release. The comparison covers the count word as well as the seed.
  void expect_earlier_untouched() {
    ASSERT_NE(earlier, nullptr);
    ASSERT_NE(fake_uefi::pool_block(earlier), nullptr) << "the earlier table was released";
    EXPECT_EQ(Bytes(earlier, earlier + earlier_bytes.size()), earlier_bytes);
  }

  // Hands a block over that stays allocated for the kernel.
  void hand_over(void *block) {
    // Calls the fake directly instead of FreePool in the boot table. Null and blocks already
    // released are skipped, so a caller need not know which of its blocks survived.
    if (block != nullptr && fake_uefi::pool_block(block) != nullptr) fake_uefi::release_pool_block(block);
  }

  // Once the stub has carried the seed over, this points to a released block. From then on it
  // serves as an address to compare or to look up in `released`, not to read from.
  uint8_t *earlier = nullptr;
  Bytes earlier_bytes;
};

// Success ----------------------------------------------------------------------------------------------

struct SeedCase {
  const char *name;
  int earlier;   // seed bytes of the earlier table, or kNoEarlierTable
  bool raw;      // the generator offers the raw algorithm
  // Seed bytes expected to follow the 32 fresh ones: the whole earlier seed or none of it, never a
  // part.
  uint32_t carried;
  std::vector<RngAlgorithm> algorithms;
};

void PrintTo(const SeedCase &c, std::ostream *os) { *os << c.name; }

// 512 and 513 sit on both sides of the limit for carrying a seed over. In the last case the
// generator refuses the raw request, so a second request for its default algorithm is expected.
const SeedCase kSeedCases[] = {
    {"NoEarlierTable", kNoEarlierTable, true, 0, {RngAlgorithm::raw}},
    {"EarlierTableOf512BytesIsCarried", 512, true, 512, {RngAlgorithm::raw}},
    {"EarlierTableOf513BytesIsNot", 513, true, 0, {RngAlgorithm::raw}},
    {"EarlierTableOfNoBytes", 0, true, 0, {RngAlgorithm::raw}},
    {"EarlierTableOfOneByte", 1, true, 1, {RngAlgorithm::raw}},
    {"NoRawAlgorithmTakesTheDefault", kNoEarlierTable, false, 0, {RngAlgorithm::raw, RngAlgorithm::generator_default}},
};

class SeedTable : public RandomSeedTest, public ::testing::WithParamInterface<SeedCase> {};

TEST_P(SeedTable, HoldsFreshBytesThenTheCarriedOnes) {
  const SeedCase &c = GetParam();
  add_earlier_table(c.earlier);
  fake_uefi::install_rng(c.raw);
  ASSERT_EQ(publish_random_seed(), EFI_SUCCESS);

  const auto &calls = fake_uefi::rng_calls();
  ASSERT_EQ(calls.size(), c.algorithms.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].algorithm, c.algorithms[i]) << "call " << i;
    // Stays 32 whatever the earlier table holds; carried bytes add to the fresh ones and don't
    // replace any.
    EXPECT_EQ(calls[i].length, 32u);
  }
  auto *table = static_cast<uint8_t *>(fake_uefi::config_table(RNG_SEED_TABLE_GUID));
  ASSERT_NE(table, nullptr);
  ASSERT_NE(table, earlier);
  // The new table has to take the place of the earlier one under the GUID, not stand beside it.
  EXPECT_EQ(fake_uefi::config_table_count(RNG_SEED_TABLE_GUID), 1u);
  const fake_uefi::PoolBlock *block = fake_uefi::pool_block(table);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->type, EfiACPIReclaimMemory);
  // The count word, the fresh seed and the carried one: 4 + 32 + 512 = 548 bytes for the 512-byte
  // case, 36 when nothing is carried. The count checked below leaves out its own 4 bytes, so it is
  // 544 or 32.
  ASSERT_EQ(block->size, 4 + 32 + c.carried);
  uint32_t count = 0;
  std::memcpy(&count, table, 4);
  EXPECT_EQ(count, 32 + c.carried);
  // The last request is the one that succeeded; with no raw algorithm, the first was refused.
  EXPECT_EQ(Bytes(table + 4, table + 36), calls.back().bytes);
  // `earlier_bytes` starts with its count word, so the carried seed begins at 4. With nothing
  // carried both ranges are empty, and the offset stays 0 because the vector itself may be empty.
  EXPECT_EQ(Bytes(table + 36, table + 36 + c.carried), Bytes(earlier_bytes.begin() + (c.carried ? 4 : 0),
                                                               earlier_bytes.begin() + (c.carried ? 4 + c.carried : 0)));
  if (c.carried != 0) {
    // Its seed bytes cleared before it went back to the pool; its count stays.
    ASSERT_EQ(released.count(earlier), 1u) << "the earlier table was not released";
    Bytes expected(4 + c.carried, 0);
    std::memcpy(expected.data(), earlier_bytes.data(), 4);
    EXPECT_EQ(released[earlier], expected);
  } else if (earlier != nullptr) {
    // A table of 0 or 513 bytes loses its place under the GUID, but its block must stay allocated
    // and unchanged.
    expect_earlier_untouched();
    hand_over(earlier);
  }
  EXPECT_EQ(fake_uefi::output_latin1(), "");
  hand_over(table);
}

INSTANTIATE_TEST_SUITE_P(RandomSeed, SeedTable, ::testing::ValuesIn(kSeedCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Failures ---------------------------------------------------------------------------------------------

struct FailureCase {
  const char *name;
  bool earlier;
  // GetRNG belongs to the protocol and not to the boot services, so Service::Count marks it here.
  Service failing;             // AllocatePool or InstallConfigurationTable; Service::Count: GetRNG
  EFI_STATUS status;
  bool raw;
  std::vector<RngAlgorithm> algorithms;
  const char *warning;         // the first line
  int32_t log_level;
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

const char kAllocationWarning[] = "EFI stub: WARNING: Failed to allocate memory for RNG seed.\r\n";
// Also expected when the generator worked and the installation failed.
const char kGeneratorWarning[] = "EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL\r\n";

const FailureCase kFailureCases[] = {
    {"Allocation", false, Service::AllocatePool, EFI_OUT_OF_RESOURCES, true, {}, kAllocationWarning, 7},
    {"AllocationWithEarlierTable", true, Service::AllocatePool, EFI_OUT_OF_RESOURCES, true, {}, kAllocationWarning, 7},
    {"GeneratorWithAnotherStatus", false, Service::Count, EFI_DEVICE_ERROR, true, {RngAlgorithm::raw},
     kGeneratorWarning, 7},
    {"GeneratorWithEarlierTable", true, Service::Count, EFI_NOT_READY, true, {RngAlgorithm::raw}, kGeneratorWarning, 7},
    {"DefaultAlgorithmFailsToo", true, Service::Count, EFI_DEVICE_ERROR, false,
     {RngAlgorithm::raw, RngAlgorithm::generator_default}, kGeneratorWarning, 7},
    {"Installation", false, Service::InstallConfigurationTable, EFI_OUT_OF_RESOURCES, true, {RngAlgorithm::raw},
     kGeneratorWarning, 7},
    {"InstallationWithEarlierTable", true, Service::InstallConfigurationTable, EFI_OUT_OF_RESOURCES, true,
     {RngAlgorithm::raw}, kGeneratorWarning, 7},
    {"QuietHidesTheWarnings", true, Service::Count, EFI_DEVICE_ERROR, true, {RngAlgorithm::raw}, "", 4},
};

class SeedFailure : public RandomSeedTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SeedFailure, WarnsReturnsTheStatusAndKeepsTheEarlierTable) {
  const FailureCase &c = GetParam();
  stub_settings.log_level = c.log_level;
  // Comes before the failures are armed, because it needs a working AllocatePool and
  // InstallConfigurationTable itself.
  add_earlier_table(c.earlier ? 512 : kNoEarlierTable);
  fake_uefi::install_rng(c.raw);
  if (c.failing == Service::Count) {
    // The first GetRNG fails with the status, unless it is the unsupported raw request.
    fake_uefi::ServiceControl &control = fake_uefi::get_rng_control();
    // Without the raw algorithm the first call is already refused as unsupported, so the second
    // one, for the default algorithm, has to be the one that fails with the status.
    control.fail_nth = c.raw ? 1 : 2;
    control.fail_status = c.status;
  } else {
    fake_uefi::fail_every_call(c.failing, c.status);
  }
  // Counted with the earlier table in place, so an equal count afterwards means that the new block
  // is gone and the old one remains.
  const size_t live_before = fake_uefi::pool_live_blocks();
  EXPECT_EQ(publish_random_seed(), c.status);

  std::vector<RngAlgorithm> algorithms;
  for (const auto &call : fake_uefi::rng_calls()) algorithms.push_back(call.algorithm);
  EXPECT_EQ(algorithms, c.algorithms);
  EXPECT_EQ(fake_uefi::pool_live_blocks(), live_before) << "the new block was not released";
  // A failed allocation leaves no block to release. In the other cases the single release is the
  // new block, which must be zero throughout, count word included.
  if (c.failing != Service::AllocatePool) {
    ASSERT_EQ(released.size(), 1u);
    const Bytes &block = released.begin()->second;
    EXPECT_EQ(block, Bytes(block.size(), 0)) << "the new block was released uncleared";
  }
  std::string expected = c.warning;
  // The second message needs both an earlier table to retain and a log level that shows warnings;
  // an empty `warning` stands for the quiet case.
  if (c.earlier && *c.warning != 0) expected += kRetaining;
  EXPECT_EQ(fake_uefi::output_latin1(), expected);
  if (c.earlier) {
    expect_earlier_untouched();
    EXPECT_EQ(fake_uefi::config_table(RNG_SEED_TABLE_GUID), earlier);
    hand_over(earlier);
  } else {
    EXPECT_EQ(fake_uefi::config_table(RNG_SEED_TABLE_GUID), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(RandomSeed, SeedFailure, ::testing::ValuesIn(kFailureCases),
                         [](const auto &info) { return std::string(info.param.name); });

// No generator is installed, so the protocol lookup itself fails. Both functions pass its status
// on, and the earlier table stays the one entry.
TEST_F(RandomSeedTest, NoGeneratorReturnsTheLookupStatusQuietly) {
  add_earlier_table(16);
  EXPECT_EQ(publish_random_seed(), EFI_NOT_FOUND);
  uint8_t bytes[4] = {};
  EXPECT_EQ(read_random_bytes(sizeof bytes, bytes), EFI_NOT_FOUND);
  EXPECT_EQ(fake_uefi::config_table_entries(), 1u);
  expect_earlier_untouched();
  hand_over(earlier);
  EXPECT_EQ(fake_uefi::output_latin1(), "");
}

TEST_F(RandomSeedTest, ReadRandomBytesAsksForTheDefaultAlgorithm) {
  // The raw algorithm is not offered, and a single recorded call shows that it wasn't tried first,
  // unlike in publish_random_seed.
  fake_uefi::install_rng(false);
  uint8_t bytes[7] = {};
  ASSERT_EQ(read_random_bytes(sizeof bytes, bytes), EFI_SUCCESS);
  ASSERT_EQ(fake_uefi::rng_calls().size(), 1u);
  EXPECT_EQ(fake_uefi::rng_calls()[0].algorithm, RngAlgorithm::generator_default);
  EXPECT_EQ(Bytes(bytes, bytes + 7), fake_uefi::rng_calls()[0].bytes);

  fake_uefi::fail_nth_call(Service::LocateProtocol, 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(read_random_bytes(sizeof bytes, bytes), EFI_DEVICE_ERROR);
  // Reaching GetRNG again requires the lookup to succeed, so the lookup failure above is armed for
  // one call. Both errors must come back unchanged.
  fake_uefi::get_rng_control().fail_always = true;
  fake_uefi::get_rng_control().fail_status = EFI_NOT_READY;
  EXPECT_EQ(read_random_bytes(sizeof bytes, bytes), EFI_NOT_READY);
}

}  // namespace
