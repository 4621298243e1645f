// The numbers of the upload's callbacks and their names: every number the
// upload sends turns back into its name, and a number that names nothing
// is none (the observers then ignore the report or show the line plainly).
#include "operations/upload_names.h"

#include <gtest/gtest.h>

#include <optional>

namespace tarv {
namespace {

TEST(UploadNames, LogLevelsFromTheirNumbers)
{
    const std::pair<uint32_t, std::optional<LogLevel>> cases[] = {
        {0, LogLevel::Detail}, {1, LogLevel::Success}, {2, LogLevel::Warning}, {3, LogLevel::Error},
        {4, LogLevel::Faint}, {5, std::nullopt}, {0x80000000, std::nullopt}, {0xFFFFFFFF, std::nullopt},
    };
    for (const auto& [number, level] : cases) {
        EXPECT_EQ(logLevelOf(number), level) << number;
        if (level) {
            EXPECT_EQ(numberOf(*level), number);
        }
    }
}

TEST(UploadNames, StagesFromTheirNumbersWithTheirChipAndKind)
{
    struct Case {
        uint32_t number;
        std::optional<UploadStage> stage;
        Chip chip;
        bool read;
        bool backup;
    };
    const Case cases[] = {
        {0, UploadStage::TusbWrite, Chip::Tusb, false, false},
        {1, UploadStage::TusbRead, Chip::Tusb, true, false},
        {2, UploadStage::Stm32Write, Chip::Stm32, false, false},
        {3, UploadStage::Stm32Read, Chip::Stm32, true, false},
        {4, UploadStage::TusbBackupRead, Chip::Tusb, true, true},
        {5, UploadStage::Stm32BackupRead, Chip::Stm32, true, true},
        {6, std::nullopt, Chip::Tusb, false, false},
        {0xFFFFFFFF, std::nullopt, Chip::Tusb, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        const std::optional<UploadStage> stage = uploadStageOf(c.number);
        ASSERT_EQ(stage, c.stage);
        if (!stage)
            continue;
        EXPECT_EQ(numberOf(*stage), c.number);
        EXPECT_EQ(factsOf(*stage).chip, c.chip);
        EXPECT_EQ(factsOf(*stage).read, c.read);
        EXPECT_EQ(factsOf(*stage).backup, c.backup);
    }
}

TEST(UploadNames, ChipsFromTheirNumbers)
{
    EXPECT_EQ(chipOf(0), Chip::Tusb);
    EXPECT_EQ(chipOf(1), Chip::Stm32);
    EXPECT_EQ(chipOf(2), std::nullopt);
    EXPECT_EQ(chipOf(0xFFFFFFFF), std::nullopt);
    EXPECT_EQ(numberOf(Chip::Stm32), 1u);
}

} // namespace
} // namespace tarv
