# Runs uvo-local-page-check on a virtual display and compares what the web
# view received with the source of the built-in page, byte for byte.
execute_process(
  COMMAND ${XVFB_RUN} -a ${CHECK}
  OUTPUT_FILE ${OUTPUT}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "uvo-local-page-check failed (${status})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${EXPECTED} RESULT_VARIABLE different)
if(different)
  message(FATAL_ERROR "the served page differs from ${EXPECTED}")
endif()
message(STATUS "the web view received ${EXPECTED} byte for byte")
