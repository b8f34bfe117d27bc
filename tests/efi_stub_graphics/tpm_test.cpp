// TPM event log copy against the fake firmware.
#include "tpm.h"

#include <gtest/gtest.h>

#include "fake_config_table.h"
#include "fake_uefi.h"

namespace {

using fake_uefi::FakeUefiTest;

using TpmTest = FakeUefiTest;

TEST_F(TpmTest, NoTcg2ProtocolInstallsNothingAndSaysNothing) {
  save_tpm_event_log();
  EXPECT_EQ(fake_uefi::config_table_entries(), 0u);
  EXPECT_EQ(fake_uefi::pool_allocations(), 0u);
  EXPECT_EQ(fake_uefi::output_latin1(), "");
}

}  // namespace
