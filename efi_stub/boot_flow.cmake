# The EFI stub's entry point and boot flow: the spine that calls every other concern in its order.
# It runs before the GOT fix-up like them: hidden, PC-relative data only. On the target the hand-off
# it ends in is the decompressor's assembly; the host tests link a recorder in its place.
include(${CMAKE_CURRENT_LIST_DIR}/uefi/uefi.cmake)

tovra_unit(efi_flow LEVEL armv7-a
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/boot_flow.cpp
  INCLUDES ${CMAKE_CURRENT_LIST_DIR}
  DEPENDS efi_uefi efi_text efi_memory efi_devices efi_sources efi_exit runtime_headers)

# For the link check of the flow (tests/efi_stub_flow): its object on its own.
tovra_link_object(efi_flow efi_flow)
