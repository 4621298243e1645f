# Builds the Debian package, checks its control data and contents, runs the
# tarvfw it holds, checks that its manual page is what tarvfw's help says
# now, and has lintian check it.
#   -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DVERSION=1.0.0
include(${CMAKE_CURRENT_LIST_DIR}/package_steps.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})


make_package(packages DEB ${WORK_DIR} *.deb)

# Control data: the project's name and version, dependencies from the
# libraries the binary links (dpkg-shlibdeps).
foreach(check "Package=^tarvfw$" "Version=^${VERSION}$" "Depends=(^|, )libc6 \\(>= [^)]+\\)"
              "Depends=(^|, )libstdc\\+\\+6 \\(>= [^)]+\\)" "Maintainer=<[^>]+@[^>]+>$" "Section=^utils$")
  string(REGEX REPLACE "=.*" "" field "${check}")
  string(REGEX REPLACE "^[^=]*=" "" pattern "${check}")
  run_or_fail("dpkg-deb -f" dpkg-deb -f ${packages} ${field})
  string(STRIP "${out}" value)
  if(NOT value MATCHES "${pattern}")
    message(FATAL_ERROR "control field ${field} is '${value}', expected to match ${pattern}")
  endif()
endforeach()

set(root ${WORK_DIR}/unpacked)
run_or_fail("dpkg-deb -x" dpkg-deb -x ${packages} ${root})
foreach(file usr/bin/tarvfw usr/lib/udev/rules.d/70-tarv.rules usr/share/man/man1/tarvfw.1.gz
             usr/share/bash-completion/completions/tarvfw usr/share/doc/tarvfw/user-guide.md
             usr/share/doc/tarvfw/copyright usr/share/doc/tarvfw/changelog.gz)
  if(NOT EXISTS ${root}/${file})
    message(FATAL_ERROR "the package lacks /${file}")
  endif()
endforeach()

run_or_fail("the packaged tarvfw --version" ${root}/usr/bin/tarvfw --version)
if(NOT out MATCHES "${TARV_VERSION_LINE}")
  message(FATAL_ERROR "the packaged tarvfw says '${out}'")
endif()

# The manual page can't drift from the help: written afresh from what the
# packaged tarvfw says now, it is the same page. And it names every command
# and every option that the help names.
run_or_fail("gzip -dc" gzip -dc ${root}/usr/share/man/man1/tarvfw.1.gz)
set(packagedPage "${out}")
run_or_fail("writing the manual page" ${CMAKE_COMMAND} -DTARVFW=${root}/usr/bin/tarvfw -DVERSION=${VERSION}
            -DGUIDE=${SOURCE_DIR}/docs/user-guide.md -DMAN_PAGE=${WORK_DIR}/fresh.1
            -P ${SOURCE_DIR}/packaging/generate_docs.cmake)
file(READ ${WORK_DIR}/fresh.1 freshPage)
if(NOT packagedPage STREQUAL freshPage)
  message(FATAL_ERROR "the packaged manual page differs from tarvfw's help; rebuild")
endif()
string(REPLACE "\\-" "-" plainPage "${packagedPage}")
run_or_fail("tarvfw --help" ${root}/usr/bin/tarvfw --help)
string(REGEX MATCH "Commands:\n(  [^\n]*\n)+" commandBlock "${out}")
string(REGEX MATCHALL "\n  [a-z][a-z0-9-]*" commands "${commandBlock}")
foreach(command ${commands})
  string(STRIP "${command}" command)
  run_or_fail("tarvfw ${command} --help" ${root}/usr/bin/tarvfw ${command} --help)
  string(REGEX MATCHALL "--?[a-z][a-z0-9-]*" options "${out}")
  expect_all_in("${plainPage}" "the manual page (command ${command})" ".SS ${command}\n" ${options})
endforeach()
expect_all_in("${plainPage}" "the manual page" ".SH EXIT STATUS\n" ".SH SCENARIOS\n")

find_program(LINTIAN lintian)
if(LINTIAN)
  execute_process(COMMAND ${LINTIAN} --no-tag-display-limit ${packages}
                  OUTPUT_VARIABLE report ERROR_VARIABLE lintianErrors RESULT_VARIABLE result)
  if(report MATCHES "(^|\n)E: ")
    message(FATAL_ERROR "lintian finds errors:\n${report}")
  endif()
  message(STATUS "lintian:\n${report}")
else()
  message(WARNING "lintian is not installed: the package was not checked by it")
endif()
message(STATUS "Debian package checked: ${packages}")
