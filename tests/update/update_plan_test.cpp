// The plan of an update: which versions and choices write what, refuse with
// which text, recover, verify and start the audio driver afresh; and what an
// update the versions refuse becomes by what the chips hold.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "update/update_plan.h"
#include "update/update_test_images.h"
#include "update/update_texts.h"

namespace tarv::test {
namespace {

using update::UpdateChoices;
using update::UpdatePlan;

// A firmware version as its major and minor bytes.
struct Version {
    uint8_t major;
    uint8_t minor;
};

// No version means the controller's version could not be read; otherwise only major and minor are
// set and the rest stays zeroed.
std::optional<FirmwareVersionInfo> controllerAt(std::optional<Version> version)
{
    if (!version)
        return std::nullopt;
    FirmwareVersionInfo info{};
    info.major = version->major;
    info.minor = version->minor;
    return info;
}

// tarvfw upload without --allow-older and --allow-reinstall.
UpdateChoices strict()
{
    UpdateChoices choices;
    choices.allowOlder = false;
    choices.allowReinstall = false;
    return choices;
}

// Copies the choices with both version flags overridden.
UpdateChoices with(UpdateChoices choices, bool allowOlder, bool allowReinstall)
{
    choices.allowOlder = allowOlder;
    choices.allowReinstall = allowReinstall;
    return choices;
}

// Refusal texts the plan must give word for word; each names the flag that would allow the write.
const std::string kOlder104Than105 =
    "The file holds firmware 1.04, older than the controller's 1.05: nothing was written. "
    "--allow-older writes it anyway.";
const std::string kAlready105 =
    "The controller already runs firmware 1.05: nothing was written. --allow-reinstall writes it again.";

TEST(UpdatePlan, VersionsAndChoicesDecideThePlan)
{
    struct Case {
        const char* name;
        Version image;
        std::optional<Version> controller;   // none: its version could not be read
        UpdateChoices choices;
        bool recovery, downgrade, reinstall, freshDriver;
        std::string refusal;
    };
    // Expected flags per case: recovery, downgrade, reinstall, freshDriver, then the refusal text,
    // which is empty when the plan goes ahead.
    const std::vector<Case> cases = {
        {"newer, strict", {1, 5}, Version{1, 4}, strict(), false, false, false, false, ""},
        {"newer major", {2, 0}, Version{1, 0xFF}, strict(), false, false, false, false, ""},
        {"older, strict", {1, 4}, Version{1, 5}, strict(), false, true, false, false, kOlder104Than105},
        {"older, allowed", {1, 4}, Version{1, 5}, with(strict(), true, false), false, true, false, false, ""},
        {"older, only reinstall allowed", {1, 4}, Version{1, 5}, with(strict(), false, true), false, true, false,
         false, kOlder104Than105},
        {"same, strict", {1, 5}, Version{1, 5}, strict(), false, false, true, false, kAlready105},
        {"same, allowed", {1, 5}, Version{1, 5}, with(strict(), false, true), false, false, true, false, ""},
        {"same, only older allowed", {1, 5}, Version{1, 5}, with(strict(), true, false), false, false, true, false,
         kAlready105},
        // The dialog's Update writes whatever file was opened.
        {"dialog, older", {1, 3}, Version{1, 5}, UpdateChoices{}, false, true, false, false, ""},
        {"dialog, same", {1, 5}, Version{1, 5}, UpdateChoices{}, false, false, true, false, ""},
        // 1.4 brings a new audio driver to a controller that ran an older one.
        {"1.04 over 1.03", {1, 4}, Version{1, 3}, strict(), false, false, false, true, ""},
        {"1.10 over 1.03", {1, 0x10}, Version{1, 3}, strict(), false, false, false, true, ""},
        {"1.03 over 1.02", {1, 3}, Version{1, 2}, strict(), false, false, false, false, ""},
        {"1.03 over 1.04, allowed", {1, 3}, Version{1, 4}, UpdateChoices{}, false, true, false, false, ""},
        // A controller that told no version: a recovery, which no version refuses.
        {"recovery, strict", {1, 3}, std::nullopt, strict(), true, false, false, true, ""},
        {"recovery, dialog", {1, 5}, std::nullopt, UpdateChoices{}, true, false, false, true, ""},
    };
    // Whatever the versions, every plan writes both chips, verifies, and counts the image's full
    // TUSB and STM32 sizes; a refusal shows in the text alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 2.00 over 1.0xFF is newer, so the major decides before the minor; an allowed older or
        // same version still sets downgrade or reinstall.
        const FirmwareImagePtr image = imageOfVersion(c.image.major, c.image.minor);
        ASSERT_TRUE(image);
        // freshDriver is set when a 1.04-or-later image meets a controller older than 1.04, 1.10
        // included, and on every recovery; allowOlder does not cover a reinstall, nor
        // allowReinstall an older image.
        const UpdatePlan plan = update::planUpdate(image.get(), controllerAt(c.controller), c.choices);
        // Default choices, as the dialog uses, refuse neither an older nor the same version.
        EXPECT_EQ(plan.recovery, c.recovery);
        EXPECT_EQ(plan.downgrade, c.downgrade);
        EXPECT_EQ(plan.reinstall, c.reinstall);
        EXPECT_EQ(plan.freshDriver, c.freshDriver);
        EXPECT_EQ(plan.refusal, c.refusal);
        EXPECT_TRUE(plan.tusb && plan.stm32 && plan.verify);
        EXPECT_EQ(plan.tusbBytes, image->tusbLength);
        EXPECT_EQ(plan.stm32Bytes, image->stm32ImageSize());
    }
}

TEST(UpdatePlan, ChosenChipsAreWhatIsWrittenAndVerified)
{
    const FirmwareImagePtr image = imageOfVersion(1, 5);
    ASSERT_TRUE(image);
    struct Case {
        const char* name;
        bool tusb, stm32, verify;
    };
    // STM32 only is run unverified and neither with verification, showing that verify follows the
    // choice apart from the chips.
    for (const Case& c : {Case{"both", true, true, true}, Case{"TUSB3200 only", true, false, true},
                          Case{"STM32 only", false, true, false}, Case{"neither", false, false, true}}) {
        SCOPED_TRACE(c.name);
        UpdateChoices choices;
        choices.tusb = c.tusb;
        choices.stm32 = c.stm32;
        choices.verify = c.verify;
        const UpdatePlan plan = update::planUpdate(image.get(), controllerAt(Version{1, 4}), choices);
        EXPECT_EQ(plan.tusb, c.tusb);
        EXPECT_EQ(plan.stm32, c.stm32);
        EXPECT_EQ(plan.tusbBytes, c.tusb ? image->tusbLength : 0u);
        EXPECT_EQ(plan.stm32Bytes, c.stm32 ? image->stm32ImageSize() : 0u);
        EXPECT_EQ(plan.verify, c.verify);
        // writesNothing holds exactly when neither chip is chosen, whatever verify says.
        EXPECT_EQ(plan.writesNothing(), !c.tusb && !c.stm32);
    }
    // No image: nothing to write, whatever is chosen.
    const UpdatePlan none = update::planUpdate(nullptr, controllerAt(Version{1, 4}), strict());
    EXPECT_TRUE(none.writesNothing());
    EXPECT_EQ(none.refusal, "");
}

TEST(UpdatePlan, DefaultFirmwareRecoveryWritesTheTusbUnverified)
{
    const FirmwareImagePtr image = imageOfVersion(1, 0);
    ASSERT_TRUE(image);
    // The default-firmware recovery with no version read: TUSB only, no STM32 bytes, unverified,
    // fresh driver and no refusal.
    const UpdatePlan plan = update::planUpdate(image.get(), std::nullopt, update::defaultFirmwareRecovery());
    EXPECT_TRUE(plan.recovery);
    EXPECT_TRUE(plan.tusb);
    EXPECT_FALSE(plan.stm32);
    EXPECT_EQ(plan.stm32Bytes, 0u);
    EXPECT_FALSE(plan.verify);
    EXPECT_TRUE(plan.freshDriver);
    EXPECT_EQ(plan.refusal, "");
}

TEST(UpdatePlan, VersionFailuresAndTheirRecovery)
{
    struct Case {
        QueryFailure reason;
        bool offered;        // the dialog's prompt
        bool whenAsked;      // an upload the user asked for
        const char* text;
    };
    // OpenFailed recovers in neither case, TimedOut only on an upload the user asked for, Aborted
    // in both; only OpenFailed has its own text.
    const Case cases[] = {
        {QueryFailure::OpenFailed, false, false, update::kOpenFailedText},
        {QueryFailure::TimedOut, false, true, update::kVersionUnknownText},
        {QueryFailure::Aborted, true, true, update::kVersionUnknownText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.reason));
        // Each reason is tried as the dialog's prompt (false) and as an asked-for upload (true).
        EXPECT_EQ(update::uploadRecovers(c.reason, false), c.offered);
        EXPECT_EQ(update::uploadRecovers(c.reason, true), c.whenAsked);
        EXPECT_STREQ(update::versionFailureText(c.reason), c.text);
    }
    // A configuration failure stops when passed false and not when passed true.
    EXPECT_TRUE(update::configurationFailureStops(false));
    EXPECT_FALSE(update::configurationFailureStops(true));
}

TEST(UpdatePlan, RefusedUpdateIsJudgedByWhatTheChipsHold)
{
    const FirmwareImagePtr image = imageOfVersion(1, 5);
    ASSERT_TRUE(image);
    const UpdatePlan plan = update::planUpdate(image.get(), controllerAt(Version{1, 5}), strict());
    ASSERT_EQ(plan.refusal, kAlready105);

    // same is the image's own TUSB section; other differs from it in byte 100 only.
    const std::vector<uint8_t> same(image->tusbSection(), image->tusbSection() + image->tusbLength);
    std::vector<uint8_t> other = same;
    other[100] ^= 0xFF;
    struct Case {
        const char* name;
        std::vector<uint8_t> tusb;
        std::optional<ControllerContents> contents;
        update::RefusedUpdate::Verdict verdict;
        std::string text;
        std::string warning;
    };
    using Verdict = update::RefusedUpdate::Verdict;
    // Holding the file exactly gives AlreadyHolds; another whole firmware keeps the refusal; a
    // partial one becomes a repair naming its reason; an unread look keeps the refusal and warns
    // with the chips-unread text plus the I/O error.
    const std::vector<Case> cases = {
        {"whole, holds the file", same, ControllerContents{true, ""}, Verdict::AlreadyHolds,
         update::kAlreadyHoldsText, ""},
        {"whole, another firmware", other, ControllerContents{true, ""}, Verdict::Refused, kAlready105, ""},
        {"half written", same, ControllerContents{false, "its STM32 checksum does not match its STM32 memory"},
         Verdict::Repair,
         "The controller does not hold a whole firmware (its STM32 checksum does not match its STM32 memory): "
         "uploading as a repair.",
         ""},
        {"unread", same, std::nullopt, Verdict::Refused, kAlready105,
         std::string(update::kChipsUnreadText) + "I/O operation timed out."},
    };
    // The STM32 is not chosen: only the TUSB3200 section is compared.
    UpdatePlan tusbOnly = plan;
    // Clearing stm32 lets the reads below carry an empty STM32 part.
    tusbOnly.stm32 = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The look starts as an I/O error and is replaced by a read holding the case's TUSB bytes
        // only when the case has contents.
        Result<ControllerMemoriesRead> look = Error(ErrorKind::Io, "I/O operation timed out.");
        if (c.contents)
            look = ControllerMemoriesRead{c.tusb, {}};
        // The image is passed so the read TUSB bytes can be compared against it.
        const update::RefusedUpdate judged = update::judgeRefusedUpdate(tusbOnly, look, c.contents, *image);
        EXPECT_EQ(judged.verdict, c.verdict);
        EXPECT_EQ(judged.text, c.text);
        EXPECT_EQ(judged.warning, c.warning);
        // A repair carries the contents' reason as its own.
        if (c.verdict == Verdict::Repair) {
            EXPECT_EQ(judged.reason, c.contents->reason);
        }
    }
}

TEST(UpdatePlan, ContentsOfALookTellNoneWhenNothingWasRead)
{
    const Result<ControllerMemoriesRead> unread = Error(ErrorKind::Io, "I/O operation timed out.");
    // An I/O error yields no contents at all, while an Invalid error yields contents that are not
    // whole, with the broken-section text as the reason.
    EXPECT_FALSE(update::contentsOf(unread, nullptr).has_value());
    const Result<ControllerMemoriesRead> broken = Error(ErrorKind::Invalid, "TUSB3200 section header invalid.");
    const std::optional<ControllerContents> contents = update::contentsOf(broken, nullptr);
    ASSERT_TRUE(contents.has_value());
    EXPECT_FALSE(contents->whole);
    EXPECT_EQ(contents->reason, kTusbSectionBrokenText);
}

} // namespace
} // namespace tarv::test
