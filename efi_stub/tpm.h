// The copy of the firmware's TPM event log that the kernel finds as a configuration table.
#ifndef TOVRA_EFI_STUB_TPM_H
#define TOVRA_EFI_STUB_TPM_H

#include <stddef.h>
#include <stdint.h>

#include "uefi/uefi.h"

#pragma GCC visibility push(hidden)

// The installed record: a header and the log right behind it, then three zero bytes.
struct __attribute__((packed)) tpm_log_copy {
  UINT32 size;               // bytes of log
  UINT32 final_events_size;  // bytes of the final events measured; 0 for a TCG 1.2 log
  UINT8 version;             // kTpmLogVersion12 or kTpmLogVersionAgile
  UINT8 log[];
};
static_assert(sizeof(tpm_log_copy) == 9);
static_assert(offsetof(tpm_log_copy, final_events_size) == 4 && offsetof(tpm_log_copy, log) == 9);

inline constexpr UINT8 kTpmLogVersion12 = 1;
inline constexpr UINT8 kTpmLogVersionAgile = 2;
inline constexpr uint32_t kTpmLogCopyExtraBytes = 12;  // header and the zero tail

constexpr EFI_GUID TPM_LOG_COPY_TABLE_GUID = {
    0xb7799cb0, 0xeca2, 0x4943, {0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa}};

// Copies the event log of the firmware's TCG2 protocol (crypto-agile when offered, else TCG 1.2) and
// installs the copy. Logs only a failed allocation; every other failure leaves no table quietly.
void save_tpm_event_log();

#pragma GCC visibility pop

#endif
