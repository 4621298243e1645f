# The configure-time check of cmake/BuildEdges.cmake on a stand-in link graph:
# the demo dialog may link the simulator; the shipped dialog, also through
# its own library, may not.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -P build_edges_test.cmake
function(configure_graph name linksSimulator out_result out_text)
  file(REMOVE_RECURSE ${WORK_DIR}/${name})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/build_edges -B ${WORK_DIR}/${name}
                          -DEDGES_FILE=${SOURCE_DIR}/cmake/BuildEdges.cmake
                          -DSHIPPED_LINKS_SIMULATOR=${linksSimulator}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${out_result} ${result} PARENT_SCOPE)
  set(${out_text} "${output}" PARENT_SCOPE)
endfunction()

configure_graph(clean OFF result text)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the demo dialog linking the simulator was refused:\n${text}")
endif()

configure_graph(shipped_with_simulator ON result text)
if(result EQUAL 0)
  message(FATAL_ERROR "the shipped dialog linking the simulator was accepted")
endif()
if(NOT text MATCHES "the shipped TarvFirmwareUpload reaches tarv_sim")
  message(FATAL_ERROR "the refusal does not name the shipped dialog's edge:\n${text}")
endif()
message(STATUS "the build edges keep the simulator out of the shipped dialog")
