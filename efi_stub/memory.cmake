# The EFI stub's memory concerns: memory-map and page helpers with the configuration-table lookup,
# kernel placement, and the processor check with its processor-state table. They run before the GOT
# fix-up: hidden, PC-relative data only, every global in .data.stub.*. The host replaces the system
# register reads of cpu_regs.h by a settable fake.
include(${CMAKE_CURRENT_LIST_DIR}/uefi/uefi.cmake)

tovra_unit(efi_memory LEVEL armv7-a
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/memory.cpp
    ${CMAKE_CURRENT_LIST_DIR}/placement.cpp
    ${CMAKE_CURRENT_LIST_DIR}/processor.cpp
  HOST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/cpu_regs_host.cpp ${CMAKE_CURRENT_LIST_DIR}/kernel_size_host.cpp
  INCLUDES ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/decompressor
  DEPENDS efi_uefi efi_text runtime_headers)

# For the link check of these concerns (tests/efi_stub_memory): their objects as one relocatable object.
tovra_link_object(efi_memory efi_memory)
