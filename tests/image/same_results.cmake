# cmake -DSIM=rm46sim -DREFERENCE=default.elf -DIMAGE=variant.elf -P same_results.cmake
# Runs both images on the simulated board and compares what they print with the cycle counts left
# out: a build variant must compute the very same results as the default build. Each output must
# be the banner and three passes of six lines, so that two failed runs do not compare equal.
foreach(v SIM REFERENCE IMAGE)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "same_results.cmake: -D${v}=... is missing")
  endif()
endforeach()

function(printed_results out image)
  execute_process(COMMAND ${SIM} ${image} -q OUTPUT_VARIABLE text ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${image}: the simulator exited with ${rc}:\n${err}")
  endif()
  string(REGEX REPLACE "took [0-9]+ cycles" "took - cycles" text "${text}")
  string(REGEX REPLACE "overhead = [0-9]+" "overhead = -" text "${text}")
  string(REGEX MATCHALL "took - cycles\n\r" took "${text}")
  string(REGEX MATCHALL "overhead = -\n\r" overhead "${text}")
  list(LENGTH took n_took)
  list(LENGTH overhead n_overhead)
  if(NOT text MATCHES "^\n\rStarting tests\n\r" OR NOT n_took EQUAL 15 OR NOT n_overhead EQUAL 3)
    message(FATAL_ERROR "${image}: not the banner and three passes of six lines:\n${text}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

printed_results(expected ${REFERENCE})
printed_results(actual ${IMAGE})
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "${IMAGE} prints other results than ${REFERENCE}\n--- ${REFERENCE}\n${expected}\n--- ${IMAGE}\n${actual}")
endif()
message(STATUS "${IMAGE}: same results as ${REFERENCE}")
