// Shared by the loader and the in-memory checks; not part of the interface.
#pragma once

#include <cstdlib>
#include <memory>

#include "firmware/firmware_image.h"

namespace tarv {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using DataBuffer = std::unique_ptr<uint8_t, FreeDeleter>;

// Copies text into errorText, cut to errorTextSize with the terminator.
void writeFirmwareErrorText(char* errorText, size_t errorTextSize, const char* text);

// The loader's "Out of memory", of kind Io like its "I/O error".
Error firmwareOutOfMemory();

// The loader's checks from the size on; takes data (malloc'd, size bytes)
// into the record on success and frees it on failure. A refusal is Invalid
// with the loader's text ("Checksum error").
Result<FirmwareImagePtr> checkFirmwareBytes(DataBuffer data, size_t size);

} // namespace tarv
