# Installs the build into a fresh prefix and packs it with CPack, then checks
# that both hold every file a user of this platform needs.
#   -DBUILD_DIR=... -DWORK_DIR=... -DGENERATOR=TGZ|ZIP -DEXPECTED="bin/tarvfw;..."
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
                RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${error}")
endif()
foreach(file ${EXPECTED})
  if(NOT EXISTS ${WORK_DIR}/prefix/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_CPACK_COMMAND} --config ${BUILD_DIR}/CPackConfig.cmake -G ${GENERATOR}
                        -B ${WORK_DIR}/packages
                RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack failed: ${error}")
endif()
file(GLOB archives ${WORK_DIR}/packages/tarvfw-*.zip ${WORK_DIR}/packages/tarvfw-*.tar.gz)
list(LENGTH archives count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one package, found: ${archives}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${archives}
                OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot list ${archives}")
endif()
foreach(file ${EXPECTED})
  string(FIND "${listing}" "/${file}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${archives} lacks ${file}; it holds:\n${listing}")
  endif()
endforeach()
message(STATUS "installed and packed: ${EXPECTED}")
