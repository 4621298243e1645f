# What the Windows build needs beyond the toolchain file
# (cmake/mingw-w64-x86_64.cmake, which names the compilers and Wine).

# Static runtime: the executables run on a bare Windows (and under Wine)
# without the MinGW DLLs beside them. The headers are taken lean, without the
# min/max macros, for Windows 7 and later.
add_link_options(-static -static-libgcc -static-libstdc++)
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)

# The system's import libraries as targets (Win32::user32, ...), so that
# every link item names a target (CMAKE_LINK_LIBRARIES_ONLY_TARGETS).
foreach(library advapi32 cfgmgr32 comdlg32 gdi32 hid setupapi shell32 user32)
  add_library(Win32::${library} INTERFACE IMPORTED)
  set_property(TARGET Win32::${library} PROPERTY IMPORTED_LIBNAME ${library})
endforeach()
