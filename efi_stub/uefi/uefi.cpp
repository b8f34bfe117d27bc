// The one global of the UEFI layer.
#include "uefi/uefi.h"

STUB_DATA("2_firmware_system_table") EFI_SYSTEM_TABLE *firmware_system_table = nullptr;
