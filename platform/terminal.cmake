# The terminal behind a standard stream (tarvfw's bar and colours).
if(WIN32)
  list(APPEND platform_sources win32/win32_terminal.cpp)
else()
  list(APPEND platform_sources posix/posix_terminal.cpp)
endif()
