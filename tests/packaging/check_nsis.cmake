# Builds the Windows installer and uses it as a user would, under Wine:
# a silent install that adds the program's folder to the PATH, the files
# under Program Files (the two programs, hardened, with their version
# resources, and the guide), the Start-menu shortcuts, the entry in the list
# of installed programs, tarvfw.exe found through the PATH; an uninstall
# refused while the dialog runs; then a silent uninstall that leaves nothing
# behind: no file, no shortcut, no registry key or value, the PATH as before.
#   -DBUILD_DIR=... -DEMULATOR=.../wine-run -DWORK_DIR=... -DVERSION=1.0.0
include(${CMAKE_CURRENT_LIST_DIR}/package_steps.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})


make_package(installers NSIS ${WORK_DIR} tarvfw-*.exe)

# The installer's script has no licence page (the project has no licence
# text; CPack's would show its placeholder).
file(GLOB_RECURSE scripts ${WORK_DIR}/_CPack_Packages/*/project.nsi)
if(NOT scripts)
  message(FATAL_ERROR "no installer script under ${WORK_DIR}/_CPack_Packages")
endif()
file(READ "${scripts}" script)
foreach(licence MUI_PAGE_LICENSE LicenseData CPack.GenericLicense)
  string(FIND "${script}" "${licence}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the installer shows a licence page (${licence} in ${scripts})")
  endif()
endforeach()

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
set(folder "C:\\Program Files\\TARV Firmware Upload")
if(EXISTS "${programs}")
  message(FATAL_ERROR "${programs} exists before the installer ran")
endif()

# The system PATH: its type and value, as reg shows them.
set(environmentKey "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment")
function(system_path variable)
  run_or_fail("reg query Path" ${EMULATOR} reg query "${environmentKey}" /v Path)
  if(NOT out MATCHES "\n +Path +(REG_[A-Z_]+) +([^\n]*)")
    message(FATAL_ERROR "no system PATH in:\n${out}")
  endif()
  set(${variable} "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}" PARENT_SCOPE)
endfunction()
# The registry's software keys, machine and user, as lines of reg export.
function(software_keys variable)
  set(lines "")
  foreach(root HKLM HKCU)
    run_or_fail("reg export ${root}" ${EMULATOR} reg export "${root}\\Software" ${root}.reg /y)
    file(STRINGS ${WORK_DIR}/${root}.reg keys ENCODING UTF-16LE)
    # Wine's own keys (it notes display settings when a window opens).
    list(FILTER keys EXCLUDE REGEX "^\\[HKEY_[A-Z_]+\\\\Software\\\\Wine\\\\")
    list(APPEND lines ${keys})
  endforeach()
  set(${variable} "${lines}" PARENT_SCOPE)
endfunction()
system_path(pathBefore)
software_keys(keysBefore)

run_or_fail("the silent install" ${EMULATOR} ${installers} /S /ADDTOPATH)

# The two programs, nothing else (no demo with virtual controllers), and
# both with the address-space protections.
foreach(file bin/TarvFirmwareUpload.exe bin/tarvfw.exe Uninstall.exe share/doc/tarvfw/user-guide.md)
  if(NOT EXISTS "${programs}/${file}")
    message(FATAL_ERROR "not installed: ${programs}/${file}")
  endif()
endforeach()
file(GLOB programFiles RELATIVE "${programs}/bin" "${programs}/bin/*")
list(SORT programFiles)
if(NOT programFiles STREQUAL "TarvFirmwareUpload.exe;tarvfw.exe")
  message(FATAL_ERROR "the program folder holds ${programFiles}, expected the dialog and tarvfw only")
endif()
foreach(exe ${programFiles})
  expect_windows_hardening("${programs}/bin/${exe}")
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

# The shortcuts: the dialog (starting in its folder), the user guide, the
# uninstaller; none for expert mode, which loads default.fw from the folder
# it starts in and would only quit from any folder an installer can name.
file(GLOB links RELATIVE "${menu}" "${menu}/*")
list(SORT links)
set(expectedLinks "TARV Firmware Upload user guide.lnk;TARV Firmware Upload.lnk;Uninstall.lnk")
if(NOT links STREQUAL expectedLinks)
  message(FATAL_ERROR "the Start menu holds ${links}, expected ${expectedLinks}")
endif()
file(READ "${menu}/TARV Firmware Upload user guide.lnk" bytes HEX)
utf16_hex(guide "${folder}\\share\\doc\\tarvfw\\user-guide.md")
string(TOLOWER "${guide}" guide)
string(FIND "${bytes}" "${guide}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the user-guide shortcut doesn't open ${folder}\\share\\doc\\tarvfw\\user-guide.md")
endif()

# The entry in the list of installed programs, typed as Windows expects.
run_or_fail("reg query" ${EMULATOR} reg query "${uninstallKey}")
foreach(value "DisplayName +REG_SZ +TARV Firmware Upload\n" "DisplayVersion +REG_SZ +${VERSION}\n"
              "Publisher +REG_SZ +TARV\n"
              "UninstallString +REG_SZ +\"C:\\\\Program Files\\\\TARV Firmware Upload\\\\Uninstall.exe\"\n"
              "InstallLocation +REG_SZ +C:\\\\Program Files\\\\TARV Firmware Upload\n"
              "NoModify +REG_DWORD +0x1\n" "NoRepair +REG_DWORD +0x1\n" "EstimatedSize +REG_DWORD +0x[0-9a-f]+\n")
  if(NOT out MATCHES "${value}")
    message(FATAL_ERROR "the uninstall entry lacks ${value}:\n${out}")
  endif()
endforeach()
# The size in KiB: at least that of the two programs.
string(REGEX MATCH "EstimatedSize +REG_DWORD +(0x[0-9a-f]+)" size "${out}")
math(EXPR size "${CMAKE_MATCH_1}")
file(SIZE "${programs}/bin/TarvFirmwareUpload.exe" dialogSize)
file(SIZE "${programs}/bin/tarvfw.exe" toolSize)
math(EXPR least "(${dialogSize} + ${toolSize}) / 1024")
if(size LESS least)
  message(FATAL_ERROR "EstimatedSize is ${size} KiB, the programs alone take ${least} KiB")
endif()

# The PATH: the same value and type, with the program's folder added.
system_path(pathInstalled)
if(NOT pathInstalled MATCHES "^REG_EXPAND_SZ "
   OR NOT pathInstalled STREQUAL "${pathBefore};${folder}\\bin")
  message(FATAL_ERROR "the PATH was '${pathBefore}', is '${pathInstalled}' after the install")
endif()
run_or_fail("tarvfw --version through the PATH" ${EMULATOR} cmd /c "tarvfw --version")
if(NOT out MATCHES "${TARV_VERSION_LINE}")
  message(FATAL_ERROR "tarvfw found through the PATH says '${out}'")
endif()

run_or_fail("the installed tarvfw.exe --version" ${EMULATOR} "${programs}/bin/tarvfw.exe" --version)
if(NOT out MATCHES "${TARV_VERSION_LINE}")
  message(FATAL_ERROR "the installed tarvfw.exe says '${out}'")
endif()

# While the dialog runs, the uninstaller refuses and changes nothing. Run in
# place (_?=) it reports that with its exit code; a silent run gives up
# without asking.
find_program(XWININFO xwininfo REQUIRED)
execute_process(COMMAND sh -c "\"$0\" \"$1\" >/dev/null 2>&1 & echo $!" ${EMULATOR} "${programs}/bin/TarvFirmwareUpload.exe"
                OUTPUT_VARIABLE dialog OUTPUT_STRIP_TRAILING_WHITESPACE)
foreach(attempt RANGE 600)
  execute_process(COMMAND ${XWININFO} -root -tree OUTPUT_VARIABLE windows ERROR_QUIET)
  if(windows MATCHES "Connect TARV controller")
    break()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 0.2)
endforeach()
if(NOT windows MATCHES "Connect TARV controller")
  execute_process(COMMAND kill ${dialog})
  message(FATAL_ERROR "the installed dialog did not open its window")
endif()
# (A batch file, so that _?= reaches it unquoted: it must end the command line.)
file(WRITE ${WORK_DIR}/refused-uninstall.cmd
     "\"${folder}\\Uninstall.exe\" /S _?=${folder}\r\nexit /b %ERRORLEVEL%\r\n")
execute_process(COMMAND ${EMULATOR} cmd /c refused-uninstall.cmd
                RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET WORKING_DIRECTORY ${WORK_DIR})
execute_process(COMMAND kill ${dialog})
if(NOT result EQUAL 2)
  message(FATAL_ERROR "the uninstaller, run while the dialog runs, exits with ${result}, not 2")
endif()
foreach(file bin/TarvFirmwareUpload.exe bin/tarvfw.exe share/doc/tarvfw/user-guide.md)
  if(NOT EXISTS "${programs}/${file}")
    message(FATAL_ERROR "the refused uninstall removed ${file}")
  endif()
endforeach()
run_or_fail("reg query" ${EMULATOR} reg query "${uninstallKey}")
system_path(pathRefused)
if(NOT pathRefused STREQUAL pathInstalled OR NOT EXISTS "${menu}/TARV Firmware Upload.lnk")
  message(FATAL_ERROR "the refused uninstall changed the PATH or the Start menu")
endif()
# The dialog ends (killed above); then its file can be removed.
foreach(attempt RANGE 100)
  execute_process(COMMAND kill -0 ${dialog} RESULT_VARIABLE running OUTPUT_QUIET ERROR_QUIET)
  if(NOT running EQUAL 0)
    break()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 0.2)
endforeach()

# The uninstaller runs a copy of itself# The uninstaller runs a copy of itself from the temporary folder and
# returns at once: wait for it to finish (the test's time-out ends a hang).
run_or_fail("the silent uninstall" ${EMULATOR} "${programs}/Uninstall.exe" /S)
while(EXISTS "${programs}" OR EXISTS "${menu}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 0.5)
endwhile()
execute_process(COMMAND ${EMULATOR} reg query "${uninstallKey}" RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
if(result EQUAL 0)
  message(FATAL_ERROR "the uninstall entry is still there")
endif()
system_path(pathAfter)
if(NOT pathAfter STREQUAL pathBefore)
  message(FATAL_ERROR "the PATH was '${pathBefore}', is '${pathAfter}' after the uninstall")
endif()
software_keys(keysAfter)
if(NOT keysAfter STREQUAL keysBefore)
  set(added ${keysAfter})
  list(REMOVE_ITEM added ${keysBefore})
  set(removed ${keysBefore})
  list(REMOVE_ITEM removed ${keysAfter})
  message(FATAL_ERROR "the registry differs after install and uninstall:\nadded: ${added}\nremoved: ${removed}")
endif()
message(STATUS "installed, checked and uninstalled ${installers}")
