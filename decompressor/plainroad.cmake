# The plain road: start-up and kernel entry (assembly), and the payload decoding with its heap, console
# and halt (C++).

# The decoding units reach their globals, the payload's bounds and the halt routine through the global
# offset table, which the start-up relocates: -fPIC with default visibility makes the compiler do so.
tovra_unit(payload_decoding LEVEL armv4
  SOURCES heap.cpp halt.cpp decode_xz_payload.cpp unpack_kernel_image.cpp
  TARGET_SOURCES halt_forever.S
  HOST_SOURCES halt_host.cpp
  INCLUDES ${CMAKE_CURRENT_SOURCE_DIR}
  DEPENDS xz_embedded runtime_headers)
if(TOVRA_TARGET)
  target_compile_options(payload_decoding PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fPIC -fvisibility=default>)
endif()

# The start-up and kernel entry (assembly).
tovra_unit(plainroad_startup LEVEL armv4
  TARGET_SOURCES startup.S
  INCLUDES ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/image)

# The stack check: the C and C++ of the plain road (the memory-base choice with libfdt, the decoding
# with XZ Embedded, the runtime they call) run on the 4 KiB startup_stack, which has no guard. The
# deepest call chain from the two routines the start-up calls must stay within 3 KiB.
if(TOVRA_TARGET)
  set(plainroad_stack_units memory_base libfdt xz_embedded payload_decoding runtime)
  set(plainroad_stack_dirs)
  foreach(unit ${plainroad_stack_units})
    if(TARGET ${unit})
      target_compile_options(${unit} PRIVATE -fcallgraph-info=su)
      list(APPEND plainroad_stack_dirs $<TARGET_FILE_DIR:${unit}>/..)
    endif()
  endforeach()
  add_custom_target(plainroad_stack_check ALL
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/check_stack_depth.py --limit 3072
            --root choose_memory_base --root unpack_kernel_image
            --edge decode_xz_payload=halt_with_message
            # libfdt resolves a path that does not start with '/' as an alias, recursively; the
            # memory-base choice only ever looks up "/".
            --cut fdt_path_offset_namelen=fdt_path_offset --cut fdt_get_alias_namelen=fdt_path_offset
            ${CMAKE_BINARY_DIR}/decompressor/CMakeFiles ${CMAKE_BINARY_DIR}/deps/CMakeFiles
            ${CMAKE_BINARY_DIR}/runtime/CMakeFiles
    DEPENDS ${plainroad_stack_units}
    COMMENT "Checking the plain road's deepest stack use")
endif()
