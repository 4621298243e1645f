// Whether a controller's chips hold a whole firmware, judged from their
// memories as a backup reads them. A finished upload always leaves a
// TUSB3200 section that the loader accepts and, at 0xFFFC, the checksum of
// the STM32 firmware; a stopped one leaves a section whose checksum fails, or
// the STM32 checksum invalidated (0) or not matching a page half rewritten,
// or, stopped between the chips, the file's TUSB3200 beside an STM32 that is
// not the file's. Such a controller is repaired by finishing the upload, not
// reinstalled.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "firmware/firmware_image.h"

namespace tarv {

struct ControllerContents {
    bool whole = false;
    std::string reason;   // when not whole: why, as "its STM32 checksum does not match its STM32 memory"
};

inline constexpr const char* kTusbSectionBrokenText = "its TUSB3200 holds no valid firmware section";

// tusbSection and stm32 as TarvFirmwareUpload::ControllerMemories hold them.
// image (may be null): the firmware as an upload would write it; with it, a
// TUSB3200 equal to the image's beside an STM32 that differs from it is not
// whole either.
ControllerContents judgeControllerContents(std::span<const uint8_t> tusbSection, std::span<const uint8_t> stm32,
                                           const FirmwareImage* image = nullptr);

// Whether the selected chips hold the image exactly as an upload writes it
// (the STM32 from the image's address, or from where stm32 begins, to 0xFFFF).
bool chipsHoldImage(std::span<const uint8_t> tusbSection, std::span<const uint8_t> stm32, const FirmwareImage& image,
                    bool tusb, bool stm32Selected);

} // namespace tarv
