# Runs tarvfw after a pause, as a second program started while a first one
# runs: the last command of a pipeline whose first command is that first
# program. Prints tarvfw's standard output and error as its own, and ends
# with tarvfw's exit code in a last line "exit code N".
#   cmake -DTARVFW=... -DEMULATOR=... -DPAUSE=seconds -DARGS=a|b|c -P run_later.cmake
string(REPLACE "|" ";" ARGS "${ARGS}")
execute_process(COMMAND ${CMAKE_COMMAND} -E sleep ${PAUSE})
execute_process(COMMAND ${EMULATOR} "${TARVFW}" ${ARGS} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}exit code ${rc}")
