# Installation layout and packages: a zip for Windows (dialog application,
# manifest, tarvfw.exe, user guide) and a tarball for Linux (tarvfw, udev
# rule, user guide).
include(GNUInstallDirs)

if(EXISTS ${CMAKE_SOURCE_DIR}/docs)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} FILES_MATCHING PATTERN "*.md")
endif()
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(NOT WIN32 AND EXISTS ${CMAKE_SOURCE_DIR}/packaging/udev/70-tarv.rules)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/udev/70-tarv.rules DESTINATION lib/udev/rules.d)
endif()

set(CPACK_PACKAGE_NAME tarvfw)
set(CPACK_PACKAGE_VENDOR "TARV")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware maintenance for the TARV USB audio controller")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x64)
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_SYSTEM_NAME linux-${CMAKE_SYSTEM_PROCESSOR})
endif()
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME})
include(CPack)
