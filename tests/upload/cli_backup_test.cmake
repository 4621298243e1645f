# tarvfw backup, verify and upload --backup against a virtual controller that
# keeps its memories between runs (memory=), as a user would run them
# (through Wine for the Windows build), with the flash erase model ERASE.
#   cmake -DTARVFW=... -DEMULATOR=... -DWORK_DIR=... -DERASE=address|once -P cli_backup_test.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(w "${WORK_DIR}")

include(${CMAKE_CURRENT_LIST_DIR}/../cli/run_tarvfw.cmake)

function(expect_same_file name a b)
  file(SHA256 "${a}" hashA)
  file(SHA256 "${b}" hashB)
  if(NOT hashA STREQUAL hashB)
    message(FATAL_ERROR "${name}: ${a} and ${b} differ")
  endif()
endfunction()

function(expect_no_file name path)
  if(EXISTS "${path}")
    message(FATAL_ERROR "${name}: ${path} exists")
  endif()
endfunction()

# A controller with firmware 1.03 and another firmware to upload over it.
run_expecting(build-b 0 build-image "${w}/B.bin" --version 1.05 --seed 9 --stm32-length 0x9000)
set(memory "${w}/memory.bin")
set(sim "--simulate=0300:TV000123,fw=1.03,wheel=40,erase=${ERASE},memory=${memory}")

# The memories as the controller starts out (any run writes them back).
run_expecting(first-look 0 info "${sim}")
file(COPY_FILE "${memory}" "${w}/memory-before.bin")

# The round trip: backup, another upload, verify names what differs,
# restore, verify finds the controller identical and its memories as before.
run_expecting(backup 0 backup "${w}/A.bin" "${sim}")
expect_match(backup "${out}" "\\[info\\] Backup written to [^\n]*A\\.bin\\.\n\\[info\\] The controller is in upload mode: reconnect it before it is used again\\.\n$")
run_expecting(backup-check 0 check "${w}/A.bin")
# Another serial number and wheel sensitivity too: a restore with
# --restore-identity puts back the backup's.
run_expecting(upload-b 0 upload "${w}/B.bin" "${sim}" --set-serial NEW00042 --set-wheel 7)
run_expecting(verify-differs 1 verify "${w}/A.bin" "${sim}")
expect_match(verify-differs "${out}" "\\[warning\\] TUSB3200: [0-9]+ bytes differ in [0-9]+ ranges?: 0x[0-9A-F]+")
expect_match(verify-differs "${out}" "\\[warning\\] STM32: [0-9]+ bytes differ in [0-9]+ ranges?: 0x[0-9A-F]+")
expect_match(verify-differs "${out}" "\\[warning\\] The controller differs from [^\n]*A\\.bin\\.\n")
run_expecting(verify-json 1 verify "${w}/A.bin" "${sim}" --json)
string(JSON identical GET "${out}" identical)
string(JSON differences LENGTH "${out}" differences)
string(JSON firstChip GET "${out}" differences 0 chip)
if(NOT identical STREQUAL "OFF" OR differences LESS 2 OR NOT firstChip STREQUAL "TUSB3200")
  message(FATAL_ERROR "verify-json: ${out}")
endif()
# The backup holds 1.03, older than the 1.05 the controller now runs.
run_expecting(restore 0 upload "${w}/A.bin" "${sim}" --allow-older --restore-identity)
expect_match(restore "${out}" "^Controller NEW00042: firmware 1\\.05 [^\n]*\nUploading firmware 1\\.03 [^\n]* into TUSB3200 and STM32, with verification, serial number TV000123, wheel sensitivity 40\n\\[warning\\] The backup's serial number TV000123 replaces the controller's NEW00042\\.\n")
run_expecting(verify-same 0 verify "${w}/A.bin" "${sim}")
expect_match(verify-same "${out}" "\\[info\\] TUSB3200: identical\n\\[info\\] STM32: identical\n\\[info\\] The controller holds [^\n]*A\\.bin\\.\n")
expect_same_file(restored-memories "${memory}" "${w}/memory-before.bin")
run_expecting(second-backup 0 backup "${w}/A2.bin" "${sim}" --json)
string(JSON written GET "${out}" written)
if(NOT written STREQUAL "ON")
  message(FATAL_ERROR "second-backup: ${out}")
endif()
expect_same_file(second-backup "${w}/A2.bin" "${w}/A.bin")

# A controller that fails mid-backup: no file, a clear failure; the same
# faults under upload --backup write nothing to the controller.
foreach(fault "drop=300" "silent" "unplug-after=500")
  string(REGEX REPLACE "[^a-z0-9]" "-" tag "${fault}")
  set(faulty "${w}/memory-${tag}.bin")
  set(faultySim "--simulate=0300:TV000123,fw=1.03,erase=${ERASE},${fault},memory=${faulty}")
  file(COPY_FILE "${w}/memory-before.bin" "${faulty}")
  run_expecting(backup-${tag} 1 backup "${w}/F-${tag}.bin" "${faultySim}")
  expect_no_file(backup-${tag} "${w}/F-${tag}.bin")
  expect_match(backup-${tag} "${err}" "^\\[error\\] (I/O operation timed out\\.|Unrecoverable I/O error\\.|Unable to determine firmware version)\n$")
  run_expecting(upload-backup-${tag} 1 upload "${w}/B.bin" --backup "${w}/U-${tag}.bin" "${faultySim}")
  expect_no_file(upload-backup-${tag} "${w}/U-${tag}.bin")
  expect_same_file(upload-backup-${tag} "${faulty}" "${w}/memory-before.bin")
endforeach()

# upload --backup on a sound controller: the backup holds what was there.
set(other "${w}/memory-other.bin")
file(COPY_FILE "${w}/memory-before.bin" "${other}")
run_expecting(upload-with-backup 0 upload "${w}/B.bin" --backup "${w}/U.bin"
           "--simulate=0300:TV000123,erase=${ERASE},memory=${other}")
expect_same_file(upload-with-backup "${w}/U.bin" "${w}/A.bin")
run_expecting(upload-backup-over-input 2 upload "${w}/B.bin" --backup "${w}/B.bin" "${sim}")

# A stored STM32 checksum that does not match: told, and the file written.
run_expecting(wrong-checksum 0 backup "${w}/W.bin" "--simulate=0300:TV000123,stuck=stm32@0xEFFC")
expect_match(wrong-checksum "${out}" "\\[warning\\] The STM32 checksum on the controller \\(0x[0-9A-F]+\\) does not match its firmware \\(0x[0-9A-F]+\\)")
run_expecting(wrong-checksum-check 0 check "${w}/W.bin")
run_expecting(wrong-checksum-json 0 backup "${w}/W2.bin" "--simulate=0300:TV000123,stuck=stm32@0xEFFC" --json)
string(JSON matches GET "${out}" storedChecksumMatches)
string(JSON warnings LENGTH "${out}" warnings)
if(NOT matches STREQUAL "OFF" OR NOT warnings EQUAL 1)
  message(FATAL_ERROR "wrong-checksum-json: ${out}")
endif()
expect_same_file(wrong-checksum-json "${w}/W2.bin" "${w}/W.bin")

# upload --backup naming a file that exists: kept when it holds the
# controller's firmware (the upload goes on), refused before upload mode when
# it holds something else, replaced only with --overwrite-backup.
set(third "${w}/memory-third.bin")
file(COPY_FILE "${w}/memory-before.bin" "${third}")
set(thirdSim "--simulate=0300:TV000123,erase=${ERASE},memory=${third}")
file(COPY_FILE "${w}/A.bin" "${w}/K.bin")
run_expecting(backup-kept 0 upload "${w}/B.bin" --backup "${w}/K.bin" "${thirdSim}")
expect_match(backup-kept "${out}" "K\\.bin already holds the controller's firmware: kept\\.")
expect_same_file(backup-kept "${w}/K.bin" "${w}/A.bin")
file(COPY_FILE "${w}/memory-before.bin" "${third}")
file(COPY_FILE "${w}/W.bin" "${w}/W-kept.bin")
run_expecting(backup-refused 4 upload "${w}/B.bin" --backup "${w}/W.bin" "${thirdSim}")
expect_match(backup-refused "${err}" "W\\.bin exists and holds other data than the controller's firmware: nothing was written\\. Name another file, or --overwrite-backup replaces it\\.")
expect_same_file(backup-refused "${w}/W.bin" "${w}/W-kept.bin")
expect_same_file(backup-refused-memories "${third}" "${w}/memory-before.bin")
run_expecting(backup-overwritten 0 upload "${w}/B.bin" --backup "${w}/W.bin" --overwrite-backup "${thirdSim}")
expect_same_file(backup-overwritten "${w}/W.bin" "${w}/A.bin")
run_expecting(overwrite-without-backup 2 upload "${w}/B.bin" --overwrite-backup "${thirdSim}")

# Two controllers that carry one serial number: neither is written to, and
# both devices are named (exit code 3).
# The second got the first's serial number written, as a restore of the
# first's backup with --restore-identity gives it.
run_expecting(make-twin 0 upload "${w}/B.bin" --set-serial TVAAAA01
              "--simulate=0300:TVBBBB02,erase=${ERASE},memory=${w}/twin.bin")
set(twins "--simulate=0300:TVAAAA01,fw=1.03;0300:TVBBBB02,memory=${w}/twin.bin,transcript=${w}/twin-trace.txt")
# (Straight to execute_process: the ';' would split the argument in one more call.)
foreach(device "" "--device=TVAAAA01")
  execute_process(COMMAND ${EMULATOR} "${TARVFW}" upload "${w}/B.bin" ${device} "${twins}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  tidy_output()
  expect_exit_code(shared-serial${device} 3)
  expect_match(shared-serial${device} "${err}" "More than one connected TARV controller has the serial number TVAAAA01: they cannot be told apart, and none is written to\\.[^\n]*\n  TVAAAA01  [^\n]+\n  TVAAAA01  [^\n]+\n")
endforeach()
set(twinTrace "")
if(EXISTS "${w}/twin-trace.txt")
  file(READ "${w}/twin-trace.txt" twinTrace)
endif()
if(twinTrace MATCHES "> 00 (64|66|6E|70) ")
  message(FATAL_ERROR "shared-serial: a write went to a controller that shares its serial number:\n${twinTrace}")
endif()

# Against a recorded session: the backup replayed from the transcript of one
# gives the same file, and a verify replays as well.
set(recorded "--simulate=0300:TV000123,fw=1.03,wheel=40,transcript=${w}/backup-trace.txt")
run_expecting(recorded 0 backup "${w}/R1.bin" "${recorded}")
run_expecting(replayed 0 backup "${w}/R2.bin" "--simulate=replay:${w}/backup-trace.txt")
expect_same_file(replayed "${w}/R2.bin" "${w}/R1.bin")
set(recorded "--simulate=0300:TV000123,fw=1.03,wheel=40,transcript=${w}/verify-trace.txt")
run_expecting(recorded-verify 1 verify "${w}/B.bin" "${recorded}")
run_expecting(replayed-verify 1 verify "${w}/B.bin" "--simulate=replay:${w}/verify-trace.txt")
expect_match(replayed-verify "${out}" "\\[warning\\] The controller differs from [^\n]*B\\.bin\\.\n")

run_expecting(backup-usage 2 backup)
file(COPY_FILE "${memory}" "${w}/memory-kept.bin")
run_expecting(backup-over-memory 2 backup "${memory}" "${sim}")
expect_same_file(backup-over-memory "${memory}" "${w}/memory-kept.bin")
run_expecting(verify-bad-wheel 2 verify "${w}/A.bin" "${sim}" --set-wheel 256)
run_expecting(verify-tusb-only 0 verify "${w}/A.bin" "${sim}" --tusb)
if(out MATCHES "STM32")
  message(FATAL_ERROR "verify-tusb-only: the STM32 was not selected:\n${out}")
endif()
