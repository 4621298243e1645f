// Images of a chosen version for the lifecycle's tables.
#pragma once

#include <cstdint>

#include "upload/upload_test_support.h"

namespace tarv::test {

inline FirmwareImagePtr imageOfVersion(uint8_t major, uint8_t minor, uint16_t tusbLength = 8192)
{
    FirmwareBuildParameters parameters;
    parameters.major = major;
    parameters.minor = minor;
    parameters.tusbLength = tusbLength;
    return makeImage(parameters);
}

} // namespace tarv::test
