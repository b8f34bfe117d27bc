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
tovra_link_object(efi_text efi_text efi_uefi)
