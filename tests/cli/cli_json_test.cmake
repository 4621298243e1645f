# Every command's --json object has one shape: the same fields after a
# success and after each kind of failure, schemaVersion first;
# and the fields printed are those the user guide's "JSON output" section
# documents, no more and no fewer. --quiet prints nothing on standard output
# and leaves the exit code and the JSON as they were. Runs tarvfw as a user
# would (through Wine for the Windows build).
#   cmake -DTARVFW=... -DEMULATOR=... -DWORK_DIR=... -DGUIDE=docs/user-guide.md
#         -DCOMMANDS=check,info,... -P cli_json_test.cmake
cmake_minimum_required(VERSION 3.20)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(w "${WORK_DIR}")

include(${CMAKE_CURRENT_LIST_DIR}/run_tarvfw.cmake)
string(REPLACE "," ";" COMMANDS "${COMMANDS}")

# --- The guide: the fields of every object, then each command's. ---------
file(READ "${GUIDE}" guide)
string(FIND "${guide}" "\n### JSON output\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "the user guide has no section '### JSON output'")
endif()
string(SUBSTRING "${guide}" ${start} -1 section)
string(SUBSTRING "${section}" 1 -1 section)
# The section ends at the next heading of its level or above.
string(REGEX REPLACE "\n##?#? [^ \n][^\n]*\n.*" "\n" section "${section}")
string(REPLACE ";" "," section "${section}")
string(REPLACE "\n" ";" sectionLines "${section}")

# documented_fields(VARIABLE LINES): the field paths in the first cell of
# the table rows among LINES ("| `a`, `b.c` | ..." names a and b.c).
function(documented_fields variable)
  set(fields "")
  foreach(line ${ARGN})
    if(line MATCHES "^\\| (`[^|]*) \\|")
      string(REGEX MATCHALL "`[^`]+`" names "${CMAKE_MATCH_1}")
      foreach(name ${names})
        string(REPLACE "`" "" name "${name}")
        list(APPEND fields "${name}")
      endforeach()
    endif()
  endforeach()
  set(${variable} "${fields}" PARENT_SCOPE)
endfunction()

set(current "")
set(commonLines "")
foreach(line ${sectionLines})
  if(line MATCHES "^#### `tarvfw ([a-z-]+)`$")
    set(current "${CMAKE_MATCH_1}")
    list(APPEND documentedCommands "${current}")
    set(lines_${current} "")
  elseif(current STREQUAL "")
    list(APPEND commonLines "${line}")
  else()
    list(APPEND lines_${current} "${line}")
  endif()
endforeach()
documented_fields(commonFields ${commonLines})
if(NOT commonFields STREQUAL "schemaVersion;ok;exitCode;message")
  message(FATAL_ERROR "the guide's fields of every object are '${commonFields}', "
                      "expected schemaVersion, ok, exitCode and message")
endif()
require_each_in(documentedCommands "the user guide's JSON output has no '#### `tarvfw <item>`'" ${COMMANDS})
require_each_in(COMMANDS "the user guide's JSON output documents '<item>', which tarvfw does not have"
                ${documentedCommands})

# --- The shapes printed. --------------------------------------------------
# record_object(COMMAND RUN JSON PREFIX): adds each field path of the object
# JSON (under PREFIX) to the command's printed fields, and holds its keys to
# those of every other object at the same path (another run, another line,
# another element of the same array). CMake lists an object's keys sorted.
function(record_object command run json prefix)
  string(JSON count LENGTH "${json}")
  set(keys "")
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      string(JSON key MEMBER "${json}" ${i})
      list(APPEND keys "${key}")
      set_property(GLOBAL APPEND PROPERTY printed_${command} "${prefix}${key}")
      string(JSON type TYPE "${json}" "${key}")
      if(type STREQUAL "OBJECT")
        string(JSON value GET "${json}" "${key}")
        record_object(${command} ${run} "${value}" "${prefix}${key}.")
      elseif(type STREQUAL "ARRAY")
        string(JSON value GET "${json}" "${key}")
        string(JSON elements LENGTH "${value}")
        if(elements GREATER 0)
          math(EXPR lastElement "${elements} - 1")
          foreach(j RANGE ${lastElement})
            string(JSON elementType TYPE "${value}" ${j})
            if(elementType STREQUAL "OBJECT")
              string(JSON element GET "${value}" ${j})
              record_object(${command} "${run}[${j}]" "${element}" "${prefix}${key}[].")
            endif()
          endforeach()
        endif()
      endif()
    endforeach()
  endif()
  string(REPLACE ";" ", " keyText "${keys}")
  get_property(known GLOBAL PROPERTY "shape_${command}_${prefix}" SET)
  if(NOT known)
    set_property(GLOBAL PROPERTY "shape_${command}_${prefix}" "${keyText}")
    set_property(GLOBAL PROPERTY "shapeRun_${command}_${prefix}" "${run}")
    return()
  endif()
  get_property(shape GLOBAL PROPERTY "shape_${command}_${prefix}")
  get_property(shapeRun GLOBAL PROPERTY "shapeRun_${command}_${prefix}")
  if(NOT keyText STREQUAL shape)
    message(FATAL_ERROR "${command}: the object at '${prefix}' has the fields\n  ${keyText}\nin ${run}, but\n  ${shape}\n"
                        "in ${shapeRun}:\n${json}")
  endif()
endfunction()

# json_run(COMMAND RUN RC args...): runs tarvfw with --json; each line of
# standard output must be one JSON object whose first field is schemaVersion
# 1 and whose ok and exitCode tell the run's exit code RC; standard error
# stays empty. The objects' shapes are recorded.
function(json_run command run expectedRc)
  execute_process(COMMAND ${EMULATOR} "${TARVFW}" ${command} ${ARGN} --json
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  tidy_output()
  expect_exit_code("${command} ${run}" "${expectedRc}")
  if(NOT err STREQUAL "")
    message(FATAL_ERROR "${command} ${run}: --json printed on standard error:\n${err}")
  endif()
  if(NOT out MATCHES "^({[^\n]*}\n)+$")
    message(FATAL_ERROR "${command} ${run}: standard output is not JSON objects one a line:\n${out}")
  endif()
  # A ';' (in a text) would split the list of lines; it is no part of a key.
  string(REPLACE ";" "<semicolon>" out "${out}")
  string(REGEX REPLACE "\n$" "" out "${out}")
  string(REPLACE "\n" ";" objects "${out}")
  set(line 0)
  foreach(object IN LISTS objects)
    math(EXPR line "${line} + 1")
    if(NOT object MATCHES "^{\"schemaVersion\":1,")
      message(FATAL_ERROR "${command} ${run}: no schemaVersion 1 first:\n${object}")
    endif()
    string(JSON ok GET "${object}" ok)
    string(JSON exitCodeType TYPE "${object}" exitCode)
    # The event lines of a watch or a station come before its end: ok, no
    # exit code yet. In a run on several controllers, each controller's
    # object (its result set) tells that controller's own ok and exit code.
    set(ownResult FALSE)
    if(command STREQUAL "upload")
      string(JSON resultType TYPE "${object}" result)
      if(NOT resultType STREQUAL "NULL")
        set(ownResult TRUE)
      endif()
    endif()
    if(ownResult)
      string(JSON exitCode GET "${object}" exitCode)
      if((ok AND NOT exitCode EQUAL 0) OR (NOT ok AND exitCode EQUAL 0))
        message(FATAL_ERROR "${command} ${run}: ok is ${ok} with exitCode ${exitCode}:\n${object}")
      endif()
    elseif((command STREQUAL "watch" OR command STREQUAL "station") AND exitCodeType STREQUAL "NULL")
      if(NOT ok)
        message(FATAL_ERROR "${command} ${run}: an event line that is not ok:\n${object}")
      endif()
    else()
      string(JSON exitCode GET "${object}" exitCode)
      if(NOT exitCode STREQUAL "${expectedRc}")
        message(FATAL_ERROR "${command} ${run}: exitCode ${exitCode}, the exit code was ${expectedRc}:\n${object}")
      endif()
      if((ok AND NOT expectedRc EQUAL 0) OR (NOT ok AND expectedRc EQUAL 0))
        message(FATAL_ERROR "${command} ${run}: ok is ${ok} with exit code ${expectedRc}:\n${object}")
      endif()
    endif()
    record_object(${command} "${run} line ${line}" "${object}" "")
  endforeach()
  set_property(GLOBAL APPEND PROPERTY runs_${command} "${run}")
endfunction()

# quiet_run(COMMAND RC args...): with --quiet nothing on standard output and
# the same exit code; an error still on standard error.
function(quiet_run command expectedRc)
  execute_process(COMMAND ${EMULATOR} "${TARVFW}" ${command} ${ARGN} --quiet
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  tidy_output()
  expect_exit_code("${command} --quiet" "${expectedRc}")
  if(NOT out STREQUAL "")
    message(FATAL_ERROR "${command} --quiet: printed on standard output:\n${out}")
  endif()
  if(NOT expectedRc EQUAL 0 AND err STREQUAL "")
    message(FATAL_ERROR "${command} --quiet: a failure (exit code ${rc}) said nothing on standard error")
  endif()
endfunction()

run_expecting(build 0 build-image "${w}/new.bin" --version 1.05)
set(fw "${w}/new.bin")
set(sim "--simulate=0300:TV000123,fw=1.03,wheel=40")
set(none "--simulate=")

# Each command: a success, a usage error, and a failure of the run itself;
# more runs where a field appears only then (a difference, a transcript).
json_run(check success 0 "${fw}" -o "${w}/copy.bin")
json_run(check usage 2 "${fw}" --frob)
json_run(check missing-file 1 "${w}/missing.bin")
quiet_run(check 0 "${fw}")
quiet_run(check 1 "${w}/missing.bin")

json_run(build-image success 0 "${w}/built.bin" --seed 7)
json_run(build-image usage 2 "${w}/built.bin" --set-wheel 300)
json_run(build-image unwritable 1 "${w}/missing/built.bin")
quiet_run(build-image 0 "${w}/built.bin")

json_run(info success 0 "${sim}")
json_run(info usage 2 "${sim}" --frob)
json_run(info no-controller 3 "${none}")
json_run(info silent 1 "--simulate=0300:TV000123,silent")
quiet_run(info 0 "${sim}")
quiet_run(info 3 "${none}")

json_run(list success 0 "${sim}")
json_run(list usage 2 --frob)
json_run(list bad-scenario 2 "--simulate=0300")
json_run(list empty 0 "${none}")
quiet_run(list 0 "${sim}")

json_run(watch success 0 "${sim}" --count=1)
json_run(watch usage 2 "${sim}" --count=0)
json_run(watch bad-scenario 2 "--simulate=0300")
json_run(watch passed-over 0 "--simulate=0300:TV000123,no-serial-string" --count=1)
quiet_run(watch 0 "${sim}" --count=1)
quiet_run(watch 2 "${sim}" --count=0)

json_run(upload success 0 "${fw}" "${sim}" --transcript "${w}/trace.txt" --backup "${w}/before.bin")
json_run(upload usage 2 "${fw}" "${sim}" --set-serial --expert)
json_run(upload no-controller 3 "${fw}" "${none}")
json_run(upload missing-file 1 "${w}/missing.bin" "${sim}")
# The same version, another build (a controller that holds the file itself needs nothing).
json_run(upload refused 4 "${fw}" "--simulate=0300:TV000123,fw=1.05,date=01/01/26")
quiet_run(upload 0 "${fw}" "${sim}")
quiet_run(upload 3 "${fw}" "${none}")
# Several controllers: an object per controller, then the summary's.
json_run(upload several 3 "${fw}" "${sim}" -d TV000123 -d TV000999)
json_run(upload several-usage 2 "${fw}" "${sim}" --all -d TV000123)
quiet_run(upload 0 "${fw}" "${sim}" --all)

json_run(station success 0 "${fw}" "${sim}" --present --count 1)
json_run(station usage 2 "${fw}" "${sim}" --count 0)
json_run(station passed-over 0 "${fw}" "--simulate=0300:TV000123,no-serial-string" --seconds 0.5)
json_run(station failed 1 "${fw}" "--simulate=0300:TV000123,fw=1.03,refuse-mode" --present --count 1)
quiet_run(station 0 "${fw}" "${sim}" --present --count 1)
quiet_run(station 1 "${fw}" "--simulate=0300:TV000123,fw=1.03,refuse-mode" --present --count 1)

# The controller holds the file it was loaded from (image=), or differs.
json_run(verify success 0 "${w}/before.bin" "--simulate=0300:TV000123,image=${w}/before.bin")
json_run(verify differs 1 "${fw}" "${sim}")
json_run(verify usage 2 "${fw}" "${sim}" --tusb=yes)
json_run(verify no-controller 3 "${fw}" "${none}")
quiet_run(verify 0 "${w}/before.bin" "--simulate=0300:TV000123,image=${w}/before.bin")

json_run(backup success 0 "${w}/backup.bin" "${sim}")
json_run(backup usage 2 "${w}/backup.bin" "${sim}" extra)
json_run(backup no-controller 3 "${w}/backup2.bin" "${none}")
quiet_run(backup 0 "${w}/backup3.bin" "${sim}")

# --- What was printed is what the guide documents. ------------------------
foreach(command ${COMMANDS})
  get_property(runs GLOBAL PROPERTY runs_${command})
  if(NOT runs)
    message(FATAL_ERROR "${command}: no run of it here; add a success and its failures")
  endif()
  get_property(printed GLOBAL PROPERTY printed_${command})
  list(REMOVE_DUPLICATES printed)
  documented_fields(documented ${lines_${command}})
  set(documented ${commonFields} ${documented})
  require_each_in(documented "${command}: the field '<item>' is printed but not in the user guide's JSON output"
                  ${printed})
  require_each_in(printed "${command}: the user guide documents the field '<item>', which no run printed"
                  ${documented})
endforeach()
