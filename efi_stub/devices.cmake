# The EFI stub's device concerns: graphics output with the screen description table, the TPM event
# log copy and the random seed table. They run before the GOT fix-up: hidden, PC-relative data only,
# every global in .data.stub.*.
include(${CMAKE_CURRENT_LIST_DIR}/uefi/uefi.cmake)

tovra_unit(efi_devices LEVEL armv7-a
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/graphics.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tpm.cpp
    ${CMAKE_CURRENT_LIST_DIR}/random_seed.cpp
  INCLUDES ${CMAKE_CURRENT_LIST_DIR}
  DEPENDS efi_uefi efi_text efi_memory runtime_headers)

# For the link check of these concerns (tests/efi_stub_graphics): their objects as one relocatable object.
tovra_link_object(efi_devices efi_devices)
