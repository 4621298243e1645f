# tarv_source_commit(VARIABLE SOURCE_DIR): the abbreviated commit SOURCE_DIR
# is checked out at, with " with local changes" when tracked files differ
# from it; empty when SOURCE_DIR is not the top of a checkout of its own (an
# unpacked tarball, or a folder inside some other repository) or git is
# missing.
function(tarv_source_commit variable sourceDir)
  set(${variable} "" PARENT_SCOPE)
  find_package(Git QUIET)
  if(NOT GIT_FOUND)
    return()
  endif()
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${sourceDir} rev-parse --show-toplevel
                  OUTPUT_VARIABLE top RESULT_VARIABLE result OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT result EQUAL 0)
    return()
  endif()
  file(REAL_PATH "${top}" top)
  file(REAL_PATH "${sourceDir}" source)
  if(NOT top STREQUAL source)
    return()
  endif()
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${sourceDir} rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE commit RESULT_VARIABLE result OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT result EQUAL 0)
    return()
  endif()
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${sourceDir} status --porcelain --untracked-files=no
                  OUTPUT_VARIABLE changes RESULT_VARIABLE result ERROR_QUIET)
  if(result EQUAL 0 AND NOT changes STREQUAL "")
    string(APPEND commit " with local changes")
  endif()
  set(${variable} "${commit}" PARENT_SCOPE)
endfunction()
