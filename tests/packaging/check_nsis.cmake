# Builds the Windows installer and uses it as a user would, under Wine:
# a silent install, the files under Program Files with their version
# resources, the Start-menu shortcuts, the entry in the list of installed
# programs, the installed tarvfw.exe running, then a silent uninstall that
# leaves nothing behind.
#   -DBUILD_DIR=... -DEMULATOR=.../wine-run -DWORK_DIR=... -DVERSION=1.0.0
include(${CMAKE_CURRENT_LIST_DIR}/package_steps.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})


make_package(installers NSIS ${WORK_DIR} tarvfw-*.exe)

# The Wine prefix the emulator runs in (wine-session and wine-run agree on it).
if(DEFINED ENV{WINEPREFIX})
  set(prefix $ENV{WINEPREFIX})
elseif(DEFINED ENV{TARV_WINEPREFIX})
  set(prefix $ENV{TARV_WINEPREFIX})
else()
  set(prefix ${BUILD_DIR}/wineprefix)
endif()
set(ENV{TARV_WINEPREFIX} ${prefix})
set(programs "${prefix}/drive_c/Program Files/TARV Firmware Upload")
set(menu "${prefix}/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/TARV Firmware Upload ${VERSION}")
set(uninstallKey "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TARV Firmware Upload")
if(EXISTS "${programs}")
  message(FATAL_ERROR "${programs} exists before the installer ran")
endif()

run_or_fail("the silent install" ${EMULATOR} ${installers} /S)

foreach(file bin/TarvFirmwareUpload.exe bin/tarvfw.exe Uninstall.exe share/doc/tarvfw/user-guide.md)
  if(NOT EXISTS "${programs}/${file}")
    message(FATAL_ERROR "not installed: ${programs}/${file}")
  endif()
endforeach()

# Version resources: the fixed part (signature 0xFEEF04BD, structure version
# 1.0, file and product version major.minor, patch.0, little-endian) and
# the texts, in UTF-16.
string(REPLACE "." ";" parts "${VERSION}")
list(GET parts 0 major)
list(GET parts 1 minor)
list(GET parts 2 patch)
function(dword_hex variable high low)
  math(EXPR value "(${high} << 16) | ${low}" OUTPUT_FORMAT HEXADECIMAL)
  string(REGEX REPLACE "^0x" "" value "${value}")
  string(LENGTH "${value}" length)
  math(EXPR padding "8 - ${length}")
  string(REPEAT "0" ${padding} zeros)
  set(value "${zeros}${value}")
  string(SUBSTRING "${value}" 6 2 b0)
  string(SUBSTRING "${value}" 4 2 b1)
  string(SUBSTRING "${value}" 2 2 b2)
  string(SUBSTRING "${value}" 0 2 b3)
  string(TOLOWER "${b0}${b1}${b2}${b3}" value)
  set(${variable} "${value}" PARENT_SCOPE)
endfunction()
function(utf16_hex variable text)
  string(HEX "${text}" hex)
  string(REGEX REPLACE "(..)" "\\100" hex "${hex}")
  set(${variable} "${hex}" PARENT_SCOPE)
endfunction()
dword_hex(ms ${major} ${minor})
dword_hex(ls ${patch} 0)
set(fixed "bd04effe00000100${ms}${ls}${ms}${ls}")
utf16_hex(fileVersion "FileVersion")
utf16_hex(productVersion "ProductVersion")
utf16_hex(description "FileDescription")
utf16_hex(version "${VERSION}")
foreach(exe TarvFirmwareUpload tarvfw)
  file(READ "${programs}/bin/${exe}.exe" bytes HEX)
  foreach(piece fixed fileVersion productVersion description version)
    string(FIND "${bytes}" "${${piece}}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${exe}.exe has no version resource piece '${piece}' for ${VERSION}")
    endif()
  endforeach()
endforeach()

# The shortcuts: the dialog, and the dialog in expert mode.
file(GLOB links "${menu}/*.lnk")
foreach(link "TARV Firmware Upload.lnk" "TARV Firmware Upload (expert mode).lnk")
  if(NOT EXISTS "${menu}/${link}")
    message(FATAL_ERROR "no Start-menu shortcut '${link}' in ${menu}; found: ${links}")
  endif()
endforeach()
file(READ "${menu}/TARV Firmware Upload (expert mode).lnk" bytes HEX)
utf16_hex(expertSwitch "/expertMode")
string(FIND "${bytes}" "${expertSwitch}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the expert-mode shortcut doesn't pass /expertMode")
endif()

# The entry in the list of installed programs.
run_or_fail("reg query" ${EMULATOR} reg query "${uninstallKey}")
foreach(value "DisplayName +REG_SZ +TARV Firmware Upload\n" "DisplayVersion +REG_SZ +${VERSION}\n"
              "UninstallString +REG_SZ +\"?C:\\\\Program Files\\\\TARV Firmware Upload\\\\Uninstall.exe")
  if(NOT out MATCHES "${value}")
    message(FATAL_ERROR "the uninstall entry lacks ${value}:\n${out}")
  endif()
endforeach()

run_or_fail("the installed tarvfw.exe --version" ${EMULATOR} "${programs}/bin/tarvfw.exe" --version)
if(NOT out MATCHES "${TARV_VERSION_LINE}")
  message(FATAL_ERROR "the installed tarvfw.exe says '${out}'")
endif()

# The uninstaller runs a copy of itself from the temporary folder and
# returns at once: wait for it to finish (the test's time-out ends a hang).
run_or_fail("the silent uninstall" ${EMULATOR} "${programs}/Uninstall.exe" /S)
while(EXISTS "${programs}" OR EXISTS "${menu}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 0.5)
endwhile()
execute_process(COMMAND ${EMULATOR} reg query "${uninstallKey}" RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
if(result EQUAL 0)
  message(FATAL_ERROR "the uninstall entry is still there")
endif()
message(STATUS "installed, checked and uninstalled ${installers}")
