// Secure Boot state from the firmware's variables. Each variable is read into one byte: a larger
// one does not fit and counts as unreadable.
#include "secure_boot.h"

#include "console.h"

namespace {

// Reads a one-byte variable into *value; `attributes` may be null.
EFI_STATUS read_byte_variable(const CHAR16 *name, const EFI_GUID &vendor, UINT8 *value, UINT32 *attributes) {
  UINTN size = sizeof *value;
  return runtime_services()->GetVariable(name, &vendor, attributes, &size, value);
}

}  // namespace

sb_state query_secure_boot_state() {
  // A firmware that reports success without writing the byte leaves these values, none of which
  // switches Secure Boot off.
  UINT8 secure_boot = 1;
  const EFI_STATUS status = read_byte_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, &secure_boot, nullptr);
  if (status == EFI_NOT_FOUND) {
    return sb_state_off;
  }
  if (status != EFI_SUCCESS) {
    stub_error("Could not determine UEFI Secure Boot status.\n");
    return sb_state_unreadable;
  }

  // An unreadable "SetupMode" counts as 0: not in setup mode.
  UINT8 setup_mode = 0;
  read_byte_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, &setup_mode, nullptr);
  if (secure_boot == 0 || setup_mode == 1) {
    return sb_state_off;
  }

  // Only a volatile variable counts: a stored one could outlive the boot that set it.
  UINT8 mok_state = 0;
  UINT32 attributes = 0;
  if (read_byte_variable(u"MokSBStateRT", MOKSBSTATERT_VENDOR_GUID, &mok_state, &attributes) == EFI_SUCCESS &&
      (attributes & EFI_VARIABLE_NON_VOLATILE) == 0 && mok_state == 1) {
    return sb_state_off;
  }

  stub_log(LEVEL_INFO "UEFI Secure Boot is enabled.\n");
  return sb_state_on;
}
