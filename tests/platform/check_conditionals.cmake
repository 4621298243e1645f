# Fails when a source file outside the backend folders tests the platform:
# platform differences belong behind a seam, in platform/{posix,win32,linux},
# app/win32 or sim/win32 (tests: a folder of the target's name, or a
# *_posix/*_win32 file that the CMake file picks).
#   cmake -DSOURCE_DIR=... -P check_conditionals.cmake
include(${CMAKE_CURRENT_LIST_DIR}/find_source_lines.cmake)
find_source_lines(found
  FOLDERS core platform firmware sim operations devices app cli tests bench fuzz
  SKIP "^(platform/(posix|win32|linux)|app/win32|sim/win32|tests/(.+/)?(win32|linux))/"
  LINES "_WIN32|__linux__|__unix__|_MSC_VER|__APPLE__")
if(found)
  message(FATAL_ERROR "platform conditionals outside the backend folders:\n${found}")
endif()
