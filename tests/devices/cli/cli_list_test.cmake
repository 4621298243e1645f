# Runs `tarvfw list` against virtual controllers as a user would (through
# Wine for the Windows build) and checks exit codes and output.
#   cmake -DTARVFW=... -DEMULATOR=... -P cli_list_test.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../cli/run_tarvfw.cmake)

set(hid0300 "\\\\\\\\\\?\\\\HID#VID_3F5D&PID_0300&MI_02#7&[0-9A-F]+&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030}")
set(hid0202 "\\\\\\\\\\?\\\\HID#VID_3F5D&PID_0202&MI_02#7&[0-9A-F]+&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030}")
set(usage "Usage: tarvfw list .*")

# Every kind, a settings record that isn't connected, and a controller that
# doesn't answer: settings records first, then the scan's in the order found,
# under a header row, with kind names a person reads.
set(header "#  KIND             SERIAL NUMBER    STATE    FIRMWARE  DEVICE\n")
run(every-kind 0 "${header}0  controller       TV000999         absent   -         -
1  controller       TV000123         present  1.03      ${hid0300}
2  controller 0202  AB1234567        present  1.04      ${hid0202}
3  boot mode        ZX99999          present  -         USB.VID_3F5D&PID_0100.ZX99999_1
4  controller       TV000124         present  unknown   ${hid0300}
" "" list "--simulate=0300:TV000123,fw=1.03\;0202:AB1234567\;2702:ZX99999\;0300:TV000999,registry=2,plug=600\;0300:TV000124,silent")
# A settings record found by the scan keeps its place and takes the kind found.
run(settings-found 0 "${header}0  boot mode        TV000555         present  -         USB.VID_3F5D&PID_0100.TV000555_1
1  controller       TV000123         present  1.04      ${hid0300}
" "" list "--simulate=0300:TV000123\;2702:TV000555,registry=7")

# No controller connected is an empty answer, not a failure.
run(nothing 0 "No TARV controller is connected.\n" "" list --simulate=)
run(only-absent 0 "${header}0  controller       TV000999         absent   -         -\nNo TARV controller is connected.\n" ""
    list "--simulate=0300:TV000999,registry=1,plug=600")

run(quiet 0 "" "" list --simulate=0300:TV000123 --quiet)
run(quiet-nothing 0 "" "" list --simulate= -q)
# This machine's own backends answer too (whatever is attached to it).
run(real-backends 0 ".*" ".*" list)

set(p "[^\"]*")
run(json 0 "{\"schemaVersion\":1,\"ok\":true,\"exitCode\":0,\"message\":null,\"presentCount\":2,\"controllers\":\\[{\"index\":0,\"kind\":\"Pid0300\",\"serialNumber\":\"TV000123\",\"present\":true,\"devicePath\":\"${p}HID#VID_3F5D&PID_0300&MI_02#${p}\",\"audioInterfacePath\":\"${p}usb#vid_3f5d&pid_0300&mi_00#${p}\",\"deviceNode\":null,\"firmware\":{\"version\":\"1.03\",\"versionMajor\":1,\"versionMinor\":3,\"buildDate\":\"Nov 1 26\",\"buildTime\":\"08:15:00\"},\"versionFailure\":null,\"serialNumberProblem\":null,\"advice\":null},{\"index\":1,\"kind\":\"Pid0300\",\"serialNumber\":\"TV000124\",\"present\":true,\"devicePath\":\"${p}\",\"audioInterfacePath\":\"${p}\",\"deviceNode\":null,\"firmware\":null,\"versionFailure\":\"TimedOut\",\"serialNumberProblem\":null,\"advice\":null}\\],\"warnings\":\\[\\]}\n"
    "" list "--simulate=0300:TV000123,fw=1.03,date=Nov 1 26,time=08:15:00\;0300:TV000124,silent" --json)
run(json-absent 0 "{\"schemaVersion\":1,\"ok\":true,\"exitCode\":0,\"message\":\"No TARV controller is connected.\",\"presentCount\":0,\"controllers\":\\[{\"index\":0,\"kind\":\"Pid0202\",\"serialNumber\":\"AB1234567\",\"present\":false,\"devicePath\":null,\"audioInterfacePath\":null,\"deviceNode\":null,\"firmware\":null,\"versionFailure\":null,\"serialNumberProblem\":null,\"advice\":null}\\],\"warnings\":\\[\\]}\n"
    "" list "--simulate=0202:AB1234567,registry=4,plug=600" --json)
run(json-nothing 0 "{\"schemaVersion\":1,\"ok\":true,\"exitCode\":0,\"message\":\"No TARV controller is connected.\",\"presentCount\":0,\"controllers\":\\[\\],\"warnings\":\\[\\]}\n"
    "" list --simulate= --json)

# A connected controller whose serial number cannot be read or used is no
# record, but it is listed, with what is wrong and what to do; it counts as
# connected.
set(noSerial "A controller \\(USB PID 0300\\) at ${hid0300} does not give its serial number, so it cannot be updated: reconnect it; if it stays so, its serial number is damaged and the controller needs service\\.")
set(badSerial "A controller \\(USB PID 0300\\) at ${hid0300} has no serial number the tool can use, so it cannot be updated: reconnect it; if it stays so, its serial number is damaged and the controller needs service\\.")
run(unreadable-serial 0 "${header}-  controller       \\(unreadable\\)     present  1.04      ${hid0300}\n${noSerial}\n" ""
    list "--simulate=0300:TV000123,no-serial-string")
run(unusable-serial 0 "${header}0  controller       TV000123         present  1.04      ${hid0300}
-  controller       \\(unusable\\)       present  1.03      ${hid0300}\n${badSerial}\n" ""
    list "--simulate=0300:TV000123\;0300:ab12,fw=1.03")
run(json-unreadable-serial 0 "{\"schemaVersion\":1,\"ok\":true,\"exitCode\":0,\"message\":null,\"presentCount\":1,\"controllers\":\\[{\"index\":null,\"kind\":\"Pid0300\",\"serialNumber\":null,\"present\":true,\"devicePath\":\"${p}HID#VID_3F5D&PID_0300&MI_02#${p}\",\"audioInterfacePath\":null,\"deviceNode\":null,\"firmware\":{\"version\":\"1.04\"[^}]*},\"versionFailure\":null,\"serialNumberProblem\":\"unreadable\",\"advice\":\"A controller \\(USB PID 0300\\) at ${p} does not give its serial number, ${p}\"}\\],\"warnings\":\\[\\]}\n"
    "" list "--simulate=0300:TV000123,no-serial-string" --json)

run(bad-scenario 2 "" "tarvfw list: bad scenario: [^\n]*\n" list --simulate=0300:x)
run(unknown-option 2 "" "tarvfw list: unknown option '--frob'\n" list --frob)
run(stray-argument 2 "" "tarvfw list: unexpected argument 'all'\n" list all --simulate=)
run(json-usage 2 "{\"schemaVersion\":1,\"ok\":false,\"exitCode\":2,\"message\":\"tarvfw list: unknown option '--frob'\",\"presentCount\":null,\"controllers\":null,\"warnings\":\\[\\]}\n" "" list --json --frob)
run(help 0 "${usage}" "" list --help)
