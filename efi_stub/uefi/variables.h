// The vendor GUID of the variables that the UEFI specification itself defines.
#ifndef TOVRA_EFI_STUB_UEFI_VARIABLES_H
#define TOVRA_EFI_STUB_UEFI_VARIABLES_H

#include "uefi/uefi.h"

constexpr EFI_GUID EFI_GLOBAL_VARIABLE = {
    0x8be4df61, 0x93ca, 0x11d2, {0xaa, 0x0d, 0x00, 0xe0, 0x98, 0x03, 0x2b, 0x8c}};

#endif
