# Linux backends: hidraw report port, sysfs device tree and the real backends
# of tarvfw on Linux. Not part of the Windows build.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  list(APPEND platform_sources
    linux/dev_node_notifications.cpp
    linux/diagnostics.cpp
    linux/hidraw_port.cpp
    linux/linux_system_backends.cpp
    linux/sysfs_device_tree.cpp)
endif()
