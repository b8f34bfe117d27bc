// Processor check and processor-state table.
#include "processor.h"

#include "console.h"
#include "cpu_regs.h"

STUB_DATA("5_processor_state_table_guid")
EFI_GUID PROCESSOR_STATE_TABLE_GUID = {0xef79e4aa, 0x3c3d, 0x4989, {0xb9, 0x02, 0x07, 0xa9, 0x43, 0xe5, 0x50, 0xd2}};

// Null at load; a null pointer needs no relocation, so it may live in the initialised data.
STUB_DATA("7_processor_state_record") processor_state_table *processor_state_record = nullptr;

EFI_STATUS inspect_processor() {
  const uint32_t cpsr = read_cpsr();
  const bool hyp = in_hyp_mode(cpsr);
  const uint32_t sctlr = read_current_sctlr(cpsr);
  stub_log(LEVEL_INFO "Entering in %s mode with MMU %sabled\n", hyp ? "HYP" : "SVC",
           (sctlr & SCTLR_M) != 0 ? "en" : "dis");

  EFI_BOOT_SERVICES *bs = boot_services();
  void *block = nullptr;
  EFI_STATUS status = bs->AllocatePool(EfiLoaderData, sizeof(processor_state_table), &block);
  if (status != EFI_SUCCESS) {
    stub_error("allocate_pool() failed\n");
    return status;
  }
  processor_state_table *table = static_cast<processor_state_table *>(block);
  table->cpsr_at_entry = cpsr;
  table->sctlr_at_entry = sctlr;
  // Filled at hand-off; zero until then rather than whatever the pool held.
  table->cpsr_at_handoff = 0;
  table->sctlr_at_handoff = 0;

  status = bs->InstallConfigurationTable(&PROCESSOR_STATE_TABLE_GUID, table);
  if (status != EFI_SUCCESS) {
    stub_error("install_configuration_table() failed\n");
    bs->FreePool(table);
    return status;
  }

  // The VMSA field is signed: 8 to 15 are not newer formats but invalid ones.
  const int32_t vmsa = static_cast<int32_t>(read_id_mmfr0() << 28) >> 28;
  if (vmsa < ID_MMFR0_VMSA_LPAE) {
    stub_error("This LPAE kernel is not supported by your CPU\n");
    // A table the firmware would not remove must stay valid: release it only once it is gone.
    if (bs->InstallConfigurationTable(&PROCESSOR_STATE_TABLE_GUID, nullptr) == EFI_SUCCESS) {
      bs->FreePool(table);
    }
    return EFI_UNSUPPORTED;
  }

  processor_state_record = table;
  return EFI_SUCCESS;
}

void record_handoff_cpu_state() {
  processor_state_table *table = processor_state_record;
  if (table == nullptr) {
    return; // no table was installed: nothing to write into
  }
  const uint32_t cpsr = read_cpsr();
  table->cpsr_at_handoff = cpsr;
  table->sctlr_at_handoff = read_current_sctlr(cpsr);
}
