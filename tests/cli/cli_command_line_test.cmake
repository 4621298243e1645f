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
run_expecting(build 0 build-image "${w}/new.bin" --version 1.05)
set(fw "${w}/new.bin")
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

# A value option given twice is refused, not silently taken at its last value.
refused(serial-twice "${needs} '--set-serial' is given more than once"
        upload "${fw}" "${sim}" --set-serial TV000999 --set-serial TV000998)
refused(wheel-twice "${needs} '--set-wheel' is given more than once"
        upload "${fw}" "${sim}" --set-wheel 3 --set-wheel=3)
refused(simulate-twice "${needs} '--simulate' is given more than once" upload "${fw}" "${sim}" "${sim}")
# So is a scenario key given twice, and the serial number's rule is told as it is.
refused(scenario-key-twice "tarvfw upload: bad scenario: option 'wheel' is given more than once in [^\n]*"
        upload "${fw}" "--simulate=0300:TV000123,fw=1.03,wheel=40,wheel=41,memory=${memory}")
refused(scenario-serial-space "tarvfw upload: bad scenario: bad serial number 'TV 00123' \\(4 to 10 printable characters other than space and ! , ; : =\\)[^\n]*"
        upload "${fw}" "--simulate=0300:TV 00123,memory=${memory}")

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
run_two(two-backup-d 0 backup "${w}/two-backup.bin" -d TV000124)
run_expecting(two-backup-check 0 check "${w}/two-backup.bin")
expect_match(two-backup-check "${out}" "^Version: 1\\.05\n")

# expect_not_touched(NAME TRANSCRIPT): the scenario's transcript holds no
# request at all: the controller was not touched.
function(expect_not_touched name path)
  if(EXISTS "${path}")
    file(STRINGS "${path}" requests REGEX "> 00 ")
    if(requests)
      message(FATAL_ERROR "${name}: the controller was asked:\n${requests}")
    endif()
  endif()
endfunction()

# expect_no_upload_mode(NAME TRANSCRIPT): the controller was asked (its
# version read) but never set into upload mode.
function(expect_no_upload_mode name path)
  file(STRINGS "${path}" requests REGEX "> 00 ")
  file(STRINGS "${path}" modes REGEX "> 00 64 ")
  if(NOT requests OR modes)
    message(FATAL_ERROR "${name}: expected requests and no upload mode in ${path}")
  endif()
endfunction()

# A plan before any write: controller, current and new firmware, chips,
# serial number, wheel sensitivity, verification. --dry-run stops there.
file(REMOVE "${memory}")
run_expecting(fresh 0 info "${sim}")
file(COPY_FILE "${memory}" "${w}/memory-before.bin")
set(trace "${w}/plan-trace.txt")
run_expecting(dry-run 0 upload "${fw}" "${sim},transcript=${trace}" --dry-run --set-wheel 9)
expect_equal(dry-run "${out}" "Controller TV000123: firmware 1.03 (12/13/26 12:00:00)
Uploading firmware 1.05 (12/13/26 12:00:00) into TUSB3200 and STM32, with verification, serial number TV000123, wheel sensitivity 9
[info] Dry run: nothing was written to the controller.
")
expect_untouched(dry-run)
expect_no_upload_mode(dry-run "${trace}")
run_expecting(dry-run-json 0 upload "${fw}" "${sim}" --dry-run --json)
string(JSON started GET "${out}" uploadStarted)
string(JSON message GET "${out}" message)
expect_equal(dry-run-json-started "${started}" "OFF")
expect_equal(dry-run-json-message "${message}" "Dry run: nothing was written to the controller.")
expect_untouched(dry-run-json)

# Downgrades and reinstalls are deliberate: exit code 4 and the reason, the
# controller untouched, unless allowed.
run_expecting(old-image 0 build-image "${w}/old.bin" --version 1.02)
run_expecting(same-image 0 build-image "${w}/same.bin" --version 1.03 --seed 5)
run_expecting(older 4 upload "${w}/old.bin" "${sim}")
expect_equal(older-err "${err}" "[error] The file holds firmware 1.02, older than the controller's 1.03: nothing was written. --allow-older writes it anyway.\n")
expect_untouched(older)
run_expecting(same 4 upload "${w}/same.bin" "${sim}")
expect_equal(same-err "${err}" "[error] The controller already runs firmware 1.03: nothing was written. --allow-reinstall writes it again.\n")
expect_untouched(same)
# Each permission allows only its own case.
run_expecting(older-reinstall 4 upload "${w}/old.bin" "${sim}" --allow-reinstall)
run_expecting(same-older 4 upload "${w}/same.bin" "${sim}" --allow-older)
expect_untouched(permissions)
run_expecting(same-allowed 0 upload "${w}/same.bin" "${sim}" --allow-reinstall)
run_expecting(same-allowed-info 0 verify "${w}/same.bin" "${sim}")
run_expecting(older-allowed 0 upload "${w}/old.bin" "${sim}" --allow-older)
run_expecting(older-allowed-info 0 info "${sim}")
expect_match(older-allowed-info "${out}" "^Serial number: TV000123\nVersion: 1\\.02\n")

# Everything that can be checked is checked before the controller is
# touched: an output that cannot be written, a device that is not there.
file(REMOVE "${w}/early-trace.txt")
set(early "${sim},transcript=${w}/early-trace.txt")
run_expecting(backup-nowhere 1 upload "${fw}" "${early}" --backup "${w}/missing/b.bin")
expect_match(backup-nowhere "${err}" "^tarvfw upload: --backup: cannot write [^\n]*missing/b\\.bin[^\n]*\n$")
run_expecting(backup-command-nowhere 1 backup "${w}/missing/b.bin" "${early}")
expect_match(backup-command-nowhere "${err}" "^tarvfw backup: cannot write [^\n]*missing/b\\.bin[^\n]*\n$")
run_expecting(backup-into-directory 1 backup "${w}" "${early}")
run_expecting(transcript-into-directory 1 upload "${fw}" "${early}" --transcript "${w}")
# An output that is a pipe (or a device node) is refused, never renamed over.
find_program(MKFIFO mkfifo)
if(NOT EMULATOR AND MKFIFO)
  file(REMOVE "${w}/a-pipe")
  execute_process(COMMAND "${MKFIFO}" "${w}/a-pipe" RESULT_VARIABLE made)
  run_expecting(backup-into-pipe 1 upload "${fw}" "${early}" --backup "${w}/a-pipe")
  expect_match(backup-into-pipe "${err}" "^tarvfw upload: --backup: cannot write [^\n]*a-pipe: is not a regular file\n$")
  run_expecting(build-into-pipe 1 build-image "${w}/a-pipe")
  execute_process(COMMAND test -p "${w}/a-pipe" RESULT_VARIABLE stillPipe)
  if(NOT made EQUAL 0 OR NOT stillPipe EQUAL 0)
    message(FATAL_ERROR "build-into-pipe: the pipe ${w}/a-pipe was replaced")
  endif()
  # A pipe as any file the run reads or records into is refused at once,
  # never waited on (a wait would be a hang that the time-out ends).
  function(refused_without_waiting name expectedRc errRegex)
    execute_process(COMMAND "${TARVFW}" ${ARGN} TIMEOUT 60 RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    expect_exit_code(${name} ${expectedRc})
    expect_match(${name} "${err}" "${errRegex}")
  endfunction()
  refused_without_waiting(pipe-as-firmware 1 "^Failed to load firmware file: [^\n]*a-pipe: is not a regular file\n$"
                          upload "${w}/a-pipe" "${early}")
  refused_without_waiting(pipe-as-checked-firmware 1 "^Failed to load firmware file: [^\n]*a-pipe: is not a regular file\n$"
                          check "${w}/a-pipe")
  refused_without_waiting(pipe-as-transcript 2 "^tarvfw upload: cannot write [^\n]*a-pipe: it is not a regular file\n$"
                          upload "${fw}" "${early}" --transcript "${w}/a-pipe")
  refused_without_waiting(pipe-as-replay 2 "bad scenario: [^\n]*the transcript '[^\n]*a-pipe' is not a regular file"
                          info "--simulate=replay:${w}/a-pipe")
  refused_without_waiting(pipe-as-scenario-transcript 2 "bad scenario: [^\n]*cannot write the transcript file '[^\n]*a-pipe': it is not a regular file"
                          info "--simulate=0300:TV000123,transcript=${w}/a-pipe")
  refused_without_waiting(pipe-as-memory 2 "bad scenario: [^\n]*cannot write the memory file '[^\n]*a-pipe': it is not a regular file"
                          info "--simulate=0300:TV000123,memory=${w}/a-pipe")
endif()
# A name the file system refuses (a component of 300 characters) is found
# before the controller is touched, by upload --backup and by backup alike,
# and no retry is advised for it.
string(REPEAT "x" 300 longName)
file(COPY_FILE "${memory}" "${w}/memory-before.bin")
run_expecting(backup-name-too-long 1 upload "${fw}" "${early}" --backup "${w}/${longName}.bin")
expect_match(backup-name-too-long "${err}" "^tarvfw upload: --backup: cannot write [^
]*xxx\.bin: [^
]+
$")
run_expecting(backup-command-name-too-long 1 backup "${w}/${longName}.bin" "${early}")
expect_match(backup-command-name-too-long "${err}" "^tarvfw backup: cannot write [^
]*xxx\.bin: [^
]+
$")
run_expecting(backup-command-name-too-long-json 1 backup "${w}/${longName}.bin" "${early}" --json)
expect_match(backup-command-name-too-long-json "${out}" "\"ok\":false,\"exitCode\":1,\"message\":\"tarvfw backup: cannot write ")
if(out MATCHES "Retry|try again" OR err MATCHES "Retry|try again")
  message(FATAL_ERROR "backup-name-too-long: retry advice for a path error:\n${out}\n${err}")
endif()
file(GLOB leftBehind "${w}/xxx*")
if(leftBehind)
  message(FATAL_ERROR "backup-name-too-long: files left behind: ${leftBehind}")
endif()
expect_not_touched(early "${w}/early-trace.txt")
expect_untouched(backup-name-too-long)

# memory= in a folder that is not there: refused before the run, not
# found unsaved after a run that said it succeeded.
run_expecting(memory-nowhere 2 upload "${fw}" "--simulate=0300:TV000123,memory=${w}/missing/m.bin" --json)
expect_match(memory-nowhere "${out}" "\"ok\":false,\"exitCode\":2,\"message\":\"tarvfw upload: bad scenario: [^\"]*cannot write the memory file '[^\"]*missing/m\\.bin': ")
run_expecting(memory-nowhere-info 2 info "--simulate=0300:TV000123,memory=${w}/missing/m.bin")
expect_match(memory-nowhere-info "${err}" "bad scenario: [^\n]*cannot write the memory file '[^\n]*missing/m\\.bin': ")
# memory= naming a link: refused, the link and what it points at left as they were.
file(WRITE "${w}/link-target.bin" "not mine")
file(REMOVE "${w}/memory-link.bin")
file(CREATE_LINK "${w}/link-target.bin" "${w}/memory-link.bin" RESULT linked SYMBOLIC)
if(NOT EMULATOR AND linked EQUAL 0)
  run_expecting(memory-link 2 info "--simulate=0300:TV000123,memory=${w}/memory-link.bin")
  expect_match(memory-link "${err}" "cannot write the memory file '[^\n]*memory-link\\.bin': it is a symbolic link")
  file(READ "${w}/link-target.bin" target)
  expect_equal(memory-link-target "${target}" "not mine")
  if(NOT IS_SYMLINK "${w}/memory-link.bin")
    message(FATAL_ERROR "memory-link: the link was replaced")
  endif()
endif()

# Errors that say what and where: the file's path and the system's reason.
run_expecting(missing-file 1 upload "${w}/missing.bin" "${sim}")
expect_match(missing-file "${err}" "^Failed to load firmware file: [^\n]*missing\\.bin: No such file or directory\n$")
run_expecting(directory-file 1 upload "${w}" "${sim}")
expect_match(directory-file "${err}" "^Failed to load firmware file: [^\n]*: is a directory\n$")
run_expecting(check-missing-file 1 check "${w}/missing.bin")
expect_match(check-missing-file "${err}" "^Failed to load firmware file: [^\n]*missing\\.bin: No such file or directory\n$")
# No controller that can be updated, but one in boot mode or of another product id: said, and what to do.
run(boot-mode 3 "" "Connect TARV controller\n  ZX99999 is in boot mode \\(USB PID 2702\\)[^\n]*\n" info "--simulate=2702:ZX99999")
run(other-product 3 "" "Connect TARV controller\n  TV000555 is connected as USB PID 0202[^\n]*\n" info "--simulate=0202:TV000555")
# A controller whose serial number cannot be read or used is no choice, but it is named, and what to do.
set(unknownSerial "Connect TARV controller\n  A controller \\(USB PID 0300\\) at [^\n]*PID_0300[^\n]*")
set(advice "so it cannot be updated: reconnect it; if it stays so, its serial number is damaged and the controller needs service\\.")
run(unusable-serial 3 "" "${unknownSerial} has no serial number the tool can use, ${advice}\n" info "--simulate=0300:abcde")
run(unreadable-serial 3 "" "${unknownSerial} does not give its serial number, ${advice}\n"
    info "--simulate=0300:TV000123,no-serial-string")
file(COPY_FILE "${memory}" "${w}/memory-before.bin")
run(unreadable-serial-upload 3 "" "\\[error\\] ${unknownSerial} does not give its serial number, ${advice}\n"
    upload "${fw}" "--simulate=0300:TV000123,no-serial-string,memory=${memory}")
expect_untouched(unreadable-serial-upload)

# On a terminal the upload asks before upload mode; "n" (or no answer)
# leaves the controller untouched, "y" and --yes go on. SCRIPT is empty where
# there is no pseudo-terminal (under Wine, whose console cannot be read back).
if(SCRIPT)
  # ask(ANSWER args...): tarvfw on a pseudo-terminal with ANSWER typed.
  function(ask answer)
    set(words "")
    foreach(word ${EMULATOR} "${TARVFW}" ${ARGN})
      string(APPEND words " '${word}'")
    endforeach()
    execute_process(COMMAND "${SCRIPT}" -qec "exec env TERM=dumb NO_COLOR=1 ${words}" /dev/null
                    INPUT_FILE "${w}/answer.txt" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    string(REPLACE "\r" "" out "${out}")
    set(rc "${rc}" PARENT_SCOPE)
    set(out "${out}" PARENT_SCOPE)
  endfunction()
  file(REMOVE "${memory}")
  run_expecting(terminal-fresh 0 info "${sim}")
  file(COPY_FILE "${memory}" "${w}/memory-before.bin")
  set(question "Write firmware 1\\.05 into the controller TV000123\\? \\[y/N\\] ")
  foreach(answer "n" "")
    file(WRITE "${w}/answer.txt" "${answer}\n")
    ask("${answer}" upload "${fw}" "${sim}")
    expect_exit_code(declined-${answer} 1)
    expect_match(declined "${out}" "Uploading firmware 1\\.05 [^\n]*\n${question}[^\n]*\n?\\[error\\] Upload not confirmed: nothing was written to the controller\\.")
    expect_untouched(declined)
  endforeach()
  file(WRITE "${w}/answer.txt" "y\n")
  ask("y" upload "${fw}" "${sim}" --set-wheel 11)
  expect_exit_code(confirmed 0)
  expect_match(confirmed "${out}" "${question}")
  run_expecting(confirmed-info 0 info "${sim}")
  expect_match(confirmed-info "${out}" "Version: 1\\.05\n.*Wheel sensitivity: 11\n$")
  file(WRITE "${w}/answer.txt" "")
  ask("" upload "${fw}" "${sim}" --set-wheel 12 --allow-reinstall -y)
  expect_exit_code(yes 0)
  if(out MATCHES "\\[y/N\\]")
    message(FATAL_ERROR "yes: a question was asked:\n${out}")
  endif()
  run_expecting(yes-info 0 info "${sim}")
  expect_match(yes-info "${out}" "Wheel sensitivity: 12\n$")
endif()
