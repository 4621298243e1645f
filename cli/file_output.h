// Writing files for tarvfw without harm to anything else: no output is ever
// a file the run reads (compared by identity, not by name, so a second name
// or a link to an input is caught), a whole file is written to a temporary
// of its own beside the target and renamed over it only when every byte is
// on the disk, and a record written as it happens never follows a link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "platform/file_system.h"

namespace tarv::cli {

// Why a path tarvfw reads or writes is refused when it names a directory,
// device, pipe or socket: said after the path ("new.bin: is not a regular file").
inline constexpr const char* kNotRegularFileWords = "is not a regular file";

// The files one run reads.
class InputFiles {
public:
    // A path that names no file yet cannot be written over by accident; it is not kept.
    void add(const std::string& path);
    // An Invalid error, the refusal ("refusing to write OUT: it is the file
    // IN that this run reads"), when output is one of the inputs.
    Result<void> checkNotInput(const std::string& output) const;
    Result<void> checkNotInput(const std::string& output, const platform::FileIdentity& identity) const;

private:
    std::vector<std::pair<platform::FileIdentity, std::string>> files_;
};

// Whether writeWholeFile could put a file at path: not an input (an Invalid
// error, the refusal), not a directory, device, pipe or socket (only a file
// or a link is ever renamed over), a file can be made beside it (made and
// removed again), and the file system takes the final name (a file of that
// name is made and removed when there is none). Asked before a run touches
// the controller.
Result<void> canWriteWholeFile(const std::string& path, const InputFiles& inputs);

// An error ("cannot write OUT: ...") when the file cannot be written, or an
// Invalid one (the refusal) when OUT is one of the inputs; OUT is then as it
// was, and no file but the temporary that this call created is ever touched.
Result<void> writeWholeFile(const std::string& path, const uint8_t* bytes, size_t size, const InputFiles& inputs);

enum class LiveStart { Empty, Append };

// Opens OUT for a record written line by line as it happens: created when
// missing, emptied first (Empty) or added to (Append). An error ("cannot
// write OUT: ...") when it cannot be opened or is a symbolic link; an
// Invalid one, the refusal (a usage error, nothing was changed), when it is
// one of the inputs.
Result<std::unique_ptr<platform::WritableFile>> openLiveOutput(const std::string& path, LiveStart start,
                                                               const InputFiles& inputs);

} // namespace tarv::cli
