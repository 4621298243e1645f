# How tarvfw reads its command line and what it checks before it writes,
# end to end against a virtual controller that keeps its memories between
# runs (memory=), as a user would run it (through Wine for the Windows build).
# Every refusal is proved by the memories left as they were.
#   cmake -DTARVFW=... -DEMULATOR=... -DWORK_DIR=... -P cli_command_line_test.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(w "${WORK_DIR}")

include(${CMAKE_CURRENT_LIST_DIR}/run_tarvfw.cmake)

function(expect_equal name actual expected)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${name}: '${actual}', expected '${expected}'")
  endif()
endfunction()

set(memory "${w}/memory.bin")
set(sim "--simulate=0300:TV000123,fw=1.03,wheel=40,memory=${memory}")
run_expecting(build 0 build-image "${w}/new.fw" --version 1.05)
set(fw "${w}/new.fw")
# The memories as the controller starts out (any run writes them back).
run_expecting(first-look 0 info "${sim}")
file(COPY_FILE "${memory}" "${w}/memory-before.bin")

# expect_untouched(NAME): the controller's memories are as they started.
function(expect_untouched name)
  file(SHA256 "${memory}" now)
  file(SHA256 "${w}/memory-before.bin" before)
  if(NOT now STREQUAL before)
    message(FATAL_ERROR "${name}: the controller's memories were changed\nstdout:\n${out}\nstderr:\n${err}")
  endif()
endfunction()

# refused(NAME ERR_REGEX args...): an upload refused as bad usage (exit code
# 2) with one line on stderr matching ERR_REGEX, nothing written.
function(refused name errRegex)
  run_expecting(${name} 2 ${ARGN})
  expect_match(${name} "${err}" "^${errRegex}\n$")
  expect_untouched(${name})
endfunction()

# An option's value is never another option; "--opt=VALUE" says it is meant.
set(needs "tarvfw upload: option")
refused(value-is-option "${needs} '--set-serial' needs a value, not the option '--expert' \\(write --set-serial=--expert if that is the value\\)"
        upload "${fw}" "${sim}" --set-serial --expert)
refused(value-is-short-option "${needs} '--set-serial' needs a value, not the option '-q'[^\n]*"
        upload "${fw}" "${sim}" --set-serial -q)
refused(value-is-unknown-long-option "${needs} '--set-wheel' needs a value, not the option '--frob'[^\n]*"
        upload "${fw}" "${sim}" --set-wheel --frob)
refused(transcript-is-option "${needs} '--transcript' needs a value, not the option '--expert'[^\n]*"
        upload "${fw}" "${sim}" --transcript --expert)
refused(value-missing "${needs} '--set-serial' needs a value" upload "${fw}" "${sim}" --set-serial)
# A negative number is a value, judged by the option's own range check.
refused(negative-wheel "Wheel touch sensitivity must be in range 0 to 255" upload "${fw}" "${sim}" --set-wheel -5)
# Said with "=", the value is taken as written (and then judged: this one is no serial number).
refused(value-with-equals "The serial number must have at least 5 characters[^\n]*"
        upload "${fw}" "${sim}" --set-serial=--exp)

# Writing a serial number and a wheel sensitivity says so in its name; the
# controller holds them afterwards.
refused(old-serial-spelling "tarvfw upload: unknown option '--serial'; did you mean '--device' or '--set-serial'\\?"
        upload "${fw}" "${sim}" --serial NEW00042)
refused(old-wheel-spelling "tarvfw upload: unknown option '--wheel'; did you mean '--set-wheel'\\?"
        upload "${fw}" "${sim}" --wheel 7)

# An unknown option: one line with the closest spelling, no usage text.
refused(typo "tarvfw upload: unknown option '--serail'; did you mean '--set-serial'\\?"
        upload "${fw}" "${sim}" --serail NEW00042)
refused(typo-flag "tarvfw upload: unknown option '--no-verfiy'; did you mean '--no-verify'\\?"
        upload "${fw}" "${sim}" --no-verfiy)
refused(unknown "tarvfw upload: unknown option '--frobnicate'" upload "${fw}" "${sim}" --frobnicate)
run(unknown-command 2 "" "tarvfw: unknown command 'uplaod'; did you mean 'upload'\\?\nRun 'tarvfw --help' for the list of commands.\n"
    uplaod "${fw}")

# A command's help three ways, the same text.
run_expecting(help-option 0 upload --help)
set(help "${out}")
expect_match(help-option "${help}" "^Usage: tarvfw upload FILE \\[OPTIONS\\]\n.*\n  -h, --help +show this help\n")
expect_match(help-option "${help}" "\n  -v, --verbose, --expert\n +the detailed log")
run_expecting(help-short 0 upload -h)
expect_equal(help-short "${out}" "${help}")
run_expecting(help-word 0 help upload)
expect_equal(help-word "${out}" "${help}")
run(help-unknown 2 "" "tarvfw: unknown command 'uplod'; did you mean 'upload'\\?\n.*" help uplod)

# -v and --verbose are the detailed log, as --expert.
foreach(verbose -v --verbose)
  file(REMOVE "${memory}")
  run_expecting(verbose${verbose} 0 upload "${fw}" "${sim}" ${verbose})
  expect_match(verbose${verbose} "${out}" "\\[info\\] Firmware upload mode set\\.\n")
endforeach()

# The values written are the controller's afterwards.
file(REMOVE "${memory}")
run_expecting(set-values 0 upload "${fw}" "${sim}" --set-serial NEW00042 --set-wheel 7)
run_expecting(set-values-info 0 info "${sim}")
expect_match(set-values-info "${out}" "^Serial number: NEW00042\nVersion: 1\\.05\n.*Wheel sensitivity: 7\n$")

# Choosing the controller: -d/--device SERIAL among several; the candidates
# are listed when the choice is ambiguous or names none of them. Each
# controller keeps its memories in its own file.
set(memory1 "${w}/one.bin")
set(memory2 "${w}/two.bin")
set(two "--simulate=0300:TV000123,fw=1.03,wheel=40,memory=${memory1};0300:TV000124,fw=1.03,wheel=41,memory=${memory2}")
set(candidates "\n  TV000123  [^\n]+\n  TV000124  [^\n]+\n")
# (Each run goes straight to execute_process: a ';' would split the argument on its way through one more call.)
macro(run_two name expectedRc)
  execute_process(COMMAND ${EMULATOR} "${TARVFW}" ${ARGN} "${two}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  tidy_output()
  expect_exit_code(${name} ${expectedRc})
endmacro()
run_two(two-info 3 info)
expect_match(two-info "${err}" "^Multiple TARV controllers are connected\\. Choose one with --device SERIAL:${candidates}$")
run_two(two-upload 3 upload "${fw}")
expect_match(two-upload "${err}" "^\\[error\\] Multiple TARV controllers are connected\\. Choose one with --device SERIAL:${candidates}$")
run_two(two-info-d 0 info -d TV000124)
expect_match(two-info-d "${out}" "^Serial number: TV000124\n.*Wheel sensitivity: 41\n$")
run_two(two-info-device 0 info --device=TV000123)
expect_match(two-info-device "${out}" "^Serial number: TV000123\n.*Wheel sensitivity: 40\n$")
run_two(two-info-unknown 3 info --device TV999999)
expect_match(two-info-unknown "${err}" "^No connected TARV controller has the serial number TV999999\\. Connected:${candidates}$")
file(COPY_FILE "${memory1}" "${w}/one-before.bin")
file(COPY_FILE "${memory2}" "${w}/two-before.bin")
run_two(two-upload-unknown 3 upload "${fw}" --device TV999999)
# The upload goes to the controller named, and to no other.
run_two(two-upload-d 0 upload "${fw}" -d TV000124 --set-wheel 9)
file(SHA256 "${memory1}" hashOne)
file(SHA256 "${w}/one-before.bin" hashOneBefore)
file(SHA256 "${memory2}" hashTwo)
file(SHA256 "${w}/two-before.bin" hashTwoBefore)
if(NOT hashOne STREQUAL hashOneBefore OR hashTwo STREQUAL hashTwoBefore)
  message(FATAL_ERROR "two-upload-d: the upload did not go to TV000124 alone")
endif()
run_two(two-info-after 0 info -d TV000124)
expect_match(two-info-after "${out}" "^Serial number: TV000124\nVersion: 1\\.05\n.*Wheel sensitivity: 9\n$")
run_two(two-verify-d 0 verify "${fw}" -d TV000124 --set-wheel 9)
run_two(two-verify-other 1 verify "${fw}" -d TV000123)
run_two(two-backup-d 0 backup "${w}/two.fw" -d TV000124)
run_expecting(two-backup-check 0 check "${w}/two.fw")
expect_match(two-backup-check "${out}" "^Version: 1\\.05\n")
