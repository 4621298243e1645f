# Fails when a portable layer includes the simulator or a front end: the
# dialog's logic and the layers beneath it do not link them (see
# cmake/BuildEdges.cmake), and an include the linker never sees (a header
# alone, or an object no test pulls in) must not make it an edge after all.
#   cmake -DSOURCE_DIR=... -P check_portable_includes.cmake
include(${CMAKE_CURRENT_LIST_DIR}/find_source_lines.cmake)
find_source_lines(found
  FOLDERS core platform firmware operations devices update app
  SKIP "^app/win32/"
  LINES "^[ \t]*#[ \t]*include[ \t]*\"(sim|cli|app/win32)/")
if(found)
  message(FATAL_ERROR "portable layers that include the simulator or a front end:\n${found}")
endif()

# The update lifecycle sits below both front ends and above the layers it
# uses: it includes neither front end's logic, and nothing beneath includes it.
find_source_lines(lifecycle
  FOLDERS update
  LINES "^[ \t]*#[ \t]*include[ \t]*\"app/")
find_source_lines(beneath
  FOLDERS core platform firmware operations devices
  LINES "^[ \t]*#[ \t]*include[ \t]*\"update/")
if(lifecycle OR beneath)
  message(FATAL_ERROR "includes across the update lifecycle's layer:\n${lifecycle}${beneath}")
endif()

# The dialog that users install (every file of app/win32 but the demo's
# entry point) includes neither the simulator nor tarvfw's code.
find_source_lines(shipped
  FOLDERS app/win32
  SKIP "^app/win32/demo_main\\.cpp$"
  LINES "^[ \t]*#[ \t]*include[ \t]*\"(sim|cli)/")
if(shipped)
  message(FATAL_ERROR "files of the shipped dialog that include the simulator or tarvfw:\n${shipped}")
endif()
