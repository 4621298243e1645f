# The Windows installer (CPack NSIS, built with Debian's makensis and its
# 64-bit Unicode stubs): both executables under Program Files, Start-menu
# shortcuts to the dialog and to its expert mode, an uninstaller and the
# entry in the list of installed programs. Included by Packaging.cmake.
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "TARV Firmware Upload")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "TARV Firmware Upload")
set(CPACK_NSIS_PACKAGE_NAME "TARV Firmware Upload ${PROJECT_VERSION}")
set(CPACK_NSIS_DISPLAY_NAME "TARV Firmware Upload")
set(CPACK_NSIS_INSTALLED_ICON_NAME "bin\\\\TarvFirmwareUpload.exe")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MENU_LINKS "bin/TarvFirmwareUpload.exe" "TARV Firmware Upload")
set(tarvExpertLink "TARV Firmware Upload (expert mode).lnk")
set(CPACK_NSIS_CREATE_ICONS_EXTRA
    "CreateShortCut '$SMPROGRAMS\\\\$STARTMENU_FOLDER\\\\${tarvExpertLink}' '$INSTDIR\\\\bin\\\\TarvFirmwareUpload.exe' '/expertMode'")
set(CPACK_NSIS_DELETE_ICONS_EXTRA "Delete '$SMPROGRAMS\\\\$MUI_TEMP\\\\${tarvExpertLink}'")
