# Running tarvfw from a CMake test script as a user would: through EMULATOR
# (Wine) when set. Included by every end-to-end test of a tarvfw command.

# drop_wine_noise(VARIABLE): under Wine, takes Wine's own crash line out of
# the text in VARIABLE. Wine's device service (winedevice.exe), started with
# the first program of a Wine session, now and then crashes as it starts or
# ends and says so on that program's standard error. That line is Wine's, not
# tarvfw's; a crash of tarvfw itself shows in its exit code and output.
function(drop_wine_noise variable)
  if(EMULATOR)
    string(REGEX REPLACE "wine: Unhandled page fault[^\n]*starting debugger\\.\\.\\.\n" ""
           text "${${variable}}")
    set(${variable} "${text}" PARENT_SCOPE)
  endif()
endfunction()

# require_each_in(LIST MESSAGE ITEM...): stops the test with MESSAGE for the
# first ITEM that the caller's list variable LIST lacks; "<item>" in MESSAGE
# stands for that item.
function(require_each_in list message)
  foreach(item IN LISTS ARGN)
    if(NOT item IN_LIST ${list})
      string(REPLACE "<item>" "${item}" message "${message}")
      message(FATAL_ERROR "${message}")
    endif()
  endforeach()
endfunction()

# tidy_output(): drops carriage returns from the caller's out and err, and
# Wine's noise from err.
macro(tidy_output)
  string(REPLACE "\r" "" out "${out}")
  string(REPLACE "\r" "" err "${err}")
  drop_wine_noise(err)
endmacro()

# expect_exit_code(NAME RC): fails unless the caller's rc is RC, showing the
# caller's out and err.
macro(expect_exit_code name expectedRc)
  if(NOT rc STREQUAL "${expectedRc}")
    message(FATAL_ERROR "${name}: exit code ${rc}, expected ${expectedRc}\nstdout:\n${out}\nstderr:\n${err}")
  endif()
endmacro()

# run_tarvfw(args...): runs TARVFW; sets rc, out and err in the caller, with
# carriage returns dropped and Wine's noise taken out of err.
function(run_tarvfw)
  execute_process(COMMAND ${EMULATOR} "${TARVFW}" ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  tidy_output()
  set(rc "${rc}" PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

# run(NAME RC OUT_REGEX ERR_REGEX args...): fails unless the exit code is RC
# and each regex matches the whole output ("" = no output). It runs tarvfw
# itself: an argument with an escaped ';' would be split on its way through
# one more call.
function(run name expectedRc expectedOut expectedErr)
  execute_process(COMMAND ${EMULATOR} "${TARVFW}" ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  tidy_output()
  expect_exit_code("${name}" "${expectedRc}")
  if(NOT out MATCHES "^${expectedOut}$")
    message(FATAL_ERROR "${name}: stdout\n${out}\ndoes not match\n${expectedOut}")
  endif()
  if(NOT err MATCHES "^${expectedErr}$")
    message(FATAL_ERROR "${name}: stderr\n${err}\ndoes not match\n${expectedErr}")
  endif()
endfunction()

# run_expecting(NAME RC args...): runs TARVFW as run_tarvfw() does and fails
# unless the exit code is RC.
macro(run_expecting name expectedRc)
  run_tarvfw(${ARGN})
  expect_exit_code("${name}" "${expectedRc}")
endmacro()

# runs(NAME RC args...): tarvfw with args as given (a scenario of several
# controllers keeps its ';'); rc, out and err set in the caller.
macro(runs name expectedRc)
  execute_process(COMMAND ${EMULATOR} "${TARVFW}" ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  tidy_output()
  expect_exit_code("${name}" "${expectedRc}")
endmacro()

# expect_match(NAME TEXT REGEX): fails unless TEXT matches REGEX.
function(expect_match name text regex)
  if(NOT text MATCHES "${regex}")
    message(FATAL_ERROR "${name}: \n${text}\ndoes not match\n${regex}")
  endif()
endfunction()
