# Runs `tarvfw info` against virtual controllers as a user would (through
# Wine for the Windows build) and checks exit codes and output.
#   cmake -DTARVFW=... -DEMULATOR=... -P cli_info_test.cmake

include(${CMAKE_CURRENT_LIST_DIR}/run_tarvfw.cmake)

# Every controller states its build stamp (8 characters, which its version
# block holds whole).
set(c "0300:TV000123,date=Nov 1 26,time=08:15:00")
set(stamp "Build date: Nov 1 26
Build time: 08:15:00
")
set(usage "Usage: tarvfw info .*")

# What the controller says, the configuration only from firmware 1.2 on.
run(firmware-1.03 0 "Serial number: TV000123
Version: 1.03
${stamp}Wheel sensitivity: 40
" "" info "--simulate=${c},fw=1.03,wheel=40")
run(firmware-1.01 0 "Serial number: TV000123
Version: 1.01
${stamp}" "" info "--simulate=${c},fw=1.01,wheel=40")
run(firmware-2.0A 0 "Serial number: TV000777
Version: 2.0A
${stamp}Wheel sensitivity: 255
" "" info "--simulate=0300:TV000777,date=Nov 1 26,time=08:15:00,fw=2.0A,wheel=255")
run(status-reports 0 "Serial number: TV000123
Version: 1.04
${stamp}Wheel sensitivity: 9
" "" info "--simulate=${c},status=3,wheel=9")
run(quota-back-offs 0 "Serial number: TV000123
Version: 1.04
${stamp}Wheel sensitivity: 128
" "" info "--simulate=${c},quota=3")
# The PID 0300 controller among others of other kinds.
run(beside-other-kinds 0 "Serial number: TV000124
Version: 1.04
${stamp}Wheel sensitivity: 128
" "" info "--simulate=0202:TV000123\;0300:TV000124,date=Nov 1 26,time=08:15:00")

# The dialog's texts for what goes wrong.
run(silent 1 "Serial number: TV000123\n" "Unable to determine firmware version\n" info "--simulate=${c},silent")
run(unplugged 1 "Serial number: TV000123\n" "Unable to determine firmware version\n"
    info "--simulate=${c},unplug-after=2")
run(configuration-lost 1 "Serial number: TV000123
Version: 1.04
${stamp}" "Unable to read device configuration\n" info "--simulate=${c},drop=4")
run(configuration-lost-expert 0 "Serial number: TV000123
Version: 1.04
${stamp}" "Unable to read device configuration\n" info "--simulate=${c},drop=4" --expert)
run(no-controller 3 "" "Connect TARV controller\n" info --simulate=)
run(only-other-kinds 3 "" "Connect TARV controller\n  TV000123 is connected as USB PID 0202: [^\n]*\n  TV000124 is in boot mode \\(USB PID 2702\\)[^\n]*\n" info "--simulate=0202:TV000123\;2702:TV000124")
run(two-controllers 3 "" "Multiple TARV controllers are connected\\. Choose one with --device SERIAL:\n  TV000123  [^\n]+\n  TV000124  [^\n]+\n"
    info "--simulate=0300:TV000123\;0300:TV000124")

# Usage errors.
run(bad-scenario 2 "" "tarvfw info: bad scenario: [^\n]*\n" info --simulate=0300:x)
run(unknown-option 2 "" "tarvfw info: unknown option '--frob'\n" info --frob)
run(stray-argument 2 "" "tarvfw info: unexpected argument 'now'\n" info now --simulate=)
run(help 0 "${usage}" "" info --help)

# --quiet: errors only; the exit code tells the rest.
run(quiet 0 "" "" info "--simulate=${c}" --quiet)
run(quiet-failure 1 "" "Unable to determine firmware version\n" info "--simulate=${c},silent" -q)
run(quiet-expert-warning 0 "" "" info "--simulate=${c},drop=4" --expert -q)

# --json: one object with stable fields, the texts in "message".
set(path "[^\"]*")
run(json 0 "{\"schemaVersion\":1,\"ok\":true,\"exitCode\":0,\"message\":null,\"controllerCount\":1,\"controller\":{\"serialNumber\":\"TV000123\",\"devicePath\":\"${path}\"},\"firmware\":{\"version\":\"1.03\",\"versionMajor\":1,\"versionMinor\":3,\"buildDate\":\"Nov 1 26\",\"buildTime\":\"08:15:00\"},\"versionFailure\":null,\"wheelSensitivity\":40,\"warnings\":\\[\\]}\n"
    "" info "--simulate=${c},fw=1.03,wheel=40" --json)
run(json-timed-out 1 "{\"schemaVersion\":1,\"ok\":false,\"exitCode\":1,\"message\":\"Unable to determine firmware version\",\"controllerCount\":1,\"controller\":{\"serialNumber\":\"TV000123\",\"devicePath\":\"${path}\"},\"firmware\":null,\"versionFailure\":\"TimedOut\",\"wheelSensitivity\":null,\"warnings\":\\[\\]}\n"
    "" info "--simulate=${c},silent" --json)
run(json-aborted 1 ".*\"versionFailure\":\"Aborted\".*" "" info "--simulate=${c},unplug-after=2" --json)
run(json-expert-warning 0 ".*\"wheelSensitivity\":null,\"warnings\":\\[\"Unable to read device configuration\"\\]}\n"
    "" info "--simulate=${c},drop=4" --json --expert)
run(json-no-controller 3 "{\"schemaVersion\":1,\"ok\":false,\"exitCode\":3,\"message\":\"Connect TARV controller\",\"controllerCount\":0,\"controller\":null,\"firmware\":null,\"versionFailure\":null,\"wheelSensitivity\":null,\"warnings\":\\[\\]}\n"
    "" info --simulate= --json)
run(json-usage 2 "{\"schemaVersion\":1,\"ok\":false,\"exitCode\":2,\"message\":\"tarvfw info: unknown option '--frob'\".*}\n" ""
    info --json --frob)
