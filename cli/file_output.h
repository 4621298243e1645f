// Writing a whole file for tarvfw: to a temporary beside the target, renamed
// over it only when every byte is written, so a failure leaves no half file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarv::cli {

// False with error set ("cannot write OUT: ...") when the file cannot be written.
bool writeWholeFile(const std::string& path, const uint8_t* bytes, size_t size, std::string& error);

} // namespace tarv::cli
