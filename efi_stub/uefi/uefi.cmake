# The EFI stub's UEFI layer: types, tables and protocols in uefi.h, and `firmware_system_table`.
# Every EFI-stub unit depends on it; include it with `#include "uefi/uefi.h"`.
include_guard(GLOBAL)
tovra_unit(efi_uefi LEVEL armv7-a
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/uefi.cpp
  INCLUDES ${CMAKE_CURRENT_LIST_DIR}/..)
