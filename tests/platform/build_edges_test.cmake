# The configure-time check of cmake/BuildEdges.cmake on a stand-in link graph:
# the demo dialog may link the simulator; the shipped dialog, also through
# its own library, may not.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -P build_edges_test.cmake
function(configure_graph name linksSimulator out_result out_text)
  set(updateLinksApp OFF)
  if(ARGN)
    set(updateLinksApp ${ARGN})
  endif()
  file(REMOVE_RECURSE ${WORK_DIR}/${name})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/build_edges -B ${WORK_DIR}/${name}
                          -DEDGES_FILE=${SOURCE_DIR}/cmake/BuildEdges.cmake
                          -DSHIPPED_LINKS_SIMULATOR=${linksSimulator} -DUPDATE_LINKS_APP=${updateLinksApp}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${out_result} ${result} PARENT_SCOPE)
  set(${out_text} "${output}" PARENT_SCOPE)
endfunction()

configure_graph(clean OFF result text)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the demo dialog linking the simulator was refused:\n${text}")
endif()

# expect_refused(NAME SHIPPED_LINKS_SIMULATOR UPDATE_LINKS_APP EDGE WHAT): the
# graph must be refused, and the refusal must name EDGE.
function(expect_refused name linksSimulator updateLinksApp edge what)
  configure_graph(${name} ${linksSimulator} result text ${updateLinksApp})
  if(result EQUAL 0)
    message(FATAL_ERROR "${what} was accepted")
  endif()
  if(NOT text MATCHES "${edge}")
    message(FATAL_ERROR "the refusal of ${what} does not name its edge:\n${text}")
  endif()
endfunction()

expect_refused(shipped_with_simulator ON OFF "the shipped TarvFirmwareUpload reaches tarv_sim"
               "the shipped dialog linking the simulator")
expect_refused(update_links_app OFF ON "tarv_update reaches tarv_app_core"
               "the update lifecycle linking the dialog's logic")

message(STATUS "the build edges keep the simulator out of the shipped dialog and the update lifecycle in its layer")
