# Cache and MMU control of the plain road: processor table, dispatcher, enable, disable and clean
# routines (assembly, target only).
tovra_unit(caches LEVEL armv4
  TARGET_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/caches_enable.S
    ${CMAKE_CURRENT_LIST_DIR}/caches_dispatch.S
    ${CMAKE_CURRENT_LIST_DIR}/caches_disable.S
    ${CMAKE_CURRENT_LIST_DIR}/caches_clean.S
  INCLUDES ${CMAKE_CURRENT_LIST_DIR})
