# HYP-mode support of the start-up: preparation of the HYP state and the HYP service (assembly only).
tovra_unit(hyp LEVEL armv4
  TARGET_SOURCES ${CMAKE_CURRENT_LIST_DIR}/hyp.S
  INCLUDES ${CMAKE_CURRENT_LIST_DIR})
