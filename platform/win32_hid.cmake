# The win32 HID report port (overlapped file I/O on the HID interface path).
if(WIN32)
  list(APPEND platform_sources win32/win32_hid_port.cpp)
endif()
