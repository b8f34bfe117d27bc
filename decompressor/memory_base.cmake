# The kernel's memory base from the boot loader's device tree. It runs before relocation, so it is
# compiled like the rest of the plain road's C++: position independent, hidden, no GOT.
tovra_unit(memory_base LEVEL armv4
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/memory_base.cpp
  INCLUDES ${CMAKE_CURRENT_LIST_DIR}
  DEPENDS libfdt runtime_headers)
