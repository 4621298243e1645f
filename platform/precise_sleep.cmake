# The precise sleep seam: a sleep to a point of the steady clock.
if(WIN32)
  list(APPEND platform_sources win32/win32_precise_sleep.cpp)
else()
  list(APPEND platform_sources posix/posix_precise_sleep.cpp)
endif()
