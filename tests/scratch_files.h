// Files for tests that write files: a fresh directory of the test's own under
// GoogleTest's temporary directory, and whole-file text in and out.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tarv::test {

// An empty directory named name under the temporary directory.
inline std::filesystem::path freshDirectory(const std::string& name)
{
    const std::filesystem::path directory = std::filesystem::path(::testing::TempDir()) / name;
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(directory);
    return directory;
}

inline void writeText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string readText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace tarv::test
