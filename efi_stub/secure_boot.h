// Whether UEFI Secure Boot is in force, which decides whether device-tree files named on the
// command line may be loaded.
#ifndef TOVRA_EFI_STUB_SECURE_BOOT_H
#define TOVRA_EFI_STUB_SECURE_BOOT_H

#include "uefi/uefi.h"

#pragma GCC visibility push(hidden)

enum sb_state : UINT32 {
  sb_state_unreadable = 1,  // "SecureBoot" could not be read for a reason other than its absence
  sb_state_off = 2,         // absent or 0, setup mode, or switched off by a volatile "MokSBStateRT" of 1
  sb_state_on = 3,
};

// The vendor of "MokSBStateRT", the variable through which the first-stage loader passes on that
// the user switched signature checks off.
constexpr EFI_GUID MOKSBSTATERT_VENDOR_GUID = {
    0x605dab50, 0xe046, 0x4300, {0xab, 0xb6, 0x3d, 0xd8, 0x10, 0xdd, 0x8b, 0x23}};

// Reads "SecureBoot", "SetupMode" and "MokSBStateRT". Logs an error when "SecureBoot" is unreadable
// and a note when Secure Boot is on; nothing otherwise.
sb_state query_secure_boot_state();

#pragma GCC visibility pop

#endif
