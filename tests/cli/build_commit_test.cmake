# The commit reader on a source folder outside any checkout writes a source
# that names no commit, and leaves it untouched when nothing changed (the
# build runs the reader every time; an unchanged file recompiles nothing).
#   cmake -DSCRIPT=.../BuildCommit.cmake -DWORK_DIR=... -P build_commit_test.cmake
file(REMOVE_RECURSE ${WORK_DIR})
# Outside the build tree's checkout, as an unpacked tarball would be.
string(RANDOM LENGTH 10 suffix)
set(source /tmp/tarv-build-commit-${suffix})
file(MAKE_DIRECTORY ${source} ${WORK_DIR})
set(output ${WORK_DIR}/build_commit.cpp)

function(read_commit)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${source} -DOUTPUT=${output} -P ${SCRIPT}
                  RESULT_VARIABLE result ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the commit reader failed: ${error}")
  endif()
endfunction()

read_commit()
file(READ ${output} text)
if(NOT text MATCHES "return \"\";")
  file(REMOVE_RECURSE ${source})
  message(FATAL_ERROR "a folder outside any checkout got a commit:\n${text}")
endif()
file(TIMESTAMP ${output} first "%s")
execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 1.1)
read_commit()
file(TIMESTAMP ${output} second "%s")
file(REMOVE_RECURSE ${source})
if(NOT first STREQUAL second)
  message(FATAL_ERROR "the generated source was rewritten although nothing changed")
endif()
