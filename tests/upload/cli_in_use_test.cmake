# Two programs on one controller: a virtual controller kept in a memory file
# is one controller, and the program that has it is its one user. A second
# tarvfw started meanwhile is refused with the "in use" text, exit code 1,
# and changes nothing (proved by the memory file); once the first has ended
# the same command works.
#   cmake -DTARVFW=... -DEMULATOR=... -DWORK_DIR=... -P cli_in_use_test.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(w "${WORK_DIR}")
include(${CMAKE_CURRENT_LIST_DIR}/../cli/run_tarvfw.cmake)

run_expecting(build 0 build-image "${w}/new.bin" --version 1.05)
set(controller "--simulate=0300:TV000123,fw=1.03,memory=${w}/memory.bin")
# The memory file as a run that ends leaves it.
run_expecting(first-use 0 info "${controller}")
file(SHA256 "${w}/memory.bin" before)

set(inUse "The controller TV000123 is in use by another program \\(another tarvfw, or the firmware upload dialog\\): nothing was done\\. Wait until it has finished, or close it, and run again\\.")
foreach(command upload info)
  if(command STREQUAL "upload")
    set(args "upload|${w}/new.bin|${controller}|--yes")
  else()
    set(args "info|${controller}")
  endif()
  # tarvfw watch holds the controller for its whole run; the second program
  # starts a few seconds into it.
  execute_process(
    COMMAND ${EMULATOR} "${TARVFW}" watch "${controller}" --seconds 12 --quiet
    COMMAND ${CMAKE_COMMAND} "-DTARVFW=${TARVFW}" "-DEMULATOR=${EMULATOR}" -DPAUSE=4 "-DARGS=${args}"
            -P ${CMAKE_CURRENT_LIST_DIR}/run_later.cmake
    RESULTS_VARIABLE codes OUTPUT_VARIABLE out ERROR_VARIABLE err)
  tidy_output()
  if(NOT codes STREQUAL "0;0")
    message(FATAL_ERROR "${command}: exit codes ${codes}\n${out}\n${err}")
  endif()
  expect_match(${command}-refused "${err}" "(\\[error\\] )?${inUse}\n+exit code 1\n?$")
  file(SHA256 "${w}/memory.bin" after)
  if(NOT after STREQUAL before)
    message(FATAL_ERROR "${command}: the memory file changed while another program had the controller")
  endif()
endforeach()

# Alone, the same upload runs, and the memory file holds its result.
run_expecting(alone 0 upload "${w}/new.bin" "${controller}" --yes)
run_expecting(verified 0 verify "${w}/new.bin" "${controller}")
