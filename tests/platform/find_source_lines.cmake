# find_source_lines(OUT FOLDERS folder... [SKIP regex] LINES regex): the lines
# that match LINES in the .h and .cpp files below SOURCE_DIR/FOLDER, but for
# the files whose path (from SOURCE_DIR) matches SKIP; one "  file: line"
# a line, for a failure message.
function(find_source_lines out)
  cmake_parse_arguments(F "" "SKIP;LINES" "FOLDERS" ${ARGN})
  set(found "")
  foreach(folder ${F_FOLDERS})
    file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
    foreach(file ${files})
      if(F_SKIP AND file MATCHES "${F_SKIP}")
        continue()
      endif()
      file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "${F_LINES}")
      foreach(line ${lines})
        string(APPEND found "  ${file}: ${line}\n")
      endforeach()
    endforeach()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()
