# The EFI stub's text concerns: console and leveled messages, the formatted-output engine, boot
# options and stub settings, the command line from the load options, the video option grammar.
# They run before the GOT fix-up: hidden, PC-relative data only, every global in .data.stub.*.
include(${CMAKE_CURRENT_LIST_DIR}/uefi/uefi.cmake)

tovra_unit(efi_text LEVEL armv7-a
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/console.cpp
    ${CMAKE_CURRENT_LIST_DIR}/format.cpp
    ${CMAKE_CURRENT_LIST_DIR}/options.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cmdline.cpp
    ${CMAKE_CURRENT_LIST_DIR}/video.cpp
  INCLUDES ${CMAKE_CURRENT_LIST_DIR}
  DEPENDS efi_uefi runtime_headers $<TARGET_NAME_IF_EXISTS:runtime>)

# For the link check of the text concerns (tests/efi_stub_text): their objects and the UEFI layer
# as one relocatable object.
if(TOVRA_TARGET)
  set(efi_text_link_object ${CMAKE_BINARY_DIR}/link-check/efi_text.o)
  add_custom_command(OUTPUT ${efi_text_link_object}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/link-check
    COMMAND ${CMAKE_LINKER} -r -o ${efi_text_link_object} $<TARGET_OBJECTS:efi_text> $<TARGET_OBJECTS:efi_uefi>
    DEPENDS efi_text efi_uefi $<TARGET_OBJECTS:efi_text> $<TARGET_OBJECTS:efi_uefi>
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(efi_text_link_object ALL DEPENDS ${efi_text_link_object})
endif()
