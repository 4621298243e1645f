# Builds the Debian package, checks its control data and contents, runs the
# tarvfw it holds, checks that its manual page is what tarvfw's help says
# now, checks its hardening, and has lintian check it.
#   -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DVERSION=1.0.0 -DCXX=c++ -DPROCESSOR=x86_64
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

# Hardening, as Debian's hardening-check sees it: a position-independent
# executable, relocations read-only and bound at start-up, the stack
# protector, fortified libc calls and control-flow protection. Checked with
# readelf here, and by hardening-check too where devscripts is installed.
set(packagedTool ${root}/usr/bin/tarvfw)
run_or_fail("readelf" readelf -W --file-header --program-headers --dynamic --dyn-syms --notes ${packagedTool})
set(elf "${out}")
foreach(check "position-independent=Type: +DYN " "position-independent=Flags: [^\n]*PIE"
              "read-only relocations=\n +GNU_RELRO " "immediate binding=\\(FLAGS\\) +BIND_NOW"
              "stack protector= __stack_chk_fail" "fortified calls= __[a-z]+_chk(@|\n)")
  string(REGEX REPLACE "=.*" "" what "${check}")
  string(REGEX REPLACE "^[^=]*=" "" pattern "${check}")
  if(NOT elf MATCHES "${pattern}")
    message(FATAL_ERROR "the packaged tarvfw lacks ${what} (readelf finds no ${pattern})")
  endif()
endforeach()

# Control-flow protection shows in the program only when every object linked
# carries its mark, the C library's start-up files included; Debian 12's do
# not. Then each object of ours must carry it.
set(cfMark "x86 feature: IBT, SHSTK")
set(cfOption "")
if(PROCESSOR MATCHES "x86_64|AMD64")
  run_or_fail("c++ -print-file-name" ${CXX} -print-file-name=Scrt1.o)
  string(STRIP "${out}" startFile)
  run_or_fail("readelf -n Scrt1.o" readelf -W --notes ${startFile})
  string(FIND "${out}" "${cfMark}" at)
  if(at EQUAL -1)
    set(cfOption --nocfprotection)
    file(GLOB_RECURSE objects ${BUILD_DIR}/cli/*.a ${BUILD_DIR}/cli/CMakeFiles/tarvfw.dir/*.o
                              ${BUILD_DIR}/core/*.a ${BUILD_DIR}/platform/*.a ${BUILD_DIR}/firmware/*.a
                              ${BUILD_DIR}/operations/*.a ${BUILD_DIR}/devices/*.a ${BUILD_DIR}/sim/*.a
                              ${BUILD_DIR}/app/*.a)
    if(NOT objects)
      message(FATAL_ERROR "no objects of tarvfw found in ${BUILD_DIR}")
    endif()
    # readelf names each member of an archive ("File: lib.a(x.o)"); each
    # member, or the one object, has one mark.
    foreach(object ${objects})
      run_or_fail("readelf -n ${object}" readelf -W --notes ${object})
      string(REGEX MATCHALL "\nFile: [^\n]+" members "\n${out}")
      string(REGEX MATCHALL "${cfMark}" marks "${out}")
      list(LENGTH members memberCount)
      list(LENGTH marks markCount)
      if(memberCount EQUAL 0)
        set(memberCount 1)
      endif()
      if(NOT markCount EQUAL memberCount)
        message(FATAL_ERROR "built without control-flow protection (-fcf-protection): ${object}:\n${out}")
      endif()
    endforeach()
  elseif(NOT elf MATCHES "${cfMark}")
    message(FATAL_ERROR "the packaged tarvfw lacks control-flow protection (no '${cfMark}')")
  endif()
endif()

find_program(HARDENING_CHECK hardening-check)
if(HARDENING_CHECK)
  execute_process(COMMAND ${HARDENING_CHECK} ${cfOption} ${packagedTool}
                  OUTPUT_VARIABLE report ERROR_VARIABLE report RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "hardening-check ${cfOption} fails the packaged tarvfw:\n${report}")
  endif()
  message(STATUS "hardening-check ${cfOption}:\n${report}")
else()
  message(WARNING "hardening-check (devscripts) is not installed: only readelf checked the hardening")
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
