// What the Linux backends tell the user of a refused node: the permission
// text, and which errors count as refused permission.
#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "platform/linux/diagnostics.h"

namespace tarv::platform {
namespace {

TEST(LinuxDiagnostics, PermissionMessageNamesTheNodeAndTheRemedy)
{
    EXPECT_EQ(permissionDeniedMessage("/dev/hidraw3"),
              "permission denied on /dev/hidraw3: install the udev rule 70-tarv.rules (packaging/udev/), or run as root");
    EXPECT_EQ(permissionDeniedMessage("/dev/hidraw12"),
              "permission denied on /dev/hidraw12: install the udev rule 70-tarv.rules (packaging/udev/), or run as root");

    struct Case {
        int error;
        bool permission;
    };
    for (const Case c : {Case{EACCES, true}, Case{EPERM, true}, Case{ENOENT, false}, Case{EBUSY, false},
                         Case{ENODEV, false}, Case{0, false}}) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(isPermissionError(c.error), c.permission);
    }
}

} // namespace
} // namespace tarv::platform
