# Helpers shared by every folder's CMakeLists.txt. The same folders are read twice: once for the
# target (TOVRA_TARGET true: arm-none-eabi, freestanding, position independent) and once for the host
# (native tools, and the same sources built for a 32-bit host with sanitizers for the tests).

set(TOVRA_DEPS_SRC ${TOVRA_DEPS_DIR}/src)

# Flags of every target object; the architecture level is added per unit.
set(TOVRA_TARGET_FLAGS
  -Os -marm -mfloat-abi=soft -mno-unaligned-access -ffreestanding -nostdlib -fPIE
  -fvisibility=hidden -ffunction-sections -fdata-sections -fno-common
  -fno-stack-protector -fno-asynchronous-unwind-tables -fno-unwind-tables
  -Wall -Wextra -fstack-usage)
set(TOVRA_TARGET_CXX_FLAGS
  -std=c++20 -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit)

# tovra_unit(NAME LEVEL armv4|armv7-a [SOURCES ...] [TARGET_SOURCES ...] [HOST_SOURCES ...]
#            [INCLUDES ...] [DEPENDS ...] [HOST_DEFINES ...])
# One unit of the image. On the target it is an object library compiled for LEVEL and joins the image
# core; on the host it is a static library of SOURCES and HOST_SOURCES, linked by the host tests.
# Assembly belongs in TARGET_SOURCES. INCLUDES are public; DEPENDS are other units it uses.
function(tovra_unit name)
  cmake_parse_arguments(U "" "LEVEL" "SOURCES;TARGET_SOURCES;HOST_SOURCES;INCLUDES;DEPENDS;HOST_DEFINES" ${ARGN})
  if(NOT U_LEVEL)
    message(FATAL_ERROR "tovra_unit(${name}): LEVEL armv4 or armv7-a is required")
  endif()
  # A unit of headers only.
  if(NOT U_SOURCES AND NOT (TOVRA_TARGET AND U_TARGET_SOURCES) AND NOT (NOT TOVRA_TARGET AND U_HOST_SOURCES))
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${U_INCLUDES})
    target_link_libraries(${name} INTERFACE ${U_DEPENDS})
    return()
  endif()
  if(TOVRA_TARGET)
    add_library(${name} OBJECT ${U_SOURCES} ${U_TARGET_SOURCES})
    target_compile_options(${name} PRIVATE -march=${U_LEVEL} ${TOVRA_TARGET_FLAGS}
      $<$<COMPILE_LANGUAGE:CXX>:${TOVRA_TARGET_CXX_FLAGS}>)
    set_property(GLOBAL APPEND PROPERTY TOVRA_IMAGE_UNITS ${name})
  else()
    add_library(${name} STATIC ${U_SOURCES} ${U_HOST_SOURCES})
    target_link_libraries(${name} PUBLIC tovra_host32)
    target_compile_definitions(${name} PRIVATE ${U_HOST_DEFINES})
  endif()
  target_include_directories(${name} PUBLIC ${U_INCLUDES})
  # On the target this brings only the other units' include paths: all objects meet in the core link.
  if(TOVRA_TARGET)
    target_link_libraries(${name} PRIVATE ${U_DEPENDS})
  else()
    target_link_libraries(${name} PUBLIC ${U_DEPENDS})
  endif()
endfunction()

# tovra_link_object(NAME UNIT...): on the target, the units' objects linked into one relocatable
# object, link-check/NAME.o, for the object link check of those units (tovra_object_link_test).
function(tovra_link_object name)
  if(NOT TOVRA_TARGET)
    return()
  endif()
  set(object ${CMAKE_BINARY_DIR}/link-check/${name}.o)
  set(objects)
  foreach(unit ${ARGN})
    list(APPEND objects $<TARGET_OBJECTS:${unit}>)
  endforeach()
  add_custom_command(OUTPUT ${object}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/link-check
    COMMAND ${CMAKE_LINKER} -r -o ${object} ${objects}
    DEPENDS ${ARGN} ${objects}
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(${name}_link_object ALL DEPENDS ${object})
endfunction()

# tovra_object_link_test(NAME OBJECT FILE WHAT TEXT [UNDEFINED NAME...] [STUB_DATA SECTION...]
#                        [RELOCATIONS TYPE...]): tests/link/check_object_link.sh on one target
# object as a CTest test labelled "link"; the lists are what the object may leave undefined, the
# exact .data.stub.* sections it defines and the relocation types it may use (default: the checker's).
function(tovra_object_link_test name)
  cmake_parse_arguments(L "" "OBJECT;WHAT" "UNDEFINED;STUB_DATA;RELOCATIONS" ${ARGN})
  find_program(TOVRA_TARGET_READELF arm-none-eabi-readelf REQUIRED)
  find_program(TOVRA_TARGET_NM arm-none-eabi-nm REQUIRED)
  list(JOIN L_UNDEFINED " " undefined)
  list(JOIN L_STUB_DATA " " stub_data)
  set(relocations)
  if(L_RELOCATIONS)
    list(JOIN L_RELOCATIONS " " joined)
    set(relocations --relocations "${joined}")
  endif()
  add_test(NAME ${name}
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/link/check_object_link.sh
            --readelf ${TOVRA_TARGET_READELF} --nm ${TOVRA_TARGET_NM} --object ${L_OBJECT} --what "${L_WHAT}"
            --undefined "${undefined}" --stub-data "${stub_data}" ${relocations})
  set_tests_properties(${name} PROPERTIES LABELS link)
endfunction()

# tovra_row_fields(ROW NAME...): the "|"-separated fields of one row of a scenario table, in order,
# into the variables NAME... of the caller (an empty field gives an empty variable).
function(tovra_row_fields row)
  string(REPLACE "|" ";" fields "${row}")
  set(index 0)
  foreach(name ${ARGN})
    list(GET fields ${index} value)
    set(${name} "${value}" PARENT_SCOPE)
    math(EXPR index "${index} + 1")
  endforeach()
endfunction()
