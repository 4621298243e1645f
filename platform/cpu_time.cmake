# The CPU time seam: what a thread or the process has used (for the benchmarks).
if(WIN32)
  list(APPEND platform_sources win32/win32_cpu_time.cpp)
else()
  list(APPEND platform_sources posix/posix_cpu_time.cpp)
endif()
