# The file seam: identities, exclusive creation, appending, replacement.
if(WIN32)
  list(APPEND platform_sources win32/win32_file_system.cpp)
else()
  list(APPEND platform_sources posix/posix_file_system.cpp)
endif()
