# The simulator is linked into the front ends and the tests only: no
# portable layer, the dialog's logic included, may reach it, nor a front end,
# through any chain of links; nor may the dialog that users install. Checked
# once every library is defined.

# tarv_reached_libraries(TARGET OUT): the project's libraries TARGET links,
# directly or through others, each as "library<-the library that links it".
function(tarv_reached_libraries target out)
  set(reached "")
  set(seen ${target})
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending current)
    get_target_property(links ${current} LINK_LIBRARIES)
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    foreach(link IN LISTS links interface)
      string(REGEX REPLACE "^[$]<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      # A name that is no target is reported by the generator, with its place
      # (CMAKE_LINK_LIBRARIES_ONLY_TARGETS).
      if(TARGET ${link} AND link MATCHES "^tarv_" AND NOT link IN_LIST seen)
        list(APPEND seen ${link})
        list(APPEND pending ${link})
        list(APPEND reached "${link}<-${current}")
      endif()
    endforeach()
  endwhile()
  set(${out} ${reached} PARENT_SCOPE)
endfunction()

# tarv_forbidden_edges(TARGET LABEL FORBIDDEN...): appends to wrong_edges a
# line for each library of FORBIDDEN that TARGET reaches, naming TARGET by
# LABEL.
function(tarv_forbidden_edges target label)
  tarv_reached_libraries(${target} reached)
  set(lines "${wrong_edges}")
  foreach(edge ${reached})
    string(REGEX REPLACE "<-.*" "" linked "${edge}")
    if(linked IN_LIST ARGN)
      string(REPLACE "<-" " (linked by " edge "${edge}")
      string(APPEND lines "  ${label} reaches ${edge})\n")
    endif()
  endforeach()
  set(wrong_edges "${lines}" PARENT_SCOPE)
endfunction()

set(wrong_edges "")
foreach(library tarv_core tarv_platform tarv_firmware tarv_operations tarv_devices tarv_update tarv_app_core)
  tarv_forbidden_edges(${library} ${library} tarv_sim tarv_app_win32 tarv_cli_support)
endforeach()
# The update lifecycle lies between the front ends and the layers it uses:
# it reaches neither front end's logic, and nothing beneath it reaches it.
tarv_forbidden_edges(tarv_update tarv_update tarv_app_core)
foreach(library tarv_core tarv_platform tarv_firmware tarv_operations tarv_devices)
  tarv_forbidden_edges(${library} ${library} tarv_update)
endforeach()
# The dialog that users install talks to this machine's controllers only:
# no library it reaches links the simulator or tarvfw's library.
# TarvFirmwareUpload-demo.exe is the same dialog with the simulator.
if(TARGET TarvFirmwareUpload)
  tarv_forbidden_edges(TarvFirmwareUpload "the shipped TarvFirmwareUpload" tarv_sim tarv_cli_support)
endif()
if(wrong_edges)
  message(FATAL_ERROR "Only the front ends and the tests link the simulator or a front end's library, "
                      "and only they link the update lifecycle:\n${wrong_edges}")
endif()
