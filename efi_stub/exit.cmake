# The EFI stub's end: the output device tree, the exit from boot services with the runtime map, and
# the PCI DMA stop before it. They run before the GOT fix-up: hidden, PC-relative data only, every
# global in .data.stub.*. The tree is built with libfdt's read-write half.
include(${CMAKE_CURRENT_LIST_DIR}/uefi/uefi.cmake)

tovra_unit(efi_exit LEVEL armv7-a
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/output_tree.cpp
    ${CMAKE_CURRENT_LIST_DIR}/exit.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pci.cpp
  INCLUDES ${CMAKE_CURRENT_LIST_DIR}
  DEPENDS efi_memory efi_text efi_uefi libfdt runtime_headers)

# For the link check of these concerns (tests/efi_stub_exit): their objects as one relocatable object.
tovra_link_object(efi_exit efi_exit)
