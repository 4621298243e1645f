# Runs `tarvfw upload` against virtual controllers as a user or a script
# would (through Wine for the Windows build) and checks exit codes, the
# printed lines, the JSON object and the transcript file.
#   cmake -DTARVFW=... -DEMULATOR=... -DWORK_DIR=... -P cli_upload_test.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(w "${WORK_DIR}")

# Wine's device service (winedevice.exe), started with the first program of
# a Wine session, now and then crashes as it starts or ends and says so on
# that program's standard error. That line is Wine's, not tarvfw's; a crash
# of tarvfw itself shows in its exit code and output.
macro(strip_wine_noise variable)
  if(EMULATOR)
    string(REGEX REPLACE "wine: Unhandled page fault[^\n]*starting debugger\\.\\.\\.\n" "" ${variable}
           "${${variable}}")
  endif()
endmacro()

# run(NAME RC args...): sets out and err in the caller (\r removed).
macro(run name expectedRc)
  execute_process(COMMAND ${EMULATOR} "${TARVFW}" ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REPLACE "\r" "" out "${out}")
  string(REPLACE "\r" "" err "${err}")
  strip_wine_noise(err)
  if(NOT rc STREQUAL "${expectedRc}")
    message(FATAL_ERROR "${name}: exit code ${rc}, expected ${expectedRc}\nstdout:\n${out}\nstderr:\n${err}")
  endif()
endmacro()

function(expect_match name text regex)
  if(NOT text MATCHES "${regex}")
    message(FATAL_ERROR "${name}: \n${text}\ndoes not match\n${regex}")
  endif()
endfunction()

function(expect_equal name actual expected)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${name}: '${actual}', expected '${expected}'")
  endif()
endfunction()

run(build 0 build-image "${w}/new.fw" --version 1.05)
set(fw "${w}/new.fw")
set(one "--simulate=0300:TV000123,fw=1.03,wheel=40")

# A verified upload: the plain log, then the end; no escapes off a terminal.
run(plain 0 upload "${fw}" "${one}")
expect_match(plain "${out}" "^Controller TV000123: firmware 1\\.03 [^\n]*\nUploading TUSB3200 and STM32, with verification, serial number TV000123, wheel sensitivity 40\n\\[info\\] Writing firmware\\.\n\\[info\\] Firmware uploaded without verify errors\\.\n\\[info\\] Upload completed successfully\\.\n$")
expect_equal(plain-stderr "${err}" "")
string(ASCII 27 escape)
if(out MATCHES "${escape}")
  message(FATAL_ERROR "plain: escape sequences off a terminal:\n${out}")
endif()

# The expert log and the chip selection.
run(expert 0 upload "${fw}" "${one}" --expert --stm32)
expect_match(expert "${out}" "\\[info\\] Firmware upload mode set\\.\n\\[info\\] Invalidating STM32 checksum\\.\n")
expect_match(expert-last "${out}" "\\[info\\] STM32 firmware uploaded without verify errors\\.\n\\[info\\] Upload completed successfully\\.\n$")
if(out MATCHES "TUSB3200 ")
  message(FATAL_ERROR "expert: the TUSB3200 was not selected:\n${out}")
endif()

run(no-verify 0 upload "${fw}" "${one}" --no-verify)
expect_match(no-verify "${out}" "\\[info\\] Starting firmware upload without verification\\.\n\\[info\\] Writing firmware\\.\n\\[info\\] Firmware uploaded\\.\n")

# Quiet: nothing at all on success; the failure text on stderr on failure.
run(quiet 0 upload "${fw}" "${one}" --quiet)
expect_equal(quiet-out "${out}" "")
expect_equal(quiet-err "${err}" "")
run(quiet-failure 1 upload "${fw}" "${one},refuse-mode" -q)
expect_equal(quiet-failure-out "${out}" "")
expect_equal(quiet-failure-err "${err}" "[error] Failed to set firmware upload mode.\n")

# Failures: the text on stderr as the last line, exit code 1.
run(refused 1 upload "${fw}" "${one},refuse-mode")
expect_equal(refused-err "${err}" "[error] Failed to set firmware upload mode.\n")
run(stuck 1 upload "${fw}" "${one},stuck=tusb@0x40" --tusb)
# Five read passes with the failure, a retry before write passes 2 to 5.
set(total "\\[warning\\] Total of 1 verify failures\\.\n")
set(retry "\\[info\\] Retrying\\.\\.\\.\n")
expect_match(stuck "${out}" "\\[info\\] Writing firmware\\.\n${total}${retry}${total}${retry}${total}${retry}${total}${retry}${total}$")
expect_equal(stuck-err "${err}" "[error] Giving up.\n")

# JSON: one object with stable fields; the texts in "message".
run(json 0 upload "${fw}" "${one}" --json)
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
expect_equal(json-last "${lastLine}" "Upload completed successfully.")
expect_equal(json-err "${err}" "")
run(json-failure 1 upload "${fw}" "${one},refuse-mode" --json)
string(JSON ok GET "${out}" ok)
string(JSON message GET "${out}" message)
string(JSON exitCode GET "${out}" exitCode)
expect_equal(json-failure-ok "${ok}" "OFF")
expect_equal(json-failure-message "${message}" "Failed to set firmware upload mode.")
expect_equal(json-failure-code "${exitCode}" "1")
expect_equal(json-failure-err "${err}" "")
run(json-no-controller 3 upload "${fw}" --simulate= --json)
string(JSON controller TYPE "${out}" controller)
string(JSON message GET "${out}" message)
expect_equal(json-no-controller-type "${controller}" "NULL")
expect_equal(json-no-controller-message "${message}" "Connect TARV controller")
run(json-warnings 1 upload "${fw}" "${one},stuck=tusb@0x40" --tusb --json)
string(JSON warnings LENGTH "${out}" warnings)
string(JSON warning GET "${out}" warnings 4)
expect_equal(json-warnings-count "${warnings}" "5")
expect_equal(json-warning "${warning}" "Total of 1 verify failures.")

# Settings from the command line, and their refusals (bad usage).
run(settings 0 upload "${fw}" "${one}" --serial NEW00042 --wheel 7)
expect_match(settings "${out}" "serial number NEW00042, wheel sensitivity 7\n")
run(bad-wheel 2 upload "${fw}" "${one}" --wheel 256)
expect_equal(bad-wheel-err "${err}" "Wheel touch sensitivity must be in range 0 to 255\n")
run(bad-serial 2 upload "${fw}" "${one}" --serial "A,B")
expect_equal(bad-serial-err "${err}" "Failed to set serial number\n")

# Which controller: none, several, a bad scenario.
run(none 3 upload "${fw}" --simulate=)
expect_equal(none-err "${err}" "[error] Connect TARV controller\n")
# (Called directly: a ';' would split the argument on its way through run().)
execute_process(COMMAND ${EMULATOR} "${TARVFW}" upload "${fw}" "--simulate=0300:TV000123;0300:TV000124"
                RESULT_VARIABLE rc ERROR_VARIABLE err)
string(REPLACE "\r" "" err "${err}")
strip_wine_noise(err)
expect_equal(several-rc "${rc}" "3")
expect_equal(several-err "${err}" "[error] Multiple TARV controllers are connected.\n")
run(bad-scenario 2 upload "${fw}" --simulate=0300:TV1,dorp=2)
run(missing-file 1 upload "${w}/missing.fw" "${one}")
expect_equal(missing-file-err "${err}" "Failed to load firmware file: Failed to open file\n")
run(no-file 2 upload "${one}")
run(unknown-option 2 upload "${fw}" "${one}" --frob)

# The transcript: every report of the run, queries first.
run(transcript 0 upload "${fw}" "${one}" --transcript "${w}/trace.txt")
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
