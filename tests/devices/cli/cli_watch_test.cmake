# Runs `tarvfw watch` against virtual controllers that are plugged and
# unplugged while it runs (through Wine for the Windows build). The
# simulator announces each change as the system would, and the watch scans
# at once; the periodic scans come every five seconds.
#   cmake -DTARVFW=... -DEMULATOR=... -P cli_watch_test.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../cli/run_tarvfw.cmake)

set(t " +[0-9]+\\.[0-9]")
set(hid "[^ ]*HID#VID_3F5D&PID_0300&MI_02#[^ ]*")
set(usage "Usage: tarvfw watch .*")
# The fields of a passed-over controller, in every other line null.
set(noProblem "\"serialNumberProblem\":null,\"advice\":null")

run(second-arrives 0 "${t} present  Pid0300     TV000123        ${hid}
${t} single controller S/N TV000123
${t} arrived  Pid0300     TV000124        ${hid}
${t} multiple controllers
" "" watch "--simulate=0300:TV000123\;0300:TV000124,plug=1" --count=2)

run(arrives-and-leaves 0 "${t} no controller
${t} arrived  Pid0300     TV000123        ${hid}
${t} single controller S/N TV000123
${t} left     Pid0300     TV000123        ${hid}
${t} no controller
" "" watch "--simulate=0300:TV000123,plug=1,unplug=6" --count=3)

# A controller plugged a second after the start is reported before the
# first periodic scan (at 5000 ms): the notification led to a scan.
set(beforeFirstScan "([0-9]|[1-9][0-9]|[1-9][0-9][0-9]|[1-4][0-9][0-9][0-9])")
run(arrival-seen-at-once 0 "{\"schemaVersion\":1,\"ok\":true,\"exitCode\":null,\"message\":null,\"timeMs\":[0-9]+,\"event\":\"none\",\"controller\":null,\"serialNumber\":null,${noProblem}}
{\"schemaVersion\":1,\"ok\":true,\"exitCode\":null,\"message\":null,\"timeMs\":${beforeFirstScan},\"event\":\"arrived\",[^\n]*}
{\"schemaVersion\":1,\"ok\":true,\"exitCode\":null,\"message\":null,\"timeMs\":${beforeFirstScan},\"event\":\"single\",\"controller\":null,\"serialNumber\":\"TV000123\",${noProblem}}
" "" watch "--simulate=0300:TV000123,plug=1" --json --count=2)

# Only PID 0300 controllers count for the situation.
run(other-kinds 0 "${t} present  Pid2702     ZX99999         USB.VID_3F5D&PID_0100.ZX99999_1
${t} present  Pid0202     AB1234567       [^ ]*HID#VID_3F5D&PID_0202&MI_02#[^ ]*
${t} no controller
" "" watch "--simulate=2702:ZX99999\;0202:AB1234567" --seconds=0.5)

set(p "[^\"]*")
run(json 0 "{\"schemaVersion\":1,\"ok\":true,\"exitCode\":null,\"message\":null,\"timeMs\":[0-9]+,\"event\":\"present\",\"controller\":{\"index\":0,\"kind\":\"Pid0300\",\"serialNumber\":\"TV000123\",\"present\":true,\"devicePath\":\"${p}\",\"audioInterfacePath\":\"${p}\"},\"serialNumber\":\"TV000123\",${noProblem}}
{\"schemaVersion\":1,\"ok\":true,\"exitCode\":null,\"message\":null,\"timeMs\":[0-9]+,\"event\":\"single\",\"controller\":null,\"serialNumber\":\"TV000123\",${noProblem}}
" "" watch --simulate=0300:TV000123 --json --count=1)

# A controller that no scan can identify (its serial number cannot be read
# or used) is told once when it is first seen, at the start or when it
# arrives, and not again at the scans while it stays; it does not change the
# situation. Told again when it comes back after it left.
set(unreadable "A controller \\(USB PID 0300\\) at ${hid} does not give its serial number, so it cannot be updated: reconnect it. if it stays so, its serial number is damaged and the controller needs service\\.")
set(unusable "A controller \\(USB PID 0300\\) at ${hid} has no serial number the tool can use, so it cannot be updated: reconnect it. if it stays so, its serial number is damaged and the controller needs service\\.")
# At the start; the scan after TV000124's arrival does not tell it again.
run(passed-over-at-start 0 "${t} present  Pid0300     TV000123        ${hid}
${t} ${unreadable}
${t} single controller S/N TV000123
${t} arrived  Pid0300     TV000124        ${hid}
${t} multiple controllers
" "" watch "--simulate=0300:TV000123\;0300:TV000777,no-serial-string\;0300:TV000124,plug=1" --count=2)
# Arriving; the scan after TV000124's arrival does not tell it again.
run(passed-over-arrives 0 "${t} no controller
${t} ${unusable}
${t} arrived  Pid0300     TV000124        ${hid}
${t} single controller S/N TV000124
" "" watch "--simulate=0300:AB12,plug=1\;0300:TV000124,plug=2" --count=2)
# There at the start, gone at 1 s, back at 2 s: told twice.
run(passed-over-comes-back 0 "${t} ${unreadable}
${t} no controller
${t} ${unreadable}
" "" watch "--simulate=0300:TV000777,no-serial-string,unplug=1,plug=2" --seconds=3)
set(advice "A controller \\(USB PID 0300\\) at [^\"]* does not give its serial number[^\"]*")
run(passed-over-json 0 "{\"schemaVersion\":1,\"ok\":true,\"exitCode\":null,\"message\":null,\"timeMs\":[0-9]+,\"event\":\"passed-over\",\"controller\":{\"index\":null,\"kind\":\"Pid0300\",\"serialNumber\":null,\"present\":true,\"devicePath\":\"${p}HID#VID_3F5D&PID_0300&MI_02#${p}\",\"audioInterfacePath\":null},\"serialNumber\":null,\"serialNumberProblem\":\"unreadable\",\"advice\":\"${advice}\"}
{\"schemaVersion\":1,\"ok\":true,\"exitCode\":null,\"message\":null,\"timeMs\":[0-9]+,\"event\":\"none\",\"controller\":null,\"serialNumber\":null,${noProblem}}
" "" watch --simulate=0300:TV000777,no-serial-string --json --count=1)
run(passed-over-quiet 0 "" "" watch --simulate=0300:TV000777,no-serial-string --quiet --count=1)

run(count-zero 2 "" "tarvfw watch: --count needs a whole number above 0, not '0'\n" watch --count=0)
run(count-text 2 "" "tarvfw watch: --count needs a whole number above 0, not '2x'\n" watch --count=2x)
run(seconds-negative 2 "" "tarvfw watch: --seconds needs a number above 0, not '-1'\n" watch --seconds=-1)
run(seconds-json 2 "{\"schemaVersion\":1,\"ok\":false,\"exitCode\":2,\"message\":\"tarvfw watch: --seconds needs a number above 0, not 'soon'\",\"timeMs\":null,\"event\":null,\"controller\":null,\"serialNumber\":null,${noProblem}}\n"
    "" watch --seconds=soon --json)
run(bad-scenario 2 "" "tarvfw watch: bad scenario: [^\n]*\n" watch --simulate=0300:x)
run(unknown-option 2 "" "tarvfw watch: unknown option '--frob'\n" watch --frob)
# --quiet: no lines, the same end; JSON all the same.
run(quiet 0 "" "" watch --simulate=0300:TV000123 --quiet --count=1)
run(quiet-json 0 "{\"schemaVersion\":1,\"ok\":true,[^\n]*\"event\":\"present\",[^\n]*}\n{[^\n]*\"event\":\"single\",[^\n]*}\n" ""
    watch --simulate=0300:TV000123 --quiet --json --count=1)
run(stray-argument 2 "" "tarvfw watch: unexpected argument 'now'\n" watch now)
run(help 0 "${usage}" "" watch --help)
