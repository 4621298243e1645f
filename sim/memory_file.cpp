/*
 * Reads and writes a 28-byte header of magic text and three little-endian numbers, followed by
 * both memories back to back. loadMemoryFile accepts only a file whose header sizes and total
 * length match the sizes asked for. saveMemoryFile builds the same header from the memories it is
 * given. Before handing the bytes on, it checks the target with refuseAllButFiles, as
 * checkMemoryFileWritable does.
 */
#include "sim/memory_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/file_system.h"

namespace tarv::sim {
namespace {

constexpr char kMagic[] = "TARV sim memory\n";
// sizeof counts the array's closing NUL, so this is 16, the text without it.
constexpr size_t kMagicSize = sizeof kMagic - 1;
// 16 bytes of magic plus three 4-byte numbers gives 28, with the TUSB3200 size at 16, the STM32
// size at 20 and the base at 24.
constexpr size_t kHeaderSize = kMagicSize + 12;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

void putLe32(uint8_t* p, uint32_t value)
{
    // Low byte first: 0x01020304 is written as 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(value >> (8 * i));
}

uint32_t getLe32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

Result<std::optional<ControllerMemories>> loadMemoryFile(const std::string& path, uint32_t tusbSize,
                                                         uint32_t stm32Size)
{
    std::error_code status;
    // Only a sure absence means no file; an error from exists falls through to is_regular_file,
    // which then reports false and gives the Invalid error.
    if (!std::filesystem::exists(std::filesystem::path(path), status) && !status)
        return std::optional<ControllerMemories>();
    if (!std::filesystem::is_regular_file(std::filesystem::path(path), status))
        return Error(ErrorKind::Invalid, "memory file '" + path + "' is not a regular file");
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return Error(ErrorKind::Io, "cannot read the memory file '" + path + "': " + std::strerror(errno));
    const size_t expected = kHeaderSize + size_t(tusbSize) + size_t(stm32Size);
    // One byte more than expected is asked for, so a longer file is caught: with sizes 100 and
    // 200, expected is 328, and a file of 329 or more bytes gives got 329.
    std::vector<uint8_t> bytes(expected + 1);
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), file.get());
    if (got != expected || std::memcmp(bytes.data(), kMagic, kMagicSize) != 0 ||
        getLe32(&bytes[kMagicSize]) != tusbSize || getLe32(&bytes[kMagicSize + 4]) != stm32Size)
        return Error(ErrorKind::Invalid, "'" + path + "' is not the memory file of a virtual controller");
    const uint8_t* tusb = bytes.data() + kHeaderSize;
    ControllerMemories memories;
    memories.tusb.assign(tusb, tusb + tusbSize);
    // The STM32 memory follows the TUSB3200 memory directly.
    memories.stm32.assign(tusb + tusbSize, tusb + tusbSize + stm32Size);
    memories.stm32Base = getLe32(&bytes[kMagicSize + 8]);
    return std::optional<ControllerMemories>(std::move(memories));
}

namespace {

// Only a file (or no file yet) is ever replaced: a link would be replaced
// itself rather than written through, a device or a pipe removed.
Result<void> refuseAllButFiles(const std::string& path, const std::string& context)
{
    std::error_code ignored;
    // symlink_status does not follow a link; an error reading the status leaves none, which passes
    // like not_found.
    const std::filesystem::file_type type = std::filesystem::symlink_status(std::filesystem::path(path), ignored).type();
    if (type == std::filesystem::file_type::symlink)
        return Error(ErrorKind::Invalid, context + "it is a symbolic link, which is never followed");
    if (type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none &&
        type != std::filesystem::file_type::regular)
        return Error(ErrorKind::Invalid, context + "it is not a regular file");
    return {};
}

} // namespace

Result<void> checkMemoryFileWritable(const std::string& path)
{
    const std::string context = "cannot write the memory file '" + path + "': ";
    if (Result<void> kind = refuseAllButFiles(path, context); !kind)
        return kind;
    return platform::probeFolderOf(path).withContext(context);
}

Result<void> saveMemoryFile(const std::string& path, const ControllerMemories& memories)
{
    std::vector<uint8_t> bytes(kHeaderSize);
    std::memcpy(bytes.data(), kMagic, kMagicSize);
    // Sizes are stored as 32-bit numbers to match what loadMemoryFile checks.
    putLe32(&bytes[kMagicSize], uint32_t(memories.tusb.size()));
    putLe32(&bytes[kMagicSize + 4], uint32_t(memories.stm32.size()));
    putLe32(&bytes[kMagicSize + 8], memories.stm32Base);
    bytes.insert(bytes.end(), memories.tusb.begin(), memories.tusb.end());
    bytes.insert(bytes.end(), memories.stm32.begin(), memories.stm32.end());

    // A file of its own beside the target, put in its place when whole.
    const std::string context = "cannot write the memory file '" + path + "': ";
    // The target is checked after the bytes are built but before anything is written.
    if (Result<void> kind = refuseAllButFiles(path, context); !kind)
        return kind;
    return platform::replaceWithWholeFile(path, bytes.data(), bytes.size(), context);
}

} // namespace tarv::sim
