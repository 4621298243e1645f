# The simulator is linked into the front ends and the tests only: no
# portable layer, the dialog's logic included, may reach it, nor a front end,
# through any chain of links. Checked once every library is defined.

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

set(portable_libraries tarv_core tarv_platform tarv_firmware tarv_operations tarv_devices tarv_app_core)
set(front_end_libraries tarv_sim tarv_app_win32 tarv_cli_support)
set(wrong_edges "")
foreach(library ${portable_libraries})
  tarv_reached_libraries(${library} reached)
  foreach(edge ${reached})
    string(REGEX REPLACE "<-.*" "" linked "${edge}")
    if(linked IN_LIST front_end_libraries)
      string(REPLACE "<-" " (linked by " edge "${edge}")
      string(APPEND wrong_edges "  ${library} reaches ${edge})\n")
    endif()
  endforeach()
endforeach()
if(wrong_edges)
  message(FATAL_ERROR "Only the front ends and the tests link the simulator or a front end's library:\n${wrong_edges}")
endif()
