# The plain road: start-up and kernel entry (assembly), and the payload decoding with its heap, console
# and halt (C++).

# The decoding units reach their globals, the payload's bounds and the halt routine through the global
# offset table, which the start-up relocates: -fPIC with default visibility makes the compiler do so.
tovra_unit(payload_decoding LEVEL armv4
  SOURCES heap.cpp halt.cpp decode_xz_payload.cpp
  TARGET_SOURCES unpack_kernel_image.cpp halt_forever.S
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
