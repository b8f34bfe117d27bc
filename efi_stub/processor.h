// Processor check at entry and the processor-state table left for the kernel: the mode and control
// register as the firmware gave them and as the image hands over.
#ifndef TOVRA_EFI_STUB_PROCESSOR_H
#define TOVRA_EFI_STUB_PROCESSOR_H

#include <stddef.h>
#include <stdint.h>

#include "uefi/uefi.h"

#pragma GCC visibility push(hidden)

// The configuration table under PROCESSOR_STATE_TABLE_GUID. Each control-register word is HSCTLR when
// the processor was in HYP mode at that moment, SCTLR otherwise.
struct processor_state_table {
  UINT32 cpsr_at_entry;
  UINT32 sctlr_at_entry;
  UINT32 cpsr_at_handoff;
  UINT32 sctlr_at_handoff;
};
static_assert(sizeof(processor_state_table) == 16);
static_assert(offsetof(processor_state_table, sctlr_at_entry) == 4);
static_assert(offsetof(processor_state_table, cpsr_at_handoff) == 8);
static_assert(offsetof(processor_state_table, sctlr_at_handoff) == 12);

// ef79e4aa-3c3d-4989-b902-07a943e550d2
extern EFI_GUID PROCESSOR_STATE_TABLE_GUID;

// The installed table; null until inspect_processor has succeeded.
extern processor_state_table *processor_state_record;

// Logs the entry mode and MMU state, installs the processor-state table and refuses a processor
// without LPAE (EFI_UNSUPPORTED, table removed again). Every failure has logged its message.
EFI_STATUS inspect_processor();

// Adds the mode and control register at hand-off to the table. Uses no firmware service.
void record_handoff_cpu_state();

#pragma GCC visibility pop

#endif
