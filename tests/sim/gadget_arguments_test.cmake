# tarv-gadget refuses what it cannot make a USB device of, before it touches
# configfs or a UDC: each case's exit code and message.
#   cmake -DGADGET=... -P gadget_arguments_test.cmake
function(expect_refusal name code pattern)
  execute_process(COMMAND ${GADGET} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL code OR NOT err MATCHES "${pattern}")
    message(FATAL_ERROR "${name}: exit code ${rc} (expected ${code}), stderr:\n${err}")
  endif()
endfunction()

expect_refusal(no-controller 2 "tarv-gadget: no controller given")
expect_refusal(kind-2702 2 "kind 2702 \\(two USB devices\\)" "2702:AB1234567")
expect_refusal(unknown-option 2 "unknown option 'dorp'" "0300:TV000123,dorp=2")
foreach(option "unplug-after=3" "plug=1" "unplug=1" "replug-after-upload=100" "quota=2" "link=usb")
  string(REGEX REPLACE "=.*" "" key "${option}")
  expect_refusal(${key} 2 "option '${key}' does not apply to a USB device" "0300:TV000123,${option}")
endforeach()
expect_refusal(stray-argument 2 "unexpected argument 'extra'" "0300:TV000123" extra)
expect_refusal(udc-without-name 2 "unexpected argument '--udc'" "0300:TV000123" --udc)
