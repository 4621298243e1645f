// A virtual controller's memories kept in a file between runs (the scenario's
// memory=PATH): the TUSB3200 memory, the STM32 flash and the STM32 base
// address that fault offsets count from.
//
// Layout: the 16 bytes "TARV sim memory\n", then three 32-bit little-endian
// numbers (TUSB3200 size, STM32 size, STM32 base address), then both
// memories. A file is replaced through a new temporary file beside it and a
// rename, so that a run that ends at any moment leaves the old or the new
// memories, never a mixture, and no link is followed.
#pragma once

#include "core/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarv::sim {

struct ControllerMemories {
    std::vector<uint8_t> tusb;
    std::vector<uint8_t> stm32;
    uint32_t stm32Base = 0;
};

// The memories the file holds; none when there is no file at path. An error
// when it cannot be read (Io) or is no such file or one of other sizes than
// tusbSize and stm32Size (Invalid).
Result<std::optional<ControllerMemories>> loadMemoryFile(const std::string& path, uint32_t tusbSize,
                                                         uint32_t stm32Size);

// An error when the file cannot be written; the old file is then as it was.
Result<void> saveMemoryFile(const std::string& path, const ControllerMemories& memories);

// Whether saveMemoryFile could write path: not a symbolic link (the file is
// replaced by a rename, which would put a file in the link's place rather
// than write where it points: a link is refused, never followed), not a
// directory or another special file, and a file can be made in its folder
// (made and removed again). An error (Invalid, NotFound, NoPermission, ...)
// that says why.
Result<void> checkMemoryFileWritable(const std::string& path);

} // namespace tarv::sim
