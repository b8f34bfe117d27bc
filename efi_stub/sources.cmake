# The EFI stub's input sources: the Secure Boot state, the device tree from files or from the
# firmware's table, and the initrd through LoadFile2. They run before the GOT fix-up: hidden,
# PC-relative data only; they keep no globals of their own (the initrd's device path is read-only).
include(${CMAKE_CURRENT_LIST_DIR}/uefi/uefi.cmake)

tovra_unit(efi_sources LEVEL armv7-a
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/secure_boot.cpp
    ${CMAKE_CURRENT_LIST_DIR}/device_tree_sources.cpp
    ${CMAKE_CURRENT_LIST_DIR}/initrd.cpp
  INCLUDES ${CMAKE_CURRENT_LIST_DIR}
  DEPENDS efi_uefi efi_text efi_memory libfdt runtime_headers)

# For the link check of these concerns (tests/efi_stub_sources): their objects as one relocatable object.
tovra_link_object(efi_sources efi_sources)
