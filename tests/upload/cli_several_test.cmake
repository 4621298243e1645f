# tarvfw upload on several controllers at once and tarvfw station with its
# record file, against virtual controllers that keep their memories between
# runs (memory=), as a user would run them (through Wine for the Windows
# build). What a run reports updated is proven by tarvfw verify on the
# memories it left.
#   cmake -DTARVFW=... -DEMULATOR=... -DWORK_DIR=... -P cli_several_test.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(w "${WORK_DIR}")

include(${CMAKE_CURRENT_LIST_DIR}/../cli/run_tarvfw.cmake)

run_expecting(build 0 build-image "${w}/new.bin" --version 1.05 --stm32-address 0xC000 --stm32-length 0x3000)
set(fw "${w}/new.bin")
foreach(unit a b c d)
  set(m${unit} "${w}/memory-${unit}.bin")
endforeach()
set(three "--simulate=0300:TV000123,fw=1.03,wheel=40,memory=${ma}\;0300:TV000124,memory=${mb}\;0300:TV000125,fw=1.03,stuck=tusb@0x40,memory=${mc}")

# --- Several controllers in one run. --------------------------------------
# TV000124 already holds the file, written by an upload of its own.
run_expecting(current-before 0 upload "${fw}" -y "--simulate=0300:TV000124,fw=1.03,memory=${mb}")
runs(all 1 upload "${fw}" --all -y "${three}")
expect_match(all-plan "${out}" "^3 controllers:\n  TV000123  firmware 1\\.03 -> 1\\.05\n  TV000124  firmware 1\\.05: already current, left alone\n  TV000125  firmware 1\\.03 -> 1\\.05\n")
expect_match(all-updated "${out}" "\nTV000123  updated   1\\.03 -> 1\\.05, [0-9.]+ s\n    Disconnect TARV to apply changes\\.\nTV000124  current   The controller already holds this firmware")
expect_match(all-failed "${err}" "TV000125  failed    Giving up\\. \\(after [0-9.]+ s\\)\n    Retry operation first without reconnecting TARV\\.\n")
expect_match(all-summary "${err}" "\n3 controllers: 1 updated, 1 already current, 1 failed \\(TV000125: Giving up\\.\\)\n$")
# Proven by the memories: the updated one holds the file with its own serial
# number and wheel sensitivity; the failed one does not.
run_expecting(all-verify-updated 0 verify "${fw}" "--simulate=0300:TV000123,memory=${ma}")
run_expecting(all-verify-failed 1 verify "${fw}" "--simulate=0300:TV000125,memory=${mc}")
run_expecting(all-serial 0 info "--simulate=0300:TV000123,memory=${ma}" --json)
expect_match(all-serial "${out}" "\"serialNumber\":\"TV000123\".*\"wheelSensitivity\":40")

# -d more than once, and --dry-run: the plan, nothing written.
set(two "--simulate=0300:TV000126,fw=1.03,memory=${md}\;0300:TV000127,fw=1.03")
runs(dry-run 0 upload "${fw}" -d TV000126 -d TV000127 --dry-run "${two}")
expect_match(dry-run "${out}" "^2 controllers:\n  TV000126  firmware 1\\.03 -> 1\\.05\n  TV000127  firmware 1\\.03 -> 1\\.05\n")
expect_match(dry-run "${out}" "\n2 controllers: 2 dry run\n$")
run_expecting(dry-run-nothing-written 1 verify "${fw}" "--simulate=0300:TV000126,memory=${md}")

# A serial number that is not there: the others are updated, exit code 3.
runs(not-found 3 upload "${fw}" -d TV000126 -d TV000999 -y "${two}")
expect_match(not-found "${err}" "TV000999  not found +No connected TARV controller has the serial number TV000999\\.")
run_expecting(not-found-others-updated 0 verify "${fw}" "--simulate=0300:TV000126,memory=${md}")

# Off a terminal, progress lines name each controller (slow links: the
# upload takes more than the five seconds between such lines).
runs(progress 0 upload "${fw}" --all -y "--simulate=0300:TV000128,fw=1.03,latency=3\;0300:TV000129,fw=1.03,latency=3")
expect_match(progress "${out}" "\\[progress\\] TV000128 +[0-9]+%")
expect_match(progress "${out}" "\\[progress\\] TV000129 +[0-9]+%")

# What cannot go with several controllers, and --all with none.
run(all-and-device 2 "" "tarvfw upload: --all and --device exclude each other[^\n]*\n" upload "${fw}" --all -d TV000123 "--simulate=0300:TV000123")
run(one-serial-for-all 2 "" "tarvfw upload: --set-serial names one controller's value or file[^\n]*\n"
    upload "${fw}" -d TV000123 -d TV000124 --set-serial TV000200 "--simulate=0300:TV000123")
run(all-none 3 "" "Connect TARV controller\n" upload "${fw}" --all "--simulate=")

# --- The station and its record. ------------------------------------------
set(record "${w}/units.csv")
runs(station 1 station "${fw}" --present --count 2 --record "${record}"
     "--simulate=0300:TV000130,fw=1.03\;0300:TV000131,fw=1.03,refuse-mode")
expect_match(station-done "${out}" "[0-9:]+ TV000130  DONE     1\\.03 -> 1\\.05 in [0-9.]+ s: unplug it\n")
expect_match(station-failed "${err}" "[0-9:]+ TV000131  FAILED   Failed to set firmware upload mode\\.")
expect_match(station-summary "${err}" "Station: 2 controllers: 1 updated, 1 failed \\(TV000131: Failed to set firmware upload mode\\.\\); recorded in ")
file(READ "${record}" lines)
expect_match(record "${lines}" "^time,serialNumber,firmwareBefore,firmwareAfter,result,seconds,message\n")
expect_match(record "${lines}" "\n[0-9-]+T[0-9:]+Z,\"TV000130\",1\\.03,1\\.05,updated,[0-9.]+,\"Upload completed successfully\\.\"\n")
expect_match(record "${lines}" "\n[0-9-]+T[0-9:]+Z,\"TV000131\",1\\.03,,failed,[0-9.]+,\"Failed to set firmware upload mode\\.\"\n")
# A second station adds to it: the header once, the lines before kept.
# TV000124 still holds the file from the runs above: current, left alone.
runs(station-again 0 station "${fw}" --present --count 1 --record "${record}" "--simulate=0300:TV000124,memory=${mb}")
file(READ "${record}" again)
string(LENGTH "${lines}" before)
string(SUBSTRING "${again}" 0 ${before} kept)
if(NOT kept STREQUAL lines)
  message(FATAL_ERROR "station-again: the record's earlier lines changed:\n${again}")
endif()
expect_match(station-again "${again}" "\"TV000124\",1\\.05,1\\.05,current,")
string(REGEX MATCHALL "time,serialNumber" headers "${again}")
list(LENGTH headers headerCount)
if(NOT headerCount EQUAL 1)
  message(FATAL_ERROR "station-again: ${headerCount} header lines:\n${again}")
endif()

# JSON lines by the name.
runs(station-json 0 station "${fw}" --present --count 1 --record "${w}/units.jsonl" "--simulate=0300:TV000133,fw=1.03")
file(READ "${w}/units.jsonl" jsonLines)
expect_match(station-json "${jsonLines}" "^{\"time\":\"[0-9-]+T[0-9:]+Z\",\"serialNumber\":\"TV000133\",\"firmwareBefore\":\"1\\.03\",\"firmwareAfter\":\"1\\.05\",\"result\":\"updated\",\"milliseconds\":[0-9]+,\"message\":\"Upload completed successfully\\.\"}\n$")

# A controller that no scan can identify (its serial number cannot be read
# or used) cannot be updated: the station tells it once when it is first
# seen, at the start or when it arrives, and again only after it left and
# came back, and never touches it (its memories stay as they were).
set(unreadable "A controller \\(USB PID 0300\\) at [^ ]*HID#[^ ]* does not give its serial number, so it cannot be updated: reconnect it. if it stays so, its serial number is damaged and the controller needs service\\.\n")
set(unusable "A controller \\(USB PID 0300\\) at [^ ]*HID#[^ ]* has no serial number the tool can use, so it cannot be updated: reconnect it. if it stays so, its serial number is damaged and the controller needs service\\.\n")
# expect_unchanged(NAME FILE SHA256): fails unless FILE still has that hash.
function(expect_unchanged name path hash)
  file(SHA256 "${path}" now)
  if(NOT now STREQUAL hash)
    message(FATAL_ERROR "${name}: the memories of the controller passed over (${path}) changed")
  endif()
endfunction()
# Their memories, made by a run that leaves them as they are.
set(me "${w}/memory-e.bin")
set(mf "${w}/memory-f.bin")
runs(passed-over-memories 0 list "--simulate=0300:TV000150,fw=1.03,memory=${me}\;0300:AB14,fw=1.03,memory=${mf}")
file(SHA256 "${me}" unreadableMemories)
file(SHA256 "${mf}" unusableMemories)
# At the start (unreadable) and arriving (unusable: 4 characters), while
# TV000141 arrives and is updated: neither is told a second time.
runs(station-passed-over 0 station "${fw}" --count 1
     "--simulate=0300:TV000150,no-serial-string,memory=${me}\;0300:AB14,plug=0.5,memory=${mf}\;0300:TV000141,fw=1.03,plug=1.5")
expect_match(station-passed-over "${out}" "^Station: [^\n]*\n[0-9:]+ ${unreadable}")
expect_match(station-passed-over "${out}" "\n[0-9:]+ ${unusable}")
expect_match(station-passed-over "${out}" "\n[0-9:]+ TV000141  DONE     1\\.03 -> 1\\.05 ")
string(REGEX MATCHALL "A controller" told "${out}")
list(LENGTH told told)
if(NOT told EQUAL 2)
  message(FATAL_ERROR "station-passed-over: ${told} lines about the controllers passed over, not 2:\n${out}")
endif()
expect_unchanged(station-passed-over "${me}" "${unreadableMemories}")
expect_unchanged(station-passed-over "${mf}" "${unusableMemories}")
# There at the start, gone at 1 s, back at 2 s: told again; --present does
# not make it a unit.
runs(station-passed-over-back 0 station "${fw}" --present --seconds 3
     "--simulate=0300:TV000150,no-serial-string,unplug=1,plug=2,memory=${me}")
expect_match(station-passed-over-back "${out}" "^Station: [^\n]*\n[0-9:]+ ${unreadable}[0-9:]+ ${unreadable}Station: 0 controllers\n$")
expect_unchanged(station-passed-over-back "${me}" "${unreadableMemories}")
# JSON: an event line with its device path, what is wrong and what to do.
runs(station-passed-over-json 0 station "${fw}" --seconds 0.5 --json "--simulate=0300:TV000150,no-serial-string")
expect_match(station-passed-over-json "${out}" "^{\"schemaVersion\":1,\"ok\":true,\"exitCode\":null,\"message\":null,\"event\":\"passed-over\",[^\n]*\"devicePath\":\"[^\"]*HID#[^\"]*\",\"serialNumberProblem\":\"unreadable\",\"advice\":\"A controller \\(USB PID 0300\\) at [^\"]* does not give its serial number[^\"]*\"}\n{[^\n]*\"event\":\"summary\"[^\n]*}\n$")
run(station-passed-over-quiet 0 "" "" station "${fw}" --seconds 0.5 --quiet "--simulate=0300:TV000150,no-serial-string")

# Records refused before any controller is touched, the file unchanged.
file(WRITE "${w}/notes.txt" "my notes\n")
run(record-other-file 2 "" "tarvfw station: --record: cannot write [^\n]*notes\\.txt: it holds something other than a station record in CSV: name another file\n"
    station "${fw}" --present --count 1 --record "${w}/notes.txt" "--simulate=0300:TV000134,fw=1.03")
file(READ "${w}/notes.txt" notes)
if(NOT notes STREQUAL "my notes\n")
  message(FATAL_ERROR "record-other-file: the file changed:\n${notes}")
endif()
run(record-csv-into-json 2 "" "tarvfw station: --record: [^\n]*in JSON lines: name another file\n"
    station "${fw}" --count 1 --record "${record}" --record-format json "--simulate=")
run(record-directory 2 "" "tarvfw station: --record: cannot write [^\n]*: is not a regular file\n"
    station "${fw}" --count 1 --record "${w}" "--simulate=")
run(record-input 2 "" "tarvfw station: --record: [^\n]*\n" station "${fw}" --count 1 --record "${fw}" "--simulate=")
run(record-format 2 "" "tarvfw station: --record-format is csv or json, not 'xml'\n"
    station "${fw}" --record "${w}/x.csv" --record-format xml "--simulate=")
if(NOT EMULATOR)
  file(CREATE_LINK "${w}/elsewhere.csv" "${w}/link.csv" SYMBOLIC)
  run(record-link 2 "" "tarvfw station: --record: cannot write [^\n]*link\\.csv: it is a symbolic link\n"
      station "${fw}" --count 1 --record "${w}/link.csv" "--simulate=")
  if(EXISTS "${w}/elsewhere.csv")
    message(FATAL_ERROR "record-link: the link was followed")
  endif()
  # A pipe is refused at once, not opened (which would wait for a reader).
  execute_process(COMMAND mkfifo "${w}/pipe" RESULT_VARIABLE made)
  if(made EQUAL 0)
    run(record-pipe 2 "" "tarvfw station: --record: cannot write [^\n]*pipe: is not a regular file\n"
        station "${fw}" --count 1 --record "${w}/pipe" "--simulate=")
  endif()
endif()
