// The processor check at entry and the processor-state table.
#include <string>

#include <gtest/gtest.h>

#include "memory_fixture.h"
#include "processor.h"

namespace {

using namespace fake_uefi;
using namespace efimem_test;

constexpr EFI_GUID kProcessorStateGuid = {0xef79e4aa, 0x3c3d, 0x4989, {0xb9, 0x02, 0x07, 0xa9, 0x43, 0xe5, 0x50, 0xd2}};

// The GUID is spelled out a second time above, so a changed constant in the header fails here; the
// lookups below use the copy. No firmware is involved, hence no fixture.
TEST(ProcessorStateGuid, IsTheTablesGuid) {
  EXPECT_TRUE(guid_equal(PROCESSOR_STATE_TABLE_GUID, kProcessorStateGuid));
}

struct ModeCase {
  const char *name;
  // The low five bits give the mode: 0x1a is HYP, 0x13 is SVC and 0x1f is System. The higher bits
  // vary between the cases and must not affect the choice.
  uint32_t cpsr;
  uint32_t sctlr;
  uint32_t hsctlr;
  const char *message;
  // The control register of the current mode: hsctlr in HYP mode, otherwise sctlr. Its bit 0 is
  // the MMU bit, so 0x30c51835 reads as enabled and 0x30c51834 as disabled.
  uint32_t sctlr_at_entry;
};

// SCTLR and HSCTLR always differ, so the table shows which one was read.
const ModeCase kModeCases[] = {
    {"HypWithHypMmuOn", 0x600001da, 0x00c50078, 0x30c51835, "Entering in HYP mode with MMU enabled\n", 0x30c51835},
    {"HypWithHypMmuOff", 0x000001da, 0x00c5187d, 0x30c51834, "Entering in HYP mode with MMU disabled\n", 0x30c51834},
    {"SvcWithMmuOff", 0x600001d3, 0x00c50078, 0x30c51835, "Entering in SVC mode with MMU disabled\n", 0x00c50078},
    {"SvcWithMmuOn", 0x000001d3, 0x00c5187d, 0x30c51834, "Entering in SVC mode with MMU enabled\n", 0x00c5187d},
    {"SystemModeCountsAsSvc", 0x0000001f, 0x00c5187d, 0x30c51834, "Entering in SVC mode with MMU enabled\n", 0x00c5187d},
};

class InspectProcessorMode : public MemoryTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(InspectProcessorMode, ReportsTheModeAndInstallsTheTable) {
  const ModeCase &c = GetParam();
  // The 5 is the lowest VMSA value accepted, so the later LPAE check passes and the table stays
  // installed.
  fake_cpu_registers = {c.cpsr, c.sctlr, c.hsctlr, 5};
  ASSERT_EQ(inspect_processor(), EFI_SUCCESS);
  EXPECT_EQ(output_latin1(), shown(c.message));

  auto *table = static_cast<processor_state_table *>(config_table(kProcessorStateGuid));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(config_table_count(kProcessorStateGuid), 1u);
  EXPECT_EQ(table, processor_state_record);
  ASSERT_NE(pool_block(table), nullptr);
  // Four 32-bit fields: status and control register, each at entry and at hand-off.
  EXPECT_EQ(pool_block(table)->size, 16u);
  EXPECT_EQ(pool_block(table)->type, EfiLoaderData);
  EXPECT_EQ(table->cpsr_at_entry, c.cpsr);
  EXPECT_EQ(table->sctlr_at_entry, c.sctlr_at_entry);

  // At hand-off the mode's own control register is read again; nothing goes to the firmware.
  fake_cpu_registers.sctlr ^= 0x5;
  // Both control registers change, so neither can pass for its entry value: 0x30c51835 becomes
  // 0x30c51830.
  fake_cpu_registers.hsctlr ^= 0x5;
  // Sets the IRQ mask bit and leaves the mode bits alone. Only the 0x1f case lacks it beforehand
  // and ends up with a different value, 0x9f.
  fake_cpu_registers.cpsr |= 0x80;
  const uint32_t calls_before = calls(Service::AllocatePool) + calls(Service::InstallConfigurationTable);
  record_handoff_cpu_state();
  EXPECT_EQ(calls(Service::AllocatePool) + calls(Service::InstallConfigurationTable), calls_before);
  EXPECT_EQ(table->cpsr_at_entry, c.cpsr);
  EXPECT_EQ(table->sctlr_at_entry, c.sctlr_at_entry);
  EXPECT_EQ(table->cpsr_at_handoff, c.cpsr | 0x80);
  EXPECT_EQ(table->sctlr_at_handoff, c.sctlr_at_entry ^ 0x5);

  release_pool_block(table);  // left installed for the kernel
}

INSTANTIATE_TEST_SUITE_P(Modes, InspectProcessorMode, ::testing::ValuesIn(kModeCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(MemoryTest, HandoffRecordFollowsTheModeAtHandoff) {
  // Entered in HYP mode and handed over in SVC mode: the table then holds HSCTLR, then SCTLR.
  fake_cpu_registers = {PSR_MODE_HYP, 0x11, 0x22, 5};
  ASSERT_EQ(inspect_processor(), EFI_SUCCESS);
  // Only the mode changes; the registers keep 0x11 and 0x22. The value stored at hand-off
  // therefore shows that the mode is read afresh rather than remembered from entry.
  fake_cpu_registers.cpsr = PSR_MODE_SVC;
  record_handoff_cpu_state();
  EXPECT_EQ(processor_state_record->sctlr_at_entry, 0x22u);
  EXPECT_EQ(processor_state_record->sctlr_at_handoff, 0x11u);
  release_pool_block(processor_state_record);
}

// Without an installed table (the check failed, or never ran) there is nothing to write into.
TEST_F(MemoryTest, HandoffRecordWithoutATableWritesNothing) {
  // The precondition, set up by the fixture: a null record is what tells record_handoff_cpu_state
  // that no table exists.
  ASSERT_EQ(processor_state_record, nullptr);
  record_handoff_cpu_state();
  EXPECT_EQ(processor_state_record, nullptr);
  EXPECT_EQ(pool_live_blocks(), 0u);
}

struct LpaeCase {
  uint32_t id_mmfr0;
  bool accepted;
};

// The VMSA field is bits 3:0 read as a signed number that must be at least 5.
const LpaeCase kLpaeCases[] = {
    {0x0, false}, {0x3, false}, {0x4, false}, {0x5, true},        {0x6, true},       {0x7, true},
    {0x8, false}, {0xf, false}, {0x10101105, true}, {0x10101104, false}, {0xfffffff7, true},
};

class InspectProcessorLpae : public MemoryTest, public ::testing::WithParamInterface<LpaeCase> {};

// Only the low four bits count: 0x10101105 passes with 5 and 0xfffffff7 with 7, while 0x8 and 0xf
// read as -8 and -1 and fail.
TEST_P(InspectProcessorLpae, AcceptsOnlyVmsaFiveToSeven) {
  const LpaeCase &c = GetParam();
  fake_cpu_registers = {PSR_MODE_SVC, 1, 0, c.id_mmfr0};
  // The mode line is expected in both outcomes, because it is printed before the LPAE check
  // decides.
  const std::string mode = shown("Entering in SVC mode with MMU enabled\n");
  if (c.accepted) {
    ASSERT_EQ(inspect_processor(), EFI_SUCCESS);
    EXPECT_EQ(output_latin1(), mode);
    EXPECT_NE(config_table(kProcessorStateGuid), nullptr);
    release_pool_block(processor_state_record);
    return;
  }
  EXPECT_EQ(inspect_processor(), EFI_UNSUPPORTED);
  EXPECT_EQ(output_latin1(), mode + shown("ERROR: This LPAE kernel is not supported by your CPU\n"));
  // Installed, then removed again, then released.
  EXPECT_EQ(calls(Service::InstallConfigurationTable), 2u);
  EXPECT_EQ(config_table_count(kProcessorStateGuid), 0u);
  EXPECT_EQ(config_table_entries(), 0u);
  EXPECT_EQ(pool_live_blocks(), 0u);
  // The record must be cleared along with the release; otherwise a later hand-off would write into
  // freed memory.
  EXPECT_EQ(processor_state_record, nullptr);
}

INSTANTIATE_TEST_SUITE_P(IdMmfr0, InspectProcessorLpae, ::testing::ValuesIn(kLpaeCases));

// A table is removed by its GUID, so undoing the installation must leave an entry made by someone
// else in place. The 4 is just below the accepted range and forces that path.
TEST_F(MemoryTest, RefusalLeavesOtherTablesInstalled) {
  int other = 0;
  constexpr EFI_GUID kOther = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  add_config_table(kOther, &other);
  fake_cpu_registers.id_mmfr0 = 4;
  EXPECT_EQ(inspect_processor(), EFI_UNSUPPORTED);
  EXPECT_EQ(config_table_entries(), 1u);
  EXPECT_EQ(config_table(kOther), &other);
}

}  // namespace
