# tarvfw upload against recorded sessions (--simulate=replay:FILE), through
# Wine for the Windows build: each fixture replays to its end and the
# transcript tarvfw writes equals the recording report for report; a host
# that leaves a recording is told the line and both requests, and fails.
#   cmake -DTARVFW=... -DEMULATOR=... -DWORK_DIR=... -DFIXTURES=... -P replay_cli_test.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(w "${WORK_DIR}")

include(${CMAKE_CURRENT_LIST_DIR}/../cli/run_tarvfw.cmake)

# The reports of a transcript file without time stamps and comments.
function(reports_of path variable)
  file(STRINGS "${path}" lines)
  set(reports "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^ *[0-9.]+ ([<>] .*)$")
      string(APPEND reports "${CMAKE_MATCH_1}\n")
    endif()
  endforeach()
  set(${variable} "${reports}" PARENT_SCOPE)
endfunction()

# The image the fixtures upload (the dialog's replay test builds the same).
run_tarvfw(build-image "${w}/new.bin" --version 1.05 --stm32-address 0xF800 --stm32-length 1500 --seed 7)
expect_exit_code(build 0)

foreach(fixture fresh-upload up-to-date verify-failure-recovers)
  file(REMOVE "${w}/${fixture}.out")
  # The recordings were made before the version rule: the upload is allowed whatever the versions.
  run_tarvfw(upload "${w}/new.bin" "--simulate=replay:${FIXTURES}/${fixture}.txt" --transcript "${w}/${fixture}.out"
             --allow-reinstall --allow-older)
  expect_exit_code(${fixture} 0)
  # (After an upload that needs a fresh audio driver, the lines of its removal come between.)
  if(NOT out MATCHES "Upload completed successfully\\.\n(\\[info\\] [^\n]* reinstallation\\.\n)*\\[info\\] Disconnect TARV to apply changes\\.\n$")
    message(FATAL_ERROR "${fixture}: no success line:\n${out}\n${err}")
  endif()
  reports_of("${FIXTURES}/${fixture}.txt" recorded)
  reports_of("${w}/${fixture}.out" replayed)
  if(NOT recorded STREQUAL replayed)
    message(FATAL_ERROR "${fixture}: the replay's transcript differs from the recording:\n${w}/${fixture}.out")
  endif()
  string(LENGTH "${recorded}" length)
  if(length LESS 1000)
    message(FATAL_ERROR "${fixture}: the recording is all but empty")
  endif()
endforeach()

# Another image against the fresh upload: the first write differs from the
# recording's. The run fails and names that line and both requests.
file(STRINGS "${FIXTURES}/fresh-upload.txt" lines)
set(number 0)
set(firstWrite "")
foreach(line IN LISTS lines)
  math(EXPR number "${number} + 1")
  if(line MATCHES "> (00 66 .*)$")
    set(firstWrite ${number})
    set(recordedWrite "${CMAKE_MATCH_1}")
    break()
  endif()
endforeach()
run_tarvfw(build-image "${w}/other.bin" --version 1.05 --stm32-address 0xF800 --stm32-length 1500 --seed 99)
run_tarvfw(upload "${w}/other.bin" "--simulate=replay:${FIXTURES}/fresh-upload.txt")
expect_exit_code(diverging 1)
string(REPLACE "." "\\." escapedWrite "${recordedWrite}")
if(NOT err MATCHES "tarvfw: replay: [^\n]*fresh-upload\\.txt line ${firstWrite}: the recording has \"> ${escapedWrite}\", but the host sent \"> 00 66 [0-9A-F ]+\"\n")
  message(FATAL_ERROR "diverging: no line ${firstWrite} in the message:\n${err}")
endif()

# Under --json the replay's verdict is part of the result, and the JSON and
# the exit code say the same; nothing goes to standard error.
run_tarvfw(upload "${w}/other.bin" "--simulate=replay:${FIXTURES}/fresh-upload.txt" --json)
expect_exit_code(diverging-json 1)
expect_match(diverging-json "${out}" "\"ok\":false,\"exitCode\":1,")
expect_match(diverging-json "${out}" "\"level\":\"error\",\"message\":\"tarvfw: replay: [^\"]*fresh-upload\\.txt line ${firstWrite}: ")
if(NOT err STREQUAL "")
  message(FATAL_ERROR "diverging-json: standard error under --json:\n${err}")
endif()
# A run that would succeed but leaves the recording before its end (info
# reads the version and stops): the verdict makes it a failure before the
# JSON is written, for every command.
foreach(command info list)
  run_tarvfw(${command} "--simulate=replay:${FIXTURES}/fresh-upload.txt" --json)
  expect_exit_code(short-${command}-json 1)
  expect_match(short-${command}-json "${out}" "\"ok\":false,\"exitCode\":1,\"message\":\"tarvfw: replay: [^\"]*fresh-upload\\.txt line [0-9]+: the host stopped, but the recording goes on")
  if(NOT err STREQUAL "")
    message(FATAL_ERROR "short-${command}-json: standard error under --json:\n${err}")
  endif()
  run_tarvfw(${command} "--simulate=replay:${FIXTURES}/fresh-upload.txt")
  expect_exit_code(short-${command} 1)
  expect_match(short-${command} "${err}" "tarvfw: replay: [^\n]*the host stopped, but the recording goes on")
endforeach()

# The dialog's recovery upload after a malformed version answer: tarvfw
# takes the same way (a controller whose version cannot be read gets the
# upload, and says so), report for report to the end of the recording.
run_tarvfw(upload "${w}/new.bin" "--simulate=replay:${FIXTURES}/recovery-upload.txt" --no-verify --tusb)
expect_exit_code(recovery 0)
expect_match(recovery "${out}" "\\[warning\\] The controller's firmware version could not be read: uploading as a recovery\\.\n")
if(err MATCHES "replay:")
  message(FATAL_ERROR "recovery: the upload left the recording:\n${err}")
endif()

# A transcript that is not one: a usage error naming the line.
file(WRITE "${w}/bad.txt" "# a comment\n    0.1 > 00 0A 02\n")
run_tarvfw(upload "${w}/new.bin" "--simulate=replay:${w}/bad.txt")
expect_exit_code(bad 2)
if(NOT err MATCHES "bad\\.txt line 2: a request has 33 bytes, this one 3")
  message(FATAL_ERROR "bad: the line is not named:\n${err}")
endif()
