# A misspelt option does not compile: option_names_probe.cpp builds as it
# is, and each of its PROBE_* variants fails with the error that names why.
# CXX is the compiler of the build, SOURCE_DIR the sources, WORK_DIR a folder
# of its own.
file(MAKE_DIRECTORY ${WORK_DIR})
set(probe ${CMAKE_CURRENT_LIST_DIR}/option_names_probe.cpp)

function(compile_probe define result_var output_var)
  set(flags -std=c++20 -fsyntax-only -I${SOURCE_DIR})
  if(define)
    list(APPEND flags -D${define})
  endif()
  execute_process(COMMAND ${CXX} ${flags} ${probe} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out
                  WORKING_DIRECTORY ${WORK_DIR})
  set(${result_var} ${result} PARENT_SCOPE)
  set(${output_var} "${out}" PARENT_SCOPE)
endfunction()

compile_probe("" result output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the probe with the table's own names does not compile:\n${output}")
endif()

# variant, then a text the compiler's error must hold
set(cases
  "PROBE_MISSPELT|no_option_of_this_name_in_the_table"
  "PROBE_NOT_IN_TABLE|no_option_of_this_name_in_the_table"
  "PROBE_STRING|ParsedArgs::has(const char"
  "PROBE_FLAG_AS_VALUE|option_is_a_flag_read_it_with_flagOf"
  "PROBE_VALUE_AS_FLAG|option_takes_a_value_read_it_with_valuedOf")
foreach(case ${cases})
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 define)
  list(GET parts 1 expected)
  compile_probe(${define} result output)
  if(result EQUAL 0)
    message(FATAL_ERROR "${define}: the probe compiles, so that option read is not caught")
  endif()
  string(FIND "${output}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${define}: the probe fails, but not for the option (no '${expected}'):\n${output}")
  endif()
  message(STATUS "${define}: refused as expected")
endforeach()
