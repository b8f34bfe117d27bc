# The UEFI road's hand-off entry into the start-up (assembly). It reaches the layout words' stack word
# and the start-up's symbols, so it shares the start-up's include paths.
tovra_unit(handoff LEVEL armv4
  TARGET_SOURCES ${CMAKE_CURRENT_LIST_DIR}/handoff.S
  INCLUDES ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR}/image)
