# Installation layout and packages. Linux: a tarball and a Debian package
# (tarvfw, udev rule, manual page, bash completion, user guide). Windows: a
# zip and an NSIS installer (dialog application, tarvfw.exe, user guide).
include(GNUInstallDirs)

# Who the packages name: the project, as maintainer and as copyright holder
# (packaging/deb/copyright says the same). There is no licence text yet, so
# no installer shows a licence page.
set(TARV_MAINTAINER "tarvfw developers <tarvfw@tarv-audio.org>")
set(CPACK_TARV_COPYRIGHT "Copyright (C) 2026 the tarvfw developers")

# docs/developer/ is for who works on the code: not installed.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} FILES_MATCHING PATTERN "*.md" PATTERN "*.png"
        PATTERN developer EXCLUDE)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(NOT WIN32)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/udev/70-tarv.rules DESTINATION lib/udev/rules.d)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/deb/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # Debian's changelog, compressed as Debian's tools do (gzip -9n).
  configure_file(${CMAKE_SOURCE_DIR}/packaging/deb/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
    COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/packaging/changelog
    DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog VERBATIM)
  add_custom_target(tarvfw_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# The manual page and the bash completion, generated from tarvfw's own help
# by the tarvfw just built: not when cross-compiling, nor in a sanitizer
# build (whose programs may need a kernel setting to start at all).
if(NOT WIN32 AND NOT CMAKE_CROSSCOMPILING AND NOT TARV_SANITIZE)
  set(docs ${CMAKE_BINARY_DIR}/packaging)
  add_custom_command(OUTPUT ${docs}/tarvfw.1.gz ${docs}/tarvfw.bash
    COMMAND ${CMAKE_COMMAND} -DTARVFW=$<TARGET_FILE:tarvfw> -DVERSION=${PROJECT_VERSION}
            -DGUIDE=${CMAKE_SOURCE_DIR}/docs/user-guide.md -DMAN_PAGE=${docs}/tarvfw.1
            -DCOMPLETION=${docs}/tarvfw.bash -P ${CMAKE_SOURCE_DIR}/packaging/generate_docs.cmake
    COMMAND gzip -9nf ${docs}/tarvfw.1
    DEPENDS tarvfw ${CMAKE_SOURCE_DIR}/packaging/generate_docs.cmake ${CMAKE_SOURCE_DIR}/docs/user-guide.md
    COMMENT "Writing tarvfw's manual page and bash completion from its help"
    VERBATIM)
  add_custom_target(tarvfw_docs ALL DEPENDS ${docs}/tarvfw.1.gz ${docs}/tarvfw.bash)
  install(FILES ${docs}/tarvfw.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${docs}/tarvfw.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME tarvfw)
endif()

set(CPACK_PACKAGE_NAME tarvfw)
set(CPACK_PACKAGE_VENDOR "TARV")
set(CPACK_PACKAGE_CONTACT "${TARV_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware maintenance for the TARV USB audio controller")
set(CPACK_PACKAGE_DESCRIPTION "Uploads firmware to the two chips of the TARV USB audio controller
(TUSB3200 and STM32), with verification and retries, and reads the
firmware version and configuration of a connected controller. A virtual
controller stands in for tests and demonstrations.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP NSIS)
  set(CPACK_SYSTEM_NAME windows-x64)
  include(${CMAKE_CURRENT_LIST_DIR}/PackagingNsis.cmake)
else()
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_SYSTEM_NAME linux-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TARV_MAINTAINER}")
endif()
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME})
include(CPack)
