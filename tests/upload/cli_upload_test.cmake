# Runs `tarvfw upload` against virtual controllers as a user or a script
# would (through Wine for the Windows build) and checks exit codes, the
# printed lines, the JSON object and the transcript file.
#   cmake -DTARVFW=... -DEMULATOR=... -DWORK_DIR=... -P cli_upload_test.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(w "${WORK_DIR}")

include(${CMAKE_CURRENT_LIST_DIR}/../cli/run_tarvfw.cmake)

# Off a terminal an upload prints a progress line every 5 seconds: a slow
# machine (or Wine) shows some, a fast one none. The logs here are checked
# without them (cli_progress_test.cmake checks them); every run of tarvfw
# tidies its output through this macro.
macro(tidy_output)
  string(REPLACE "\r" "" out "${out}")
  string(REPLACE "\r" "" err "${err}")
  drop_wine_noise(err)
  string(REGEX REPLACE "\\[progress\\] [^\n]*\n" "" out "${out}")
endmacro()

function(expect_equal name actual expected)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${name}: '${actual}', expected '${expected}'")
  endif()
endfunction()

run_expecting(build 0 build-image "${w}/new.bin" --version 1.05)
# 1.05 onto the controllers' 1.03 needs a fresh audio driver: as the dialog
# does, the audio device (here the virtual one) is removed.
set(removal "\\[info\\] Preparing audio device for reinstallation\\.\n\\[info\\] Audio device is now ready for reinstallation\\.\n")
set(fw "${w}/new.bin")
set(one "--simulate=0300:TV000123,fw=1.03,wheel=40")

# A verified upload: the plain log, then the end; no escapes off a terminal.
run_expecting(plain 0 upload "${fw}" "${one}")
expect_match(plain "${out}" "^Controller TV000123: firmware 1\\.03 [^\n]*\nUploading firmware 1\\.05 \\(12/13/26 12:00:00\\) into TUSB3200 and STM32, with verification, serial number TV000123, wheel sensitivity 40\n\\[info\\] Writing firmware\\.\n\\[info\\] Firmware uploaded without verify errors\\.\n\\[info\\] Upload completed successfully\\.\n${removal}\\[info\\] Disconnect TARV to apply changes\\.\n$")
expect_equal(plain-stderr "${err}" "")
string(ASCII 27 escape)
if(out MATCHES "${escape}")
  message(FATAL_ERROR "plain: escape sequences off a terminal:\n${out}")
endif()

# The expert log and the chip selection.
run_expecting(expert 0 upload "${fw}" "${one}" --expert --stm32)
expect_match(expert "${out}" "\\[info\\] Firmware upload mode set\\.\n\\[info\\] Invalidating STM32 checksum\\.\n")
expect_match(expert-last "${out}" "\\[info\\] STM32 firmware uploaded without verify errors\\.\n\\[info\\] Upload completed successfully\\.\n${removal}\\[info\\] Disconnect TARV to apply changes\\.\n$")
if(out MATCHES "TUSB3200 ")
  message(FATAL_ERROR "expert: the TUSB3200 was not selected:\n${out}")
endif()

run_expecting(no-verify 0 upload "${fw}" "${one}" --no-verify)
expect_match(no-verify "${out}" "\\[info\\] Starting firmware upload without verification\\.\n\\[info\\] Writing firmware\\.\n\\[info\\] Firmware uploaded\\.\n")

# Without verification a controller that refuses upload mode or answers
# garbage is not written to, and nothing claims it was.
foreach(fault refuse-mode garbage)
  run_expecting(no-verify-${fault} 1 upload "${fw}" "${one},${fault}" --no-verify --expert)
  if(out MATCHES "mode set|invalidated|uploaded|completed")
    message(FATAL_ERROR "no-verify-${fault}: a step claimed that the controller never confirmed:\n${out}")
  endif()
endforeach()
expect_match(no-verify-garbage-err "${err}" "^\\[error\\] Received unexpected response\\.\n")

# Quiet: nothing at all on success; the failure text on stderr on failure.
run_expecting(quiet 0 upload "${fw}" "${one}" --quiet)
expect_equal(quiet-out "${out}" "")
expect_equal(quiet-err "${err}" "")
run_expecting(quiet-failure 1 upload "${fw}" "${one},refuse-mode" -q)
expect_equal(quiet-failure-out "${out}" "")
expect_equal(quiet-failure-err "${err}" "[error] Failed to set firmware upload mode.\n")

# Failures: the text on stderr, exit code 1, and what to do now: the
# dialog's two retry hints.
set(retryHints "[info] Retry operation first without reconnecting TARV.\n[info] If that doesn't work, reconnect TARV and try again.\n")
run_expecting(refused 1 upload "${fw}" "${one},refuse-mode")
expect_equal(refused-err "${err}" "[error] Failed to set firmware upload mode.\n${retryHints}")
run_expecting(stuck 1 upload "${fw}" "${one},stuck=tusb@0x40" --tusb)
# Five read passes with the failure, a retry before write passes 2 to 5.
set(total "\\[warning\\] Total of 1 verify failures\\.\n")
set(retry "\\[info\\] Retrying\\.\\.\\.\n")
expect_match(stuck "${out}" "\\[info\\] Writing firmware\\.\n${total}${retry}${total}${retry}${total}${retry}${total}${retry}${total}$")
expect_equal(stuck-err "${err}" "[error] Giving up.\n${retryHints}")

# JSON: one object with stable fields; the texts in "message".
run_expecting(json 0 upload "${fw}" "${one}" --json)
string(JSON ok GET "${out}" ok)
string(JSON message GET "${out}" message)
string(JSON serial GET "${out}" controller serialNumber)
string(JSON wheel GET "${out}" wheelSensitivityWritten)
string(JSON verified GET "${out}" bytes verified)
string(JSON total GET "${out}" bytes total)
string(JSON current GET "${out}" firmware version)
string(JSON new GET "${out}" newFirmware version)
string(JSON readWheel GET "${out}" wheelSensitivity)
expect_equal(json-current "${current}" "1.03")
expect_equal(json-new "${new}" "1.05")
expect_equal(json-read-wheel "${readWheel}" "40")
string(JSON lines LENGTH "${out}" log)
math(EXPR last "${lines} - 1")
string(JSON lastLine GET "${out}" log ${last} message)
expect_equal(json-ok "${ok}" "ON")
expect_equal(json-message "${message}" "Upload completed successfully.")
expect_equal(json-serial "${serial}" "TV000123")
expect_equal(json-wheel "${wheel}" "40")
expect_equal(json-verified "${verified}" "${total}")
expect_equal(json-last "${lastLine}" "Disconnect TARV to apply changes.")
expect_equal(json-err "${err}" "")
run_expecting(json-failure 1 upload "${fw}" "${one},refuse-mode" --json)
string(JSON ok GET "${out}" ok)
string(JSON message GET "${out}" message)
string(JSON exitCode GET "${out}" exitCode)
expect_equal(json-failure-ok "${ok}" "OFF")
expect_equal(json-failure-message "${message}" "Failed to set firmware upload mode.")
expect_equal(json-failure-code "${exitCode}" "1")
expect_equal(json-failure-err "${err}" "")
run_expecting(json-no-controller 3 upload "${fw}" --simulate= --json)
string(JSON controller TYPE "${out}" controller)
string(JSON message GET "${out}" message)
expect_equal(json-no-controller-type "${controller}" "NULL")
expect_equal(json-no-controller-message "${message}" "Connect TARV controller")
run_expecting(json-warnings 1 upload "${fw}" "${one},stuck=tusb@0x40" --tusb --json)
string(JSON warnings LENGTH "${out}" warnings)
string(JSON warning GET "${out}" warnings 4)
expect_equal(json-warnings-count "${warnings}" "5")
expect_equal(json-warning "${warning}" "Total of 1 verify failures.")

# Settings from the command line, and their refusals (bad usage).
run_expecting(settings 0 upload "${fw}" "${one}" --set-serial NEW00042 --set-wheel 7)
expect_match(settings "${out}" "serial number NEW00042, wheel sensitivity 7\n")
run_expecting(bad-wheel 2 upload "${fw}" "${one}" --set-wheel 256)
expect_equal(bad-wheel-err "${err}" "Wheel touch sensitivity must be in range 0 to 255\n")
run_expecting(bad-serial 2 upload "${fw}" "${one}" --set-serial "A,B")
expect_equal(bad-serial-err "${err}" "Failed to set serial number\n")

# Which controller: none, several, a bad scenario.
run_expecting(none 3 upload "${fw}" --simulate=)
expect_equal(none-err "${err}" "[error] Connect TARV controller\n")
# (Called directly: a ';' would split the argument on its way through run_expecting().)
execute_process(COMMAND ${EMULATOR} "${TARVFW}" upload "${fw}" "--simulate=0300:TV000123;0300:TV000124"
                RESULT_VARIABLE rc ERROR_VARIABLE err)
string(REPLACE "\r" "" err "${err}")
drop_wine_noise(err)
expect_equal(several-rc "${rc}" "3")
expect_match(several-err "${err}" "^\\[error\\] Multiple TARV controllers are connected\\. Choose one with --device SERIAL:\n  TV000123  [^\n]+\n  TV000124  [^\n]+\n$")
run_expecting(bad-scenario 2 upload "${fw}" --simulate=0300:TV1,dorp=2)
run_expecting(missing-file 1 upload "${w}/missing.bin" "${one}")
expect_match(missing-file-err "${err}" "^Failed to load firmware file: [^\n]*missing\\.bin: No such file or directory\n$")
run_expecting(no-file 2 upload "${one}")
run_expecting(unknown-option 2 upload "${fw}" "${one}" --frob)

# The transcript: every report of the run, queries first.
run_expecting(transcript 0 upload "${fw}" "${one}" --transcript "${w}/trace.txt")
file(STRINGS "${w}/trace.txt" lines)
list(LENGTH lines count)
if(count LESS 100)
  message(FATAL_ERROR "transcript: only ${count} lines")
endif()
list(GET lines 0 first)
# CMake's regular expressions have no counted repetition: build the byte runs.
string(REPEAT " 00" 29 zeros29)
string(REPEAT " [0-9A-F][0-9A-F]" 60 bytes60)
string(REPEAT " [0-9A-F][0-9A-F]" 32 bytes32)
string(REPEAT " [0-9A-F][0-9A-F]" 64 bytes64)
expect_match(transcript-first "${first}" "^ *[0-9]+\\.[0-9]+ > 00 0A 02 00${zeros29}$")
list(GET lines 1 second)
expect_match(transcript-second "${second}" "^ *[0-9]+\\.[0-9]+ < 00 0A 04 01 03${bytes60}$")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^ *[0-9]+\\.[0-9]+ (> 00${bytes32}|< 00${bytes64})$")
    message(FATAL_ERROR "transcript: malformed line '${line}'")
  endif()
endforeach()

# expect_no_writes(NAME FILE): the controller's transcript FILE holds requests
# (the run reached the controller) but none that sets upload mode or writes.
function(expect_no_writes name path)
  file(STRINGS "${path}" requests REGEX "> 00 ")
  file(STRINGS "${path}" writes REGEX "> 00 (64|66|6E|70) ")
  if(NOT requests OR writes)
    message(FATAL_ERROR "${name}: expected requests and no writes in ${path}:\n${writes}")
  endif()
endfunction()

function(expect_same_file name a b)
  file(SHA256 "${a}" ha)
  file(SHA256 "${b}" hb)
  if(NOT ha STREQUAL hb)
    message(FATAL_ERROR "${name}: ${a} was changed")
  endif()
endfunction()

# No output of a run may be a file it reads, whatever its name: refused as bad
# usage before anything is written.
file(COPY_FILE "${fw}" "${w}/fw-copy.bin")
file(CREATE_LINK "${fw}" "${w}/fw-second-name.bin")
run_expecting(image 0 build-image "${w}/image.bin" --version 1.03)
file(COPY_FILE "${w}/image.bin" "${w}/image-copy.bin")
set(refusal "refusing to write [^\n]*: it is the file [^\n]* that this run reads")
foreach(case "${one};--transcript;${fw}" "${one};--transcript;${w}/fw-second-name.bin" "${one},transcript=${fw}"
        "--simulate=0300:TV000123,image=${w}/image.bin,transcript=${w}/image.bin")
  run_expecting(output-is-input 2 upload "${fw}" ${case})
  expect_match(output-is-input "${err}" "^tarvfw upload: [^\n]*${refusal}\n$")
  expect_same_file(output-is-input "${fw}" "${w}/fw-copy.bin")
  expect_same_file(output-is-input "${w}/image.bin" "${w}/image-copy.bin")
endforeach()

# --transcript starts a fresh file; the scenario's transcript= adds to its file.
file(WRITE "${w}/fresh-trace.txt" "stale line\n")
file(WRITE "${w}/sim-trace.txt" "an earlier run\n")
run_expecting(transcripts 0 upload "${fw}" "${one},transcript=${w}/sim-trace.txt" --transcript "${w}/fresh-trace.txt")
file(STRINGS "${w}/fresh-trace.txt" fresh)
file(STRINGS "${w}/sim-trace.txt" appended)
list(GET fresh 0 freshFirst)
list(GET appended 0 appendedFirst)
list(LENGTH fresh freshCount)
list(LENGTH appended appendedCount)
expect_match(transcript-fresh "${freshFirst}" "^ *[0-9]+\\.[0-9]+ > 00 0A ")
expect_equal(transcript-appends "${appendedFirst}" "an earlier run")
# Both saw every report of the run.
math(EXPR simCount "${appendedCount} - 1")
expect_equal(transcript-counts "${freshCount}" "${simCount}")

# A transcript is a regular file: a device (even /dev/full, which once
# stood in for a full disk) is refused before the controller is touched.
if(NOT EMULATOR AND EXISTS /dev/full)
  run_expecting(transcript-device 2 upload "${fw}" "${one}" --transcript /dev/full)
  expect_equal(transcript-device-err "${err}" "tarvfw upload: cannot write /dev/full: it is not a regular file\n")
  expect_equal(transcript-device-out "${out}" "")
endif()
run_expecting(transcript-nowhere 1 upload "${fw}" "${one}" --transcript "${w}/missing/trace.txt")
expect_match(transcript-nowhere "${err}" "^tarvfw upload: cannot write [^\n]*missing/trace.txt: ")
expect_equal(transcript-nowhere-out "${out}" "")

# Texts from outside are shown with their control characters escaped: the
# build date and time of a file, and of a controller's answer.
string(ASCII 27 escape)
string(ASCII 7 bell)
run_expecting(escapes 0 build-image "${w}/escapes.bin" --version 1.03 --date "A${escape}cB" --time "1${bell}2")
run_expecting(check-escapes 0 check "${w}/escapes.bin")
expect_match(check-escapes "${out}" "Build date: A\\\\x1BcB *\nBuild time: 1\\\\x072 *\n")
run_expecting(info-escapes 0 info "--simulate=0300:TV000123,image=${w}/escapes.bin")
expect_match(info-escapes "${out}" "Build date: A\\\\x1BcB *\nBuild time: 1\\\\x072 *\n")
run_expecting(upload-escapes 0 upload "${fw}" "--simulate=0300:TV000123,image=${w}/escapes.bin")
expect_match(upload-escapes "${out}" "^Controller TV000123: firmware 1\\.03 \\(A\\\\x1BcB *1\\\\x072 *\\)\n")
foreach(output IN ITEMS "${out}" "${err}")
  if(output MATCHES "[${escape}${bell}]")
    message(FATAL_ERROR "escapes: a control character reached the terminal:\n${output}")
  endif()
endforeach()

# A serial number that identification would not take back (lower case, fewer
# than 5 characters, a character it stops at, a trailing space) is refused
# before anything is written: the controller would no longer be found.
foreach(serial abcdefgh ABCD "ABCDE " "AB-CDE" "ABCDEFGHI x")
  file(REMOVE "${w}/serial-trace.txt")
  run_expecting(unidentifiable-serial 2 upload "${fw}" "${one},transcript=${w}/serial-trace.txt" --set-serial "${serial}")
  expect_match(unidentifiable-serial "${err}" "^The serial number must have at least 5 characters[^\n]*\n$")
  if(EXISTS "${w}/serial-trace.txt")
    expect_no_writes(unidentifiable-serial "${w}/serial-trace.txt")
  endif()
endforeach()
# The first 10 characters are what the controller gets.
run_expecting(long-serial 0 upload "${fw}" "${one}" --set-serial "AB CDE12345xyz")
expect_match(long-serial "${out}" "serial number AB CDE1234, wheel")
