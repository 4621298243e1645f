# run(NAME RC OUT_REGEX ERR_REGEX args...): runs tarvfw (through EMULATOR when
# set) and fails unless the exit code is RC and each regex matches the whole
# output ("" = no output). Carriage returns are dropped first.
function(run name expectedRc expectedOut expectedErr)
  execute_process(COMMAND ${EMULATOR} "${TARVFW}" ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REPLACE "\r" "" out "${out}")
  string(REPLACE "\r" "" err "${err}")
  if(NOT rc STREQUAL "${expectedRc}")
    message(FATAL_ERROR "${name}: exit code ${rc}, expected ${expectedRc}\nstdout:\n${out}\nstderr:\n${err}")
  endif()
  if(NOT out MATCHES "^${expectedOut}$")
    message(FATAL_ERROR "${name}: stdout\n${out}\ndoes not match\n${expectedOut}")
  endif()
  if(NOT err MATCHES "^${expectedErr}$")
    message(FATAL_ERROR "${name}: stderr\n${err}\ndoes not match\n${expectedErr}")
  endif()
endfunction()
