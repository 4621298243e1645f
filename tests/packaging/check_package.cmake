# Installs the build into a fresh prefix and packs it with CPack, then checks
# that both hold every file a user of this platform needs.
# UNEXPECTED names files that neither may hold.
#   -DBUILD_DIR=... -DWORK_DIR=... -DGENERATOR=TGZ|ZIP -DEXPECTED="bin/tarvfw;..." [-DUNEXPECTED="..."]
include(${CMAKE_CURRENT_LIST_DIR}/package_steps.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

run_or_fail("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix)
foreach(file ${EXPECTED})
  if(NOT EXISTS ${WORK_DIR}/prefix/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
foreach(file ${UNEXPECTED})
  if(EXISTS ${WORK_DIR}/prefix/${file})
    message(FATAL_ERROR "installed, but never to be shipped: ${file}")
  endif()
endforeach()

make_package(archives ${GENERATOR} ${WORK_DIR}/packages tarvfw-*.zip tarvfw-*.tar.gz)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${archives}
                OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot list ${archives}")
endif()
list(TRANSFORM EXPECTED PREPEND "/" OUTPUT_VARIABLE packedFiles)
expect_all_in("${listing}" "${archives}, which holds:\n${listing}\n," ${packedFiles})
foreach(file ${UNEXPECTED})
  string(FIND "${listing}" "/${file}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${archives} holds ${file}, which is never to be shipped")
  endif()
endforeach()
message(STATUS "installed and packed: ${EXPECTED}")
