# tarvfw backup and tarvfw verify on several controllers at once, against
# virtual controllers that keep their memories between runs (memory=), as a
# user would run them (through Wine for the Windows build). Each backup is
# held byte by byte against its own controller's memories; each verdict of
# verify against what the controller was given.
#   cmake -DTARVFW=... -DEMULATOR=... -DWORK_DIR=... -P cli_several_read_test.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(w "${WORK_DIR}")

include(${CMAKE_CURRENT_LIST_DIR}/../cli/run_tarvfw.cmake)

# le(VARIABLE HEX): the little-endian number of the bytes in HEX (hex digits).
function(le variable hex)
  string(LENGTH "${hex}" digits)
  set(bigEndian "")
  foreach(at RANGE 0 ${digits} 2)
    if(at LESS digits)
      string(SUBSTRING "${hex}" ${at} 2 byte)
      string(PREPEND bigEndian "${byte}")
    endif()
  endforeach()
  math(EXPR value "0x${bigEndian}")
  set(${variable} ${value} PARENT_SCOPE)
endfunction()

# expect_backup_of(NAME BACKUP MEMORY): fails unless the backup file holds
# exactly what the memory= file of a controller holds: the TUSB3200 section
# as the chip holds it (as long as its header says: 7976 to 8192; the file's section
# starts after the 9-byte file header) and the STM32 flash from 0x1000 up
# to the checksum word, right after it. The memory file: 16 bytes of
# magic, the TUSB3200 size, the STM32 size and base, then both memories,
# the STM32's by address.
function(expect_backup_of name backup memory)
  if(NOT EXISTS "${backup}")
    message(FATAL_ERROR "${name}: no backup ${backup}")
  endif()
  file(READ "${memory}" field HEX OFFSET 16 LIMIT 4)
  le(tusbSize "${field}")
  # The section's length, less 12, in the 16 bits after its 8 constant bytes.
  file(READ "${memory}" field HEX OFFSET 36 LIMIT 2)
  le(declared "${field}")
  math(EXPR tusbLength "${declared} + 12")
  math(EXPR stm32Offset "28 + ${tusbSize} + 4096")
  math(EXPR stm32Length "65532 - 4096")
  math(EXPR backupStm32 "9 + ${tusbLength}")
  file(READ "${memory}" tusb HEX OFFSET 28 LIMIT ${tusbLength})
  file(READ "${memory}" stm32 HEX OFFSET ${stm32Offset} LIMIT ${stm32Length})
  file(READ "${backup}" backupTusb HEX OFFSET 9 LIMIT ${tusbLength})
  file(READ "${backup}" backupStm32 HEX OFFSET ${backupStm32} LIMIT ${stm32Length})
  string(LENGTH "${tusb}" tusbHex)
  string(LENGTH "${stm32}" stm32Hex)
  math(EXPR expectedStm32Hex "${stm32Length} * 2")
  if(tusbLength LESS 7976 OR tusbLength GREATER 8192 OR NOT stm32Hex EQUAL expectedStm32Hex)
    message(FATAL_ERROR "${name}: ${memory} is no controller's memories (TUSB3200 section ${tusbLength} bytes)")
  endif()
  if(NOT backupTusb STREQUAL tusb)
    message(FATAL_ERROR "${name}: the TUSB3200 section of ${backup} is not the controller's (${memory})")
  endif()
  if(NOT backupStm32 STREQUAL stm32)
    message(FATAL_ERROR "${name}: the STM32 area of ${backup} is not the controller's (${memory})")
  endif()
endfunction()

run_expecting(build 0 build-image "${w}/new.bin" --version 1.05 --stm32-address 0xC000 --stm32-length 0x3000)
run_expecting(build-other 0 build-image "${w}/other.bin" --version 1.05 --seed 7 --stm32-address 0xC000 --stm32-length 0x3000)
set(fw "${w}/new.bin")
foreach(unit a b c)
  set(m${unit} "${w}/memory-${unit}.bin")
endforeach()
# Three controllers with firmware of their own: TV000223 gets new.bin, the
# others keep their own (distinct serial numbers and wheels).
run_expecting(give-a 0 upload "${fw}" -y "--simulate=0300:TV000223,fw=1.03,wheel=40,memory=${ma}")
set(three "--simulate=0300:TV000223,memory=${ma}\;0300:TV000224,fw=1.03,wheel=9,memory=${mb}\;0300:TV000225,fw=1.02,memory=${mc}")

# --- backup --all: one file per controller, named by its serial number. ----
file(MAKE_DIRECTORY "${w}/backups")
runs(backup-all 0 backup "${w}/backups" --all "${three}")
expect_match(backup-all-plan "${out}" "^3 controllers:\n  TV000223  firmware 1\\.05\n  TV000224  firmware 1\\.03\n  TV000225  firmware 1\\.02\n")
expect_match(backup-all-saved "${out}" "\nTV000223  saved     [0-9.]+ s: Backup written to [^\n]*TV000223\\.bin\\.\n    The controller is in upload mode: reconnect it before it is used again\\.\n")
expect_match(backup-all-summary "${out}" "\n3 controllers: 3 saved\n$")
foreach(unit a b c)
  set(serial_a TV000223)
  set(serial_b TV000224)
  set(serial_c TV000225)
  expect_backup_of(backup-all-${unit} "${w}/backups/${serial_${unit}}.bin" "${m${unit}}")
endforeach()
# Each file is a firmware file that holds its controller's firmware.
run_expecting(backup-check 0 check "${w}/backups/TV000224.bin")
expect_match(backup-check "${out}" "1\\.03")

# A backup that exists is kept: that controller is left alone, the others'
# are written; --overwrite-backup replaces it.
file(REMOVE "${w}/backups/TV000223.bin" "${w}/backups/TV000225.bin")
file(WRITE "${w}/backups/TV000224.bin" "my notes\n")
runs(backup-exists 1 backup "${w}/backups" -d TV000223 -d TV000224 -d TV000225 "${three}")
expect_match(backup-exists "${err}" "TV000224  failed    No backup taken: [^\n]*TV000224\\.bin exists\\. Name another folder, or --overwrite-backup replaces it\\.\n")
expect_match(backup-exists "${err}" "\n3 controllers: 2 saved, 1 failed \\(TV000224: No backup taken: ")
file(READ "${w}/backups/TV000224.bin" notes)
if(NOT notes STREQUAL "my notes\n")
  message(FATAL_ERROR "backup-exists: the existing file changed")
endif()
expect_backup_of(backup-exists-a "${w}/backups/TV000223.bin" "${ma}")
expect_backup_of(backup-exists-c "${w}/backups/TV000225.bin" "${mc}")
runs(backup-overwrite 0 backup "${w}/backups" --all --overwrite-backup "${three}")
expect_backup_of(backup-overwrite "${w}/backups/TV000224.bin" "${mb}")

# A fault in one controller changes no other's result, and JSON: one object
# per controller as it ends, then the summary's.
file(MAKE_DIRECTORY "${w}/faulty")
runs(backup-fault 1 backup "${w}/faulty" --all --json
     "--simulate=0300:TV000223,memory=${ma}\;0300:TV000226,fw=1.03,refuse-mode\;0300:TV000224,memory=${mb}")
string(REGEX MATCHALL "[^\n]+" objects "${out}")
list(LENGTH objects count)
if(NOT count EQUAL 4)
  message(FATAL_ERROR "backup-fault: ${count} JSON lines:\n${out}")
endif()
# The controllers' objects, then the summary's.
list(POP_BACK objects summary)
set(results "")
foreach(object ${objects})
  string(JSON result GET "${object}" result)
  string(JSON serial GET "${object}" controller serialNumber)
  string(JSON written GET "${object}" written)
  list(APPEND results "${serial}=${result}/${written}")
endforeach()
list(SORT results)
if(NOT results STREQUAL "TV000223=saved/ON;TV000224=saved/ON;TV000226=failed/OFF")
  message(FATAL_ERROR "backup-fault: ${results}\n${out}")
endif()
string(JSON saved GET "${summary}" summary saved)
string(JSON failed GET "${summary}" summary failed)
string(JSON exitCode GET "${summary}" exitCode)
if(NOT saved EQUAL 2 OR NOT failed EQUAL 1 OR NOT exitCode EQUAL 1)
  message(FATAL_ERROR "backup-fault: summary ${summary}")
endif()
expect_backup_of(backup-fault-a "${w}/faulty/TV000223.bin" "${ma}")
expect_backup_of(backup-fault-b "${w}/faulty/TV000224.bin" "${mb}")
if(EXISTS "${w}/faulty/TV000226.bin")
  message(FATAL_ERROR "backup-fault: a failed backup left a file")
endif()

# What OUT.bin cannot be with several controllers, refused before any
# controller is touched; and a backup over a file the run reads.
run(backup-no-folder 2 "" "tarvfw backup: with several controllers OUT\\.bin names the folder for their backups \\(SERIAL\\.bin each\\): [^\n]*missing: there is no such folder\n"
    backup "${w}/missing" --all "${three}")
run(backup-file-folder 2 "" "tarvfw backup: [^\n]*: it is not a folder\n" backup "${fw}" --all "${three}")
# (TV000223's memory file kept where its backup would go.)
file(COPY_FILE "${ma}" "${w}/backups/TV000223.bin")
runs(backup-input 1 backup "${w}/backups" -d TV000223 --overwrite-backup -d TV000224
     "--simulate=0300:TV000223,memory=${w}/backups/TV000223.bin\;0300:TV000224,memory=${mb}")
expect_backup_of(backup-input-b "${w}/backups/TV000224.bin" "${mb}")
expect_match(backup-input "${err}" "TV000223  failed    No backup taken: refusing to write [^\n]*TV000223\\.bin: it is the file [^\n]* that this run reads\\.\n")
if(NOT EMULATOR)
  file(CREATE_LINK "${w}/backups" "${w}/link" SYMBOLIC)
  run(backup-link-folder 2 "" "tarvfw backup: [^\n]*link: it is a symbolic link\n" backup "${w}/link" --all "${three}")
  file(MAKE_DIRECTORY "${w}/special")
  execute_process(COMMAND mkfifo "${w}/special/TV000223.bin" RESULT_VARIABLE made)
  if(made EQUAL 0)
    runs(backup-fifo 1 backup "${w}/special" --all --overwrite-backup "${three}")
    expect_match(backup-fifo "${err}" "TV000223  failed    No backup taken: cannot write [^\n]*TV000223\\.bin: is not a regular file\\.\n")
    expect_backup_of(backup-fifo-b "${w}/special/TV000224.bin" "${mb}")
  endif()
endif()

# Ctrl-C stops every backup, each reported stopped, and leaves no file
# (slow links: the backups are still running when it comes).
find_program(TIMEOUT timeout)
if(NOT EMULATOR AND TIMEOUT)
  file(MAKE_DIRECTORY "${w}/stopped")
  # tarvfw run through timeout, which sends SIGINT after 4 seconds.
  set(EMULATOR ${TIMEOUT} --preserve-status -s INT 4)
  runs(backup-stopped 130 backup "${w}/stopped" --all "--simulate=0300:TV000701,fw=1.03,latency=3\;0300:TV000702,fw=1.03,latency=3")
  set(EMULATOR "")
  expect_match(backup-stopped "${err}" "^TV000701  stopped   Backup was canceled\\. \\(after [0-9.]+ s\\)\n    The controller is in upload mode: reconnect it before it is used again\\.\nTV000702  stopped   ")
  expect_match(backup-stopped "${err}" "\n2 controllers: 2 stopped\n$")
  file(GLOB left "${w}/stopped/*")
  if(left)
    message(FATAL_ERROR "backup-stopped: files left: ${left}")
  endif()
endif()

# --- verify --all: each controller against the file. ----------------------
# All three get new.bin; then TV000225 is given other.bin (the same version,
# other bytes): it alone differs.
runs(give-all 0 upload "${fw}" --all -y --allow-older "${three}")
runs(verify-all 0 verify "${fw}" --all "${three}")
expect_match(verify-all "${out}" "\n3 controllers: 3 identical\n$")
runs(alter-c 0 upload "${w}/other.bin" -y --allow-reinstall "--simulate=0300:TV000225,memory=${mc}")
runs(verify-altered 1 verify "${fw}" -d TV000223 -d TV000225 -d TV000224 "${three}")
expect_match(verify-altered-plan "${out}" "^3 controllers:\n  TV000223  firmware 1\\.05\n  TV000225  firmware 1\\.05\n  TV000224  firmware 1\\.05\n")
expect_match(verify-altered-a "${out}" "\nTV000223  identical [0-9.]+ s: The controller holds [^\n]*new\\.bin\\.\n")
expect_match(verify-altered-b "${out}" "\nTV000224  identical [0-9.]+ s: The controller holds [^\n]*new\\.bin\\.\n")
expect_match(verify-altered-c "${err}" "^TV000225  failed    The controller differs from [^\n]*new\\.bin\\. \\(after [0-9.]+ s\\)\n")
expect_match(verify-altered-summary "${err}" "\n3 controllers: 2 identical, 1 failed \\(TV000225: The controller differs from [^\n]*new\\.bin\\.\\)\n$")
# The one that differs holds other.bin.
runs(verify-other 1 verify "${w}/other.bin" -d TV000225 -d TV000224 "${three}")
expect_match(verify-other "${out}" "\nTV000225  identical [0-9.]+ s: The controller holds [^\n]*other\\.bin\\.\n")
expect_match(verify-other "${err}" "^TV000224  failed    The controller differs")
# JSON: each controller's differences, as a single verify gives them.
runs(verify-json 1 verify "${fw}" --all --json "${three}")
string(REGEX MATCHALL "[^\n]+" objects "${out}")
list(POP_BACK objects summary)
string(JSON identicalCount GET "${summary}" summary identical)
if(NOT identicalCount EQUAL 2)
  message(FATAL_ERROR "verify-json: summary ${summary}")
endif()
foreach(object ${objects})
  string(JSON serial GET "${object}" controller serialNumber)
  string(JSON result GET "${object}" result)
  string(JSON identical GET "${object}" identical)
  string(JSON differences LENGTH "${object}" differences)
  if(serial STREQUAL "TV000225")
    set(expected "failed/OFF")
  else()
    set(expected "identical/ON")
  endif()
  if(NOT "${result}/${identical}" STREQUAL expected OR (identical AND differences GREATER 0)
     OR (NOT identical AND differences EQUAL 0))
    message(FATAL_ERROR "verify-json: ${object}")
  endif()
  list(APPEND verified ${serial})
endforeach()
list(LENGTH verified count)
if(NOT count EQUAL 3)
  message(FATAL_ERROR "verify-json: ${count} controller objects:\n${out}")
endif()

# What cannot go with several controllers.
run(verify-one-serial 2 "" "tarvfw verify: --set-serial names one controller's value or file[^\n]*\n"
    verify "${fw}" --all --set-serial TV000300 "${three}")
run(verify-all-and-device 2 "" "tarvfw verify: --all and --device exclude each other[^\n]*\n"
    verify "${fw}" --all -d TV000223 "${three}")
run(backup-all-none 3 "" "Connect TARV controller\n" backup "${w}/backups" --all "--simulate=")
