# Fails when a source file outside the backend folders tests the platform:
# platform differences belong behind a seam, in platform/{posix,win32,linux},
# app/win32 or sim/win32 (tests: a folder of the target's name, or a
# *_posix/*_win32 file that the CMake file picks).
#   cmake -DSOURCE_DIR=... -P check_conditionals.cmake
set(folders core platform firmware sim operations devices app cli tests bench fuzz)
set(allowed "^(platform/(posix|win32|linux)|app/win32|sim/win32|tests/(.+/)?(win32|linux))/")
set(found "")
foreach(folder ${folders})
  file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
  foreach(file ${files})
    if(file MATCHES "${allowed}")
      continue()
    endif()
    file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "_WIN32|__linux__|__unix__|_MSC_VER|__APPLE__")
    foreach(line ${lines})
      string(APPEND found "  ${file}: ${line}\n")
    endforeach()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "platform conditionals outside the backend folders:\n${found}")
endif()
