# Fails when a portable layer includes the simulator or a front end: the
# dialog's logic and the layers beneath it do not link them (see
# cmake/BuildEdges.cmake), and an include the linker never sees (a header
# alone, or an object no test pulls in) must not make it an edge after all.
#   cmake -DSOURCE_DIR=... -P check_portable_includes.cmake
set(folders core platform firmware operations devices app)
set(front_ends "^app/win32/")
set(found "")
foreach(folder ${folders})
  file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
  foreach(file ${files})
    if(file MATCHES "${front_ends}")
      continue()
    endif()
    file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"(sim|cli|app/win32)/")
    foreach(line ${lines})
      string(APPEND found "  ${file}: ${line}\n")
    endforeach()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "portable layers that include the simulator or a front end:\n${found}")
endif()
