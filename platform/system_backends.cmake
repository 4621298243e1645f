# This machine's backends as one set (createSystemBackends); the Linux set
# is listed in linux.cmake.
if(WIN32)
  list(APPEND platform_sources win32/win32_system_backends.cpp win32/message_pump_notifications.cpp)
endif()
