# Device discovery backends: device tree, driver settings, device removal and
# the registry's message-only window.
if(WIN32)
  list(APPEND platform_sources
    win32/device_manager_window.cpp
    win32/win32_device_removal.cpp
    win32/win32_device_tree.cpp
    win32/win32_settings_store.cpp)
  list(APPEND platform_libs setupapi cfgmgr32 hid advapi32 shell32 user32)
else()
  list(APPEND platform_sources posix/no_message_window.cpp)
endif()
