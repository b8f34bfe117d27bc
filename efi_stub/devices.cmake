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
if(TOVRA_TARGET)
  set(efi_devices_link_object ${CMAKE_BINARY_DIR}/link-check/efi_devices.o)
  add_custom_command(OUTPUT ${efi_devices_link_object}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/link-check
    COMMAND ${CMAKE_LINKER} -r -o ${efi_devices_link_object} $<TARGET_OBJECTS:efi_devices>
    DEPENDS efi_devices $<TARGET_OBJECTS:efi_devices>
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(efi_devices_link_object ALL DEPENDS ${efi_devices_link_object})
endif()
