// Random seed table against the fake firmware.
#include "random_seed.h"

#include <gtest/gtest.h>

#include "fake_config_table.h"
#include "fake_uefi.h"

namespace {

using fake_uefi::FakeUefiTest;

using RandomSeedTest = FakeUefiTest;

TEST_F(RandomSeedTest, NoGeneratorReturnsTheLookupStatusQuietly) {
  EXPECT_EQ(publish_random_seed(), EFI_NOT_FOUND);
  uint8_t bytes[4] = {};
  EXPECT_EQ(read_random_bytes(sizeof bytes, bytes), EFI_NOT_FOUND);
  EXPECT_EQ(fake_uefi::config_table_entries(), 0u);
  EXPECT_EQ(fake_uefi::pool_allocations(), 0u);
  EXPECT_EQ(fake_uefi::output_latin1(), "");
}

}  // namespace
