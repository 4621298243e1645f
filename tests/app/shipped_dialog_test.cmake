# The dialog that users install holds no simulator: neither the variable that
# chose virtual controllers nor the scenario's texts are in its executable,
# while the demo build of the same dialog has both (so the search finds them).
#   cmake -DSHIPPED=TarvFirmwareUpload.exe -DDEMO=TarvFirmwareUpload-demo.exe -P shipped_dialog_test.cmake
set(simulator_texts "TARVFW_SIMULATE" "replay: needs the path of a recorded transcript" "expected KIND:SERIAL")
foreach(executable SHIPPED DEMO)
  if(NOT EXISTS "${${executable}}")
    message(FATAL_ERROR "no executable ${${executable}}")
  endif()
  file(READ "${${executable}}" bytes HEX)
  foreach(text ${simulator_texts})
    string(HEX "${text}" hex)
    string(FIND "${bytes}" "${hex}" at)
    if(executable STREQUAL "SHIPPED" AND NOT at EQUAL -1)
      message(FATAL_ERROR "the shipped dialog ${SHIPPED} holds the simulator's \"${text}\"")
    elseif(executable STREQUAL "DEMO" AND at EQUAL -1)
      message(FATAL_ERROR "the demo dialog ${DEMO} lacks \"${text}\": the search finds nothing")
    endif()
  endforeach()
endforeach()
message(STATUS "the shipped dialog holds no simulator")
