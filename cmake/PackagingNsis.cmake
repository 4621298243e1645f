# The Windows installer (CPack NSIS, built with Debian's makensis and its
# 64-bit Unicode stubs) from the project's own script,
# packaging/nsis/NSIS.template.in, which says what it installs and what its
# uninstaller removes. Included by Packaging.cmake.
list(PREPEND CPACK_MODULE_PATH ${CMAKE_SOURCE_DIR}/packaging/nsis)
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "TARV Firmware Upload")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "TARV Firmware Upload")
set(CPACK_NSIS_PACKAGE_NAME "TARV Firmware Upload ${PROJECT_VERSION}")
set(CPACK_NSIS_DISPLAY_NAME "TARV Firmware Upload")
# The guide's folder, for its Start-menu shortcut.
string(REPLACE "/" "\\\\" CPACK_TARV_DOC_DIR "${CMAKE_INSTALL_DOCDIR}")
