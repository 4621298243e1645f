# Steps shared by the package tests (included by the check_*.cmake scripts).

# run_or_fail(WHAT command...): runs the command in WORK_DIR; fails the test
# with its output unless it succeeds. Sets out in the caller (carriage
# returns dropped).
function(run_or_fail what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err
                  WORKING_DIRECTORY ${WORK_DIR})
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}\n${err}")
  endif()
  string(REPLACE "\r" "" out "${out}")
  set(out "${out}" PARENT_SCOPE)
endfunction()

# make_package(VARIABLE GENERATOR DIRECTORY GLOB...): CPack with this
# generator into DIRECTORY; the one package made, matching one of the globs.
function(make_package variable generator directory)
  run_or_fail("cpack -G ${generator}" ${CMAKE_CPACK_COMMAND} --config ${BUILD_DIR}/CPackConfig.cmake
              -G ${generator} -B ${directory})
  list(TRANSFORM ARGN PREPEND ${directory}/)
  file(GLOB packages ${ARGN})
  list(LENGTH packages count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one ${generator} package, found: ${packages}")
  endif()
  set(${variable} ${packages} PARENT_SCOPE)
endfunction()

# The first line tarvfw --version prints: the version, and the commit when
# built from a checkout.
set(TARV_VERSION_LINE "^tarvfw ${VERSION}( \\(commit [0-9a-f]+( with local changes)?\\))?\n$")

# expect_all_in(TEXT WHERE item...): fails unless TEXT holds every item
# (each as it is), naming the first missing one and WHERE it was looked for.
function(expect_all_in text where)
  foreach(item ${ARGN})
    string(FIND "${text}" "${item}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${where} lacks '${item}'")
    endif()
  endforeach()
endfunction()

# expect_windows_hardening(FILE): fails unless the executable FILE may be
# loaded at any address, with high-entropy (64-bit) addresses, and keeps
# data non-executable: DllCharacteristics of its PE32+ optional header has
# DYNAMIC_BASE (0x40), HIGH_ENTROPY_VA (0x20) and NX_COMPAT (0x100).
function(expect_windows_hardening file)
  file(READ "${file}" peOffset OFFSET 60 LIMIT 4 HEX)
  string(REGEX REPLACE "(..)(..)(..)(..)" "\\4\\3\\2\\1" peOffset "${peOffset}")
  math(EXPR peOffset "0x${peOffset}")
  file(READ "${file}" signature OFFSET ${peOffset} LIMIT 4 HEX)
  math(EXPR magicAt "${peOffset} + 24")
  file(READ "${file}" magic OFFSET ${magicAt} LIMIT 2 HEX)
  if(NOT signature STREQUAL "50450000" OR NOT magic STREQUAL "0b02")
    message(FATAL_ERROR "${file} is no 64-bit Windows executable")
  endif()
  math(EXPR flagsAt "${magicAt} + 70")
  file(READ "${file}" flags OFFSET ${flagsAt} LIMIT 2 HEX)
  string(REGEX REPLACE "(..)(..)" "\\2\\1" flags "${flags}")
  math(EXPR flags "0x${flags}")
  foreach(bit "DYNAMIC_BASE=64" "HIGH_ENTROPY_VA=32" "NX_COMPAT=256")
    string(REGEX REPLACE "=.*" "" name "${bit}")
    string(REGEX REPLACE ".*=" "" value "${bit}")
    math(EXPR set "${flags} & ${value}")
    if(set EQUAL 0)
      message(FATAL_ERROR "${file} is linked without ${name}")
    endif()
  endforeach()
endfunction()
