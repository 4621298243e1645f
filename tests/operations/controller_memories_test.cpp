// The look at both chips without upload mode, against the virtual
// controller: the memories as it holds them, or an error whose kind tells a
// chip without a whole firmware (Invalid) from a read that failed (Io) and
// from the caller's stop (Canceled); the text is the upload operation's.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "devices/find_single_controller.h"
#include "firmware/backup_file.h"
#include "operation_test_support.h"
#include "operations/controller_memories.h"
#include "operations/upload_texts.h"
#include "result_value.h"
#include "sim/sim_backends.h"

namespace tarv {
namespace {

using sim::VirtualController;

// Every answer dropped: each read waits for its deadline.
void dropAnswers(VirtualController& controller)
{
    controller.setAnswerHook([](const sim::OutputReport&, std::vector<sim::InputReport>& answers) { answers.clear(); });
}

struct MemoriesCase {
    const char* name;
    std::function<void(VirtualController&)> arrange;
    bool cancelFirst = false;
    bool wrongPath = false;
    uint32_t clockScale = 1;
    std::optional<ErrorKind> kind;   // nothing: both chips read
    const char* text = "";
};

TEST(ControllerMemories, TellsAWholeReadFromEachKindOfFailure)
{
    const std::vector<MemoriesCase> cases = {
        {"whole", [](VirtualController&) {}, false, false, 1, std::nullopt, ""},
        // Length field 0: the section would be 12 bytes long.
        {"header without a length", [](VirtualController& c) { c.writeTusbMemory(8, {0, 0}); }, false, false, 1,
         ErrorKind::Invalid, upload::kBackupHeaderText},
        {"no answers", dropAnswers, false, false, 20, ErrorKind::Io, upload::kTimedOutText},
        {"no such device", [](VirtualController&) {}, false, true, 1, ErrorKind::Io, upload::kOpenFailedText},
        {"stopped by the caller", dropAnswers, true, false, 1, ErrorKind::Canceled, upload::kCanceledText},
    };
    for (const MemoriesCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        auto backends = valueOrError(sim::SimBackends::create("0300:TV000123"), error);
        ASSERT_TRUE(backends) << error;
        const platform::Backends& b = backends->backends();
        const SingleController found = findSingleController(*b.discovery, *b.settings);
        ASSERT_EQ(found.result, ControllerLookup::Found);
        VirtualController& controller = *backends->simulation().controllers().at(0);
        c.arrange(controller);

        test::ScaledSync sync(c.clockScale);
        const std::atomic<bool> stop{c.cancelFirst};
        const std::string path = c.wrongPath ? found.devicePath + "-gone" : found.devicePath;
        const Result<ControllerMemoriesRead> read = readControllerMemories(sync, *b.hidPort, path.c_str(), &stop);

        if (c.kind) {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().kind(), *c.kind);
            EXPECT_EQ(read.error().text(), c.text);
            continue;
        }
        ASSERT_TRUE(read) << read.error().text();
        const std::vector<uint8_t> tusb = controller.tusbMemory();
        const std::vector<uint8_t> flash = controller.stm32Flash();
        const size_t length = size_t(tusbLengthFromSectionHeader(tusb.data()));
        ASSERT_NE(length, 0u);
        EXPECT_EQ(read->tusbSection, std::vector<uint8_t>(tusb.begin(), tusb.begin() + long(length)));
        EXPECT_EQ(read->stm32, std::vector<uint8_t>(flash.begin() + kBackupStm32Address, flash.end()));
    }
}

} // namespace
} // namespace tarv
