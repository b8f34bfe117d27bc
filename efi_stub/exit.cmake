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
if(TOVRA_TARGET)
  set(efi_exit_link_object ${CMAKE_BINARY_DIR}/link-check/efi_exit.o)
  add_custom_command(OUTPUT ${efi_exit_link_object}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/link-check
    COMMAND ${CMAKE_LINKER} -r -o ${efi_exit_link_object} $<TARGET_OBJECTS:efi_exit>
    DEPENDS efi_exit $<TARGET_OBJECTS:efi_exit>
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(efi_exit_link_object ALL DEPENDS ${efi_exit_link_object})
endif()
