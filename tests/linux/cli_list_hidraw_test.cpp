// tarvfw list on Linux as a user runs it, against a sysfs and /dev tree in a
// temporary folder (TARV_SYSFS_ROOT and TARV_DEV_ROOT point the real
// backends there): the header row, kind names a person reads, the
// /dev/hidrawN node of each connected controller (the identifier stays in
// the JSON), and a controller whose node the user may not open: listed with
// the refusal and what to do, named by the commands that find none, and
// told once by watch and station.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixture_sysfs.h"

extern char** environ;

namespace tarv::test {
namespace {

namespace fs = std::filesystem;

struct RunResult {
    int exitCode = -1;
    std::string out, err;
};

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs tarvfw with the words on the fixture's tree; as another user than
// root when asUnprivileged (root opens any node).
RunResult runTarvfw(const FixtureSysfs& sys, const std::vector<std::string>& words, bool asUnprivileged = false)
{
    const char* program = std::getenv("TARVFW");
    RunResult run;
    if (!program)
        return run;
    const std::string outputs = sys.devRoot() + "/../run";
    std::vector<std::string> all;
    if (asUnprivileged && ::geteuid() == 0)
        all = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    all.push_back(program);
    all.insert(all.end(), words.begin(), words.end());
    std::vector<std::string> environment = {"TARV_SYSFS_ROOT=" + sys.sysfsRoot(), "TARV_DEV_ROOT=" + sys.devRoot()};
    for (char** variable = environ; *variable; ++variable)
        environment.push_back(*variable);
    std::vector<char*> argv, envp;
    for (std::string& word : all)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (outputs + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (outputs + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return run;
    int status = 0;
    waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = readText(outputs + ".out");
    run.err = readText(outputs + ".err");
    return run;
}

class CliListOnLinux : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("TARVFW"))
            GTEST_SKIP() << "TARVFW names no program";
    }
};

TEST_F(CliListOnLinux, ConnectedControllersShowTheirHidrawNodeUnderAHeaderRow)
{
    FixtureSysfs sys;
    sys.plugHidController("1-1.2", 0x0300, "TV000123", 1, 3);
    sys.plugHidController("1-1.3", 0x0202, "AB1234567", 2, 7);
    sys.plugBootController("1-1.4", "1-1.5", "ZX99999", 4);
    const RunResult run = runTarvfw(sys, {"list"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The stand-in nodes are plain files: the controllers do not answer.
    const std::string expected =
        "#  KIND             SERIAL NUMBER    STATE    FIRMWARE  DEVICE\n"
        "0  controller       TV000123         present  unknown   " + sys.hidrawNode(3) + "\n"
        "1  controller 0202  AB1234567        present  unknown   " + sys.hidrawNode(7) + "\n"
        "2  boot mode        ZX99999          present  -         " + sys.sysfsRoot() + "/bus/usb/devices/1-1.5\n";
    EXPECT_EQ(run.out, expected);

    const RunResult json = runTarvfw(sys, {"list", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_NE(json.out.find("\"devicePath\":\"" + sys.hidrawNode(3) + "\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"deviceNode\":\"" + sys.hidrawNode(3) + "\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"warnings\":[]"), std::string::npos) << json.out;
}

// Everyone may read the tree and write the run's outputs; nobody but root
// may open the node of hidraw number.
void refuseNodeToOthers(const FixtureSysfs& sys, unsigned hidraw)
{
    const fs::path root = fs::path(sys.devRoot()).parent_path();
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_symlink())
            fs::permissions(entry.path(), fs::perms::others_read | fs::perms::others_exec | fs::perms::group_read |
                                              fs::perms::group_exec, fs::perm_options::add);
    }
    fs::permissions(root, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    fs::permissions(root, fs::perms::others_write, fs::perm_options::add);   // for the run's outputs
    fs::permissions(sys.hidrawNode(hidraw), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}

std::string permissionText(const FixtureSysfs& sys, unsigned hidraw)
{
    return "permission denied on " + sys.hidrawNode(hidraw) +
           ": install the udev rule 70-tarv.rules (packaging/udev/), or run as root";
}

// The line under the list, and under "Connect TARV controller".
std::string refusedControllerLine(const FixtureSysfs& sys, unsigned hidraw)
{
    return "A controller (USB PID 0300) at " + sys.hidrawNode(hidraw) +
           " may not be opened by this user, so it cannot be identified: " + permissionText(sys, hidraw) + ".";
}

TEST_F(CliListOnLinux, AControllerWhoseNodeTheUserMayNotOpenIsListedWithWhatToDo)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can run tarvfw as a user whom the node refuses";
    FixtureSysfs sys;
    sys.plugHidController("1-1.2", 0x0300, "TV000123", 1, 3);
    refuseNodeToOthers(sys, 3);
    const std::string message = permissionText(sys, 3);
    const std::string advice = refusedControllerLine(sys, 3);

    const RunResult json = runTarvfw(sys, {"list", "--json"}, true);
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_NE(json.out.find("\"presentCount\":1"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"index\":null,\"kind\":\"Pid0300\",\"serialNumber\":null,\"present\":true,"
                            "\"devicePath\":\"" + sys.hidrawNode(3) + "\""),
              std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"deviceNode\":\"" + sys.hidrawNode(3) + "\",\"firmware\":null,\"versionFailure\":null,"
                            "\"serialNumberProblem\":\"inaccessible\",\"advice\":\"" + advice + "\""),
              std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"warnings\":[\"" + message + "\"]"), std::string::npos) << json.out;
    EXPECT_EQ(json.err, "");

    // Nothing is asked of a node that cannot be opened: no firmware, no
    // second word of the refusal on standard error.
    const RunResult text = runTarvfw(sys, {"list"}, true);
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_EQ(text.out, "#  KIND             SERIAL NUMBER    STATE    FIRMWARE  DEVICE\n"
                        "-  controller       (inaccessible)   present  -         " + sys.hidrawNode(3) + "\n" +
                        advice + "\n");
    EXPECT_EQ(text.err, "");

    // As root the node opens: the controller is listed with its serial number.
    const RunResult asRoot = runTarvfw(sys, {"list", "--json"});
    ASSERT_EQ(asRoot.exitCode, 0) << asRoot.err;
    EXPECT_NE(asRoot.out.find("\"serialNumber\":\"TV000123\""), std::string::npos) << asRoot.out;
    EXPECT_NE(asRoot.out.find("\"warnings\":[]"), std::string::npos) << asRoot.out;
}

// A controller on hidraw 3 whose node only root may open, and a firmware
// file everyone may read: its path, empty when it could not be built.
std::string refusedControllerAndImage(FixtureSysfs& sys)
{
    sys.plugHidController("1-1.2", 0x0300, "TV000123", 1, 3);
    const std::string image = fs::path(sys.devRoot()).parent_path().string() + "/new.bin";
    const RunResult built = runTarvfw(sys, {"build-image", image, "--version", "1.04"});
    EXPECT_EQ(built.exitCode, 0) << built.err;
    if (built.exitCode != 0)
        return {};
    refuseNodeToOthers(sys, 3);
    fs::permissions(image, fs::perms::others_read, fs::perm_options::add);
    return image;
}

// The commands that need a controller find none, and say which node was
// refused and what to do, under "Connect TARV controller".
TEST_F(CliListOnLinux, CommandsThatNeedAControllerNameTheRefusedNode)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can run tarvfw as a user whom the node refuses";
    FixtureSysfs sys;
    const std::string image = refusedControllerAndImage(sys);
    ASSERT_FALSE(image.empty());

    const std::string expected = "Connect TARV controller\n  " + refusedControllerLine(sys, 3);
    const std::vector<std::vector<std::string>> commands = {
        {"info"}, {"upload", image, "-y"}, {"backup", fs::path(image).parent_path().string() + "/backup.bin"}};
    for (const std::vector<std::string>& words : commands) {
        SCOPED_TRACE(words[0]);
        const RunResult run = runTarvfw(sys, words, true);
        EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
        EXPECT_NE((run.out + run.err).find(expected), std::string::npos) << run.out << run.err;
    }
}

// watch and station find no controller either; each tells the refused node
// once, with what to do, and the watch's situation stays "no controller".
TEST_F(CliListOnLinux, WatchAndStationTellTheRefusedNodeOnce)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can run tarvfw as a user whom the node refuses";
    FixtureSysfs sys;
    const std::string image = refusedControllerAndImage(sys);
    ASSERT_FALSE(image.empty());
    const std::string advice = refusedControllerLine(sys, 3);
    const auto timesIn = [](const std::string& text, const std::string& part) {
        size_t count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
            ++count;
        return count;
    };

    const RunResult watch = runTarvfw(sys, {"watch", "--count", "1"}, true);
    ASSERT_EQ(watch.exitCode, 0) << watch.out << watch.err;
    EXPECT_EQ(timesIn(watch.out, advice + "\n"), 1u) << watch.out;
    EXPECT_LT(watch.out.find(advice), watch.out.find("no controller\n")) << watch.out;
    EXPECT_EQ(watch.err, "");

    const RunResult json = runTarvfw(sys, {"watch", "--count", "1", "--json"}, true);
    ASSERT_EQ(json.exitCode, 0) << json.out << json.err;
    EXPECT_NE(json.out.find("\"event\":\"passed-over\",\"controller\":{\"index\":null,\"kind\":\"Pid0300\","
                            "\"serialNumber\":null,\"present\":true,\"devicePath\":\"" + sys.hidrawNode(3) +
                            "\",\"audioInterfacePath\":null},\"serialNumber\":null,"
                            "\"serialNumberProblem\":\"inaccessible\",\"advice\":\"" + advice + "\"}\n"),
              std::string::npos) << json.out;

    const RunResult station = runTarvfw(sys, {"station", image, "--seconds", "0.5"}, true);
    ASSERT_EQ(station.exitCode, 0) << station.out << station.err;
    EXPECT_EQ(timesIn(station.out, " " + advice + "\n"), 1u) << station.out;
    EXPECT_NE(station.out.find("Station: 0 controllers\n"), std::string::npos) << station.out;
}

} // namespace
} // namespace tarv::test
