# The EFI stub's text concerns: console and leveled messages, the formatted-output engine, boot
# options and stub settings, the command line from the load options, the video option grammar.
include(${CMAKE_CURRENT_LIST_DIR}/uefi/uefi.cmake)
