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

#include <cstdint>
#include <string>
#include <vector>

namespace tarv::sim {

struct ControllerMemories {
    std::vector<uint8_t> tusb;
    std::vector<uint8_t> stm32;
    uint32_t stm32Base = 0;
};

enum class MemoryFileLoad { Loaded, Missing, Refused };

// Loaded: memories hold the file's. Missing: no file at path (nothing
// changed). Refused: error says why (unreadable, not such a file, other
// sizes than tusbSize and stm32Size).
MemoryFileLoad loadMemoryFile(const std::string& path, uint32_t tusbSize, uint32_t stm32Size,
                              ControllerMemories& memories, std::string& error);

// False with error set when the file cannot be written; the old file is then
// as it was.
bool saveMemoryFile(const std::string& path, const ControllerMemories& memories, std::string& error);

} // namespace tarv::sim
