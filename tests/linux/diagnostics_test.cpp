// The messages the Linux backends give the user: the permission text, which
// errors count as refused permission, and a scan repeated every few seconds
// that says each thing once.
#include <cerrno>
#include <string>
#include <vector>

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

TEST(LinuxDiagnostics, EachDistinctMessageReachesStderrOncePerSink)
{
    const std::vector<std::string> said = {"a", "b", "a", "a", "c", "b"};
    testing::internal::CaptureStderr();
    DiagnosticSink first = stderrOncePerMessage();
    for (const std::string& message : said)
        first(message);
    // A sink of its own starts afresh.
    DiagnosticSink second = stderrOncePerMessage();
    second("a");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "a\nb\nc\na\n");
}

} // namespace
} // namespace tarv::platform
